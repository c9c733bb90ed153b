/*
 * Keeps two texts for one failure: what() carries the described form with the status, message()
 * the bare sentence.
 */
#include "core/llm/llm_exception.h"

using namespace Qt::StringLiterals;

namespace q7 {

// The base is initialized first, so describe reads message before std::move empties it.
LlmException::LlmException(QString message, std::optional<int> statusCode, std::optional<QString> body)
    : std::runtime_error(describe(message, statusCode).toStdString()),
      message_(std::move(message)),
      statusCode_(statusCode),
      body_(std::move(body)) {}

QString LlmException::describe(const QString &message, std::optional<int> statusCode) {
  const QString status = statusCode ? QString::number(*statusCode) : u"null"_s;
  return u"LlmException("_s + status + u"): "_s + message;
}

}  // namespace q7
