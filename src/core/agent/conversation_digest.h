#pragma once
// The rolling summary of a long conversation: which older stretch is due to
// be folded in, and the model's summary of that stretch plus the summary so
// far.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <utility>

#include "core/models/chat_message.h"
#include "core/util/stop_token.h"

namespace q7 {

class LlmClient;

struct DigestSchedule {
  int keepRecent = 16;  // newest messages never folded
  int minBatch = 12;    // fewest messages worth one digest
  int maxDigests = 8;   // attempts per conversation, failed ones included

  // The stretch [from, to) of the history to fold next, ending just before
  // a user message; none when nothing is due.
  std::optional<std::pair<int, int>> plan(const QList<ChatMessage> &messages, int from, int attempts) const;
};

class ConversationDigester {
 public:
  static constexpr qsizetype kMessageLimit = 600;
  static constexpr qsizetype kTranscriptLimit = 6000;
  static constexpr qsizetype kSummaryLimit = 1200;
  // What is read of the model's answer: the kept summary with room for a
  // fence line and blank lead before it.
  static constexpr qsizetype kAnswerLimit = 4 * kSummaryLimit + 1024;

  explicit ConversationDigester(std::shared_ptr<LlmClient> client) : client_(std::move(client)) {}

  // The new summary, or none when there is nothing to fold or the model
  // gave nothing usable. Never throws. The task keeps the client alive, so
  // the caller may drop the digester and not wait.
  QCoro::Task<std::optional<QString>> digest(QList<ChatMessage> messages, std::optional<QString> previousSummary,
                                             StopToken stop = {});

  static QString compressorPrompt();
  // "用户：…" / "助手：…" / "工具结果：…" lines; long ones cut, the middle
  // of a long whole left out.
  static QString transcriptOf(const QList<ChatMessage> &messages);
  static QString requestText(const QString &transcript, const std::optional<QString> &previousSummary);
  // The answer without a code fence around it and cut to the limit; none
  // when empty.
  static std::optional<QString> cleanAnswer(const QString &answer);

 private:
  std::shared_ptr<LlmClient> client_;
};

}  // namespace q7
