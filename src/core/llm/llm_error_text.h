#pragma once
// The texts a user reads when a chat-completions service refuses a request.

#include <QString>

namespace q7 {

// The message for a refused request; the detail comes from the body's
// "error" member when the body is a JSON object that has one.
QString humanizeLlmError(int status, const QString &body, bool hasImages);

// "（已重试 n 次）" after a retried attempt; empty for the first.
QString retrySuffix(int attempt);

}  // namespace q7
