#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/agent/tool_trace.h"
#include "core/agent/unattended_queue.h"
#include "core/agent/unattended_report.h"
#include "core/llm/usage_chunk.h"
#include "core/models/attachment.h"
#include "core/models/chat_message.h"
#include "core/models/image_part.h"
#include "core/models/message_origin.h"
#include "core/tools/tool_invocation.h"

namespace q7 {

// A user message as the chat list shows it; its id is the message's id.
struct UserItem {
  QString id;
  QString text;
  QList<ImagePart> images;
  QList<Attachment> attachments;
  MessageOrigin origin = MessageOrigin::chat;

  // The message this row stands for, with the row's id, as it is stored
  // and sent.
  ChatMessage message() const;
};

struct AssistantItemOptions {
  QString text;
  QString reasoning;
  bool streaming = true;
  bool fromReminder = false;
  std::optional<qint64> createdAt;  // the clock's now when none
};

// The assistant's answer of one run. The conversation session changes it in place
// while the run streams, and screens hold the same object, so it is shared
// rather than copied (see ChatItem).
class AssistantItem {
 public:
  using Options = AssistantItemOptions;

  // New items take newId("ui"); items rebuilt from a message take its id.
  explicit AssistantItem(QString id, Options options = {});

  const QString &id() const { return id_; }

  QString text;
  QString reasoning;
  bool streaming = true;
  bool fromReminder = false;
  qint64 createdAt = 0;  // milliseconds since the epoch
  std::vector<ToolTrace> traces;
  std::optional<QString> stopReason;
  // Why a cut answer stops where it does.
  CutCause cutCause = CutCause::closed;
  std::optional<UsageChunk> usage;

  // Lengths, not trimmed text: an answer of blanks still shows.
  bool isEmpty() const { return text.isEmpty() && reasoning.isEmpty() && traces.empty(); }
  bool wasTruncated() const { return stoppedWith(u"length") || stoppedWith(u"max_turns"); }
  bool hookAborted() const { return stoppedWith(u"hook_abort"); }
  // The stored answer was never finished: the program ended, or the store
  // refused the rest, while it was being written.
  bool wasCut() const { return stoppedWith(kCut); }
  static constexpr QStringView kCut = u"cut";

  // Appends streamed text. The first text of a later turn of the same run
  // begins a paragraph of its own: turns are separate answers of the model,
  // and glued together a heading or a list at a turn's start would read as
  // plain text.
  void appendText(const QString &delta, bool turnStart);

  // Completes the first trace whose call id is the invocation's; false when
  // no trace has that id.
  bool finishTrace(const ToolInvocation &invocation);

 private:
  bool stoppedWith(QStringView reason) const { return stopReason.has_value() && *stopReason == reason; }

  QString id_;
};

// The report of a finished unattended run; its id takes the "report" prefix.
struct ReportItem {
  QString id;
  UnattendedReport report;
};

// How the runs of a queue ended, shown once two or more ran; "queue" prefix.
struct QueueSummaryItem {
  QString id;
  QList<QueueOutcome> outcomes;
};

// An entry of the chat list. Assistant items are shared because they change
// in place; the others are plain values.
using ChatItem = std::variant<UserItem, std::shared_ptr<AssistantItem>, ReportItem, QueueSummaryItem>;

QString chatItemId(const ChatItem &item);

}  // namespace q7
