#pragma once

#include <QString>

#include <stdexcept>

namespace q7 {

// Every refusal and start failure of a code runner: one complete Chinese
// sentence for the model or the user.
class CodeException : public std::runtime_error {
 public:
  explicit CodeException(const QString &message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString &message() const { return message_; }

 private:
  QString message_;
};

}  // namespace q7
