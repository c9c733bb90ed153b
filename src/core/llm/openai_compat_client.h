#pragma once
// The chat-completions client for every OpenAI-style service.
//
// Retries count requests, not attempts: Qt sends a request once more by
// itself when the connection closes before any answer (an empty reply), so
// one attempt may put two on the wire. The limit (maxRetries after the
// first) and the "已重试 n 次" the user reads are of what went out
// (ReplyReader::requestsSent; an attempt that never got out counts one).
// No retry once a chunk was handed out.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "core/llm/llm_client.h"

namespace q7 {

class OpenAiCompatClient final : public LlmClient {
 public:
  // Waits before the next attempt; ends early on a stop.
  using RetryDelay = std::function<QCoro::Task<>(int attempt, StopToken stop)>;

  struct Options {
    QString apiKey;  // empty: no Authorization header
    QString baseUrl;
    QString model;
    double temperature = 0.7;
    int maxRetries = 2;
    RetryDelay retryDelay;        // default: defaultRetryDelay
    // A connection that sends no byte for this long counts as broken.
    qint64 idleTimeoutMs = 300'000;
    // The model-list hint after a 404 never delays the failure longer.
    qint64 modelHintTimeoutMs = 8'000;
  };

  explicit OpenAiCompatClient(Options options);

  QCoro::AsyncGenerator<LlmChunk> stream(QList<ChatMessage> messages, QList<ToolSpec> tools = {},
                                         StopToken stop = {}) override;

  // 500 ms × 2^attempt on the process clock.
  static qint64 defaultRetryDelayMs(int attempt);
  static QCoro::Task<> defaultRetryDelay(int attempt, StopToken stop);


 private:
  std::shared_ptr<const Options> options_;
};

}  // namespace q7
