#pragma once
// Asks a chat-completions service which models the user's key can use, so
// the settings screen can offer a list. Failures are one-line texts for
// that screen.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/util/errors.h"
#include "core/util/json.h"
#include "core/util/stop_token.h"

namespace q7 {

class ModelCatalogException : public std::runtime_error, public SpokenError {
 public:
  explicit ModelCatalogException(QString message, std::optional<int> statusCode = std::nullopt)
      : std::runtime_error(message.toStdString()), message_(std::move(message)), statusCode_(statusCode) {}
  const QString &message() const override { return message_; }
  // Set only when the service refused the request.
  std::optional<int> statusCode() const { return statusCode_; }

 private:
  QString message_;
  std::optional<int> statusCode_;
};

class ModelCatalog {
 public:
  explicit ModelCatalog(qint64 timeoutMs = 20'000);

  // Every model id the service lists, in order, never empty; throws
  // ModelCatalogException.
  QCoro::Task<QStringList> fetch(QString apiKey, QString baseUrl, StopToken stop = {}) const;

  // The ids of a listing body; throws ModelCatalogException when the body
  // is not JSON.
  static QStringList extractIds(const QString &body);
  static QString humanizeStatus(int status, const QString &body);

 private:
  qint64 timeoutMs_;
};

}  // namespace q7
