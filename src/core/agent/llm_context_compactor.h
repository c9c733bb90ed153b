#pragma once
// Asks the chat model for a summary of older conversation with a fixed
// prompt, over a transcript of the newest lines that fit its window. The
// answer's stream ends after 25 s of silence, or once more is in than is
// kept (a model that never ends its answer).

#include <memory>

#include "core/agent/context_compactor.h"

namespace q7 {

class Clock;
class LlmClient;

struct LlmContextCompactorOptions {
  int transcriptChars = 12000;  // the transcript window, in UTF-16 units
  int summaryChars = 800;       // asked of the model; twice this is kept
  qint64 timeoutMs = 25'000;    // the longest wait for the next chunk
};

class LlmContextCompactor final : public ContextCompactor {
 public:
  using Options = LlmContextCompactorOptions;

  // The process clock unless one is given.
  explicit LlmContextCompactor(std::shared_ptr<LlmClient> client, Options options = {}, Clock *clock = nullptr);

  QCoro::Task<std::optional<QString>> compact(QList<ChatMessage> messages, StopToken stop = {}) override;
  // Both summaries whole: the per-line cut of a transcript would keep only
  // the beginning of the older one.
  QCoro::Task<std::optional<QString>> merge(QString older, QString newer, StopToken stop = {}) override;

  // One "role：text" line per message with text or tool calls, each cut to
  // 400 units, the newest that fit the window, with a note of how many
  // older lines were left out.
  QString renderTranscript(const QList<ChatMessage> &messages) const;

  static QString systemPrompt();

 private:
  QString transcript(const QList<ChatMessage> &messages, bool cutLines) const;
  QCoro::Task<std::optional<QString>> summarise(QString transcript, StopToken stop);

  std::shared_ptr<LlmClient> client_;
  Options options_;
  Clock *clock_;
};

}  // namespace q7
