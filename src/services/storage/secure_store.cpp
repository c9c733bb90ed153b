/*
 * Turns a provider id into an entry name and passes the work to the backend, whose failures go
 * straight to the caller. Only "deepseek" also has the older single entry, which is read after its
 * own entry and cleared along with it, but never written.
 */
#include "services/storage/secure_store.h"

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

const QString kLegacyProvider = u"deepseek"_s;

bool isBlank(const std::optional<QString> &value) { return !value || trim(*value).isEmpty(); }

}  // namespace

QCoro::Task<std::optional<QString>> SecureStore::readApiKey(QString providerId) {
  // The local copy keeps the backend alive across the waits, even if this store is destroyed
  // meanwhile.
  std::shared_ptr<SecureKeyBackend> backend = backend_;
  QCoro::Task<std::optional<QString>> own = backend->read(apiKeyNameFor(providerId));
  std::optional<QString> key = co_await own;
  if (!isBlank(key)) co_return key;
  if (providerId != kLegacyProvider) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> legacy = backend->read(QString::fromUtf16(kLegacyEntry));
  std::optional<QString> older = co_await legacy;
  if (!isBlank(older)) co_return older;
  co_return std::nullopt;
}

QCoro::Task<> SecureStore::writeApiKey(QString key, QString providerId) {
  std::shared_ptr<SecureKeyBackend> backend = backend_;
  QCoro::Task<> written = backend->write(apiKeyNameFor(providerId), trim(key));
  co_await written;
}

QCoro::Task<> SecureStore::clearApiKey(QString providerId) {
  std::shared_ptr<SecureKeyBackend> backend = backend_;
  QCoro::Task<> own = backend->remove(apiKeyNameFor(providerId));
  co_await own;
  // Were the older entry left behind, the next readApiKey would fall back to it and the cleared
  // key would reappear.
  if (providerId != kLegacyProvider) co_return;
  QCoro::Task<> legacy = backend->remove(QString::fromUtf16(kLegacyEntry));
  co_await legacy;
}

std::optional<QString> SecureStore::notice() const {
  if (!memoryOnly()) return std::nullopt;
  return QString::fromUtf16(kMemoryOnlyNotice);
}

}  // namespace q7
