#pragma once
// Messages, tool calls, images, attachments and conversations (`core/models/`)
// are plain value structs: copies share nothing, and a changed message is a new
// one (`copyWith` keeps the id and the time). Stored enumeration names read
// back tolerantly (`parseMessageOrigin`, `WorkLevel::fromId`); `roleFromName`
// refuses unknown roles.
//
// Invariants: a message is a value (copies share nothing); a change makes a new
// message that keeps the id and the time; stored names read back tolerantly,
// except roles, which refuse what they do not know.

#include <QList>
#include <QString>

#include <optional>

#include "core/models/attachment.h"
#include "core/models/image_part.h"
#include "core/models/message_origin.h"
#include "core/models/role.h"
#include "core/models/tool_call.h"

namespace q7 {

struct UserMessageOptions {
  QList<Attachment> attachments;
  std::optional<QString> id;  // a fresh id when none
  QList<ImagePart> images;
  MessageOrigin origin = MessageOrigin::chat;
};

// Why a stored answer stops where it does. The values are what the store
// keeps, so they never change meaning.
enum class CutCause : int {
  closed = 1,       // the program ended while the answer was written
  diskFull = 2,     // the disk refused the rest
  readOnly = 3,     // the file or its disk became read-only
  writeFailed = 4,  // another failure of the store refused the rest
  serviceBroke = 5,  // the model service broke off the answer as it streamed
  runFailed = 6,     // the run failed after the answer began (a later turn, the answer's bound)
};

// The notice under such an answer.
QString cutNotice(CutCause cause);

struct AssistantMessageOptions {
  MessageOrigin origin = MessageOrigin::chat;
  std::optional<QString> reasoning;
  std::optional<QList<ToolCall>> toolCalls;
};

// One message of a conversation. A value: copies share nothing, and code
// that needs a changed message builds a new one (copyWith, or aggregate
// initialisation with every field, as the stores do when reading rows).
struct ChatMessage {
  QString id;
  Role role = Role::user;
  QString content;     // may be empty: a turn that only calls tools
  qint64 createdAt = 0;  // milliseconds since the epoch
  QList<ImagePart> images;
  QList<Attachment> attachments;            // user messages only
  std::optional<QList<ToolCall>> toolCalls;  // assistant messages only; none when no tool was called
  std::optional<QString> toolCallId;         // tool messages: the call answered
  std::optional<QString> toolName;           // tool messages: the wire name of the tool that ran
  std::optional<QString> reasoning;          // shown, never sent back to the model
  MessageOrigin origin = MessageOrigin::chat;
  // An answer stored while it was still being written whose writing never
  // ended (the program was killed or lost power, or the store refused the
  // rest): what it says is only its beginning.
  bool cut = false;
  CutCause cutCause = CutCause::closed;  // when cut

  using UserOptions = UserMessageOptions;
  using AssistantOptions = AssistantMessageOptions;

  // Fresh ids ("msg" prefix) and the clock's current time.
  static ChatMessage system(const QString &content);
  static ChatMessage user(const QString &content, UserOptions options = {});
  static ChatMessage assistant(const QString &content, AssistantOptions options = {});
  static ChatMessage toolResult(const QString &content, const QString &toolCallId, const QString &toolName);

  bool hasToolCalls() const { return toolCalls.has_value() && !toolCalls->isEmpty(); }

  // Keeps the id and the time, so trimming and stubbing never move a
  // message in time.
  ChatMessage copyWith(const QString &newContent) const;

  friend bool operator==(const ChatMessage &, const ChatMessage &) = default;
};

}  // namespace q7
