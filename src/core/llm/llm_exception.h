#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace q7 {

// A failure of the model service or of the connection to it. The message is
// for the user and shown as it stands.
class LlmException : public std::runtime_error {
 public:
  explicit LlmException(QString message, std::optional<int> statusCode = std::nullopt,
                        std::optional<QString> body = std::nullopt);

  const QString &message() const { return message_; }
  std::optional<int> statusCode() const { return statusCode_; }
  // The raw body of a refused request.
  const std::optional<QString> &body() const { return body_; }

  // "LlmException(<status>): <message>", "null" without a status.
  static QString describe(const QString &message, std::optional<int> statusCode);

 private:
  QString message_;
  std::optional<int> statusCode_;
  std::optional<QString> body_;
};

// An answer that breaks the protocol (a data line that is JSON but no
// object, a tool-call member of the wrong type, malformed UTF-8, a line
// without end). Never retried. The message is a Chinese sentence for the
// user, shown after the run's "请求模型时出错：".
class LlmProtocolError : public std::runtime_error {
 public:
  explicit LlmProtocolError(QString message) : std::runtime_error(message.toStdString()), message_(std::move(message)) {}

  const QString &message() const { return message_; }

 private:
  QString message_;
};

}  // namespace q7
