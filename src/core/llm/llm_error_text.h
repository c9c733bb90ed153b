#pragma once
// The texts a user reads when a chat-completions service refuses a request.

#include <QString>

namespace q7 {

// The message for a refused request; the detail comes from the body's
// "error" member when the body is a JSON object that has one.
QString humanizeLlmError(int status, const QString &body, bool hasImages);

// The text with every copy of the secret replaced by a mask: a service that
// echoes the key it refused must not carry it into a banner or a log.
QString withoutSecret(QString text, const QString &secret);

// "（已重试 n 次）" after a retried attempt; empty for the first.
QString retrySuffix(int attempt);

}  // namespace q7
