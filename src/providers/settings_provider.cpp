/*
 * Puts the stored settings, the status of the API key and the fetched model list behind a single
 * `changed` signal. Setting getters read through to the store, while key status and model list
 * live in members that the coroutines refresh. Plain writers hand their store task to `written`;
 * key and model operations take a number first and apply their answer only while it is the latest.
 * The provider may be destroyed while a coroutine waits, so each one that uses it afterwards keeps
 * a `QPointer` and copies of the shared stores, and tests pointer and `disposed_` before touching
 * members again.
 */
#include "providers/settings_provider.h"

#include "core/util/detached.h"
#include "core/util/text.h"
#include "providers/session_control.h"

namespace q7 {

using namespace Qt::StringLiterals;

// Both stores must be non-null, as the body uses them at once; a null catalogue is replaced by a
// default one.
SettingsProvider::SettingsProvider(std::shared_ptr<SecureStore> secureStore, std::shared_ptr<SettingsStore> settings,
                                   std::shared_ptr<const ModelCatalog> catalog, QObject *parent)
    : QObject(parent),
      secureStore_(std::move(secureStore)),
      settings_(std::move(settings)),
      catalog_(catalog ? std::move(catalog) : std::make_shared<const ModelCatalog>()) {
  connect(settings_.get(), &SettingsStore::changed, this, &SettingsProvider::changed);
  // A write error changes `writeError` and `unsavedNotice` without any setting changing, so it
  // needs its own route to `changed`.
  connect(settings_.get(), &SettingsStore::writeErrorChanged, this, &SettingsProvider::changed);
  memoryOnly_ = secureStore_->memoryOnly();
  // Nobody awaits this read. `keyLoading_` starts out true and stays so until the answer arrives.
  runDetached(loadKey());
}

SettingsProvider::~SettingsProvider() {
  if (fetchStop_) fetchStop_->requestStop();
}

void SettingsProvider::setSessionControl(QObject *control) { sessionControl_ = control; }

// Further calls return at once. Advancing both numbers makes every answer under way stale. The
// plain writers don't test `disposed_` before writing, so a later write still reaches the store,
// only without a session reset.
void SettingsProvider::dispose() {
  if (disposed_) return;
  disposed_ = true;
  disconnect(settings_.get(), nullptr, this, nullptr);
  ++keyRequest_;
  ++fetchRequest_;
  if (fetchStop_) fetchStop_->requestStop();
}

QString SettingsProvider::providerId() const { return settings_->providerId(); }
LlmProviderValue SettingsProvider::provider() const { return LlmProviderValue(settings_->provider()); }
QVariantList SettingsProvider::providers() const { return toVariantList<LlmProviderValue>(llmProviders()); }
QString SettingsProvider::keyUrl() const { return settings_->provider().keyPageUrl.value_or(QString()); }
QString SettingsProvider::model() const { return settings_->effectiveModel(); }
QString SettingsProvider::baseUrl() const { return settings_->effectiveBaseUrl(); }
ThemeMode SettingsProvider::themeMode() const { return themeModeFromId(settings_->themeModeId()); }
WorkLevelValue SettingsProvider::workLevel() const { return WorkLevelValue(settings_->workLevel()); }

QVariantList SettingsProvider::workLevels() const {
  QVariantList list;
  for (const WorkLevel &level : WorkLevel::values()) list.append(QVariant::fromValue(WorkLevelValue(level)));
  return list;
}

QString SettingsProvider::projectDir() const { return settings_->projectDir(); }
bool SettingsProvider::allowCodeTools() const { return settings_->allowCodeTools(); }
bool SettingsProvider::autoApprove() const { return settings_->autoApprove(); }
QList<McpServerConfig> SettingsProvider::mcpServers() const { return settings_->mcpServers(); }
QVariantList SettingsProvider::mcpServerValues() const { return toVariantList<McpServerValue>(mcpServers()); }
QList<ToolHookConfig> SettingsProvider::toolHooks() const { return settings_->toolHooks(); }
QVariantList SettingsProvider::toolHookValues() const { return toVariantList<ToolHookValue>(toolHooks()); }
double SettingsProvider::unattendedPricePerMillion() const { return settings_->unattendedPricePerMillion(); }
BrowserProfile SettingsProvider::browserProfileMode() const {
  return toBrowserProfile(settings_->browserProfileMode());
}
bool SettingsProvider::browserPersistentNoticeSeen() const { return settings_->browserPersistentNoticeSeen(); }
QStringList SettingsProvider::browserAutoOperateDomains() const { return settings_->browserAutoOperateDomains(); }
QString SettingsProvider::writeError() const { return settings_->writeError().value_or(QString()); }

QString SettingsProvider::unsavedNotice() const {
  const std::optional<QString> &error = settings_->writeError();
  if (!error) return {};
  return u"刚才的改动没有保存："_s + *error + u"。只在这次运行里有效，重启后会回到上次保存的设置。"_s;
}

QString SettingsProvider::preferencesNotice() const { return settings_->loadProblem().value_or(QString()); }
QString SettingsProvider::keyStorageNotice() const { return secureStore_->notice().value_or(QString()); }

// The control is held as a QObject so that a QPointer can watch it, and the cast finds the
// interface again. A cast of null gives null, so a control that was never set or is already
// destroyed turns this into a no-op.
void SettingsProvider::requestSessionReset() {
  if (auto *control = dynamic_cast<SessionControl *>(sessionControl_.data())) control->resetSession();
}

// `loadKey`, `saveApiKeyAsync` and `clearApiKeyAsync` call this just before they emit `changed`,
// so the flag and the key status reach the screen together.
void SettingsProvider::noteKeyStorage() {
  // The keyring is probed on first use, so "kept for this run only" may only
  // become known after a read or a write.
  memoryOnly_ = secureStore_->memoryOnly();
}

// Abandons a running fetch and empties the list. The abandoned fetch returns at its number check
// without clearing `modelsBusy_`, so that has to happen here, or `fetchModelsAsync` would refuse
// to start again. Emits nothing; the caller does.
void SettingsProvider::dropModelList() {
  ++fetchRequest_;
  if (fetchStop_) fetchStop_->requestStop();
  fetchStop_.reset();
  modelsBusy_ = false;
  models_.clear();
  modelsFetched_ = false;
  modelsError_.reset();
}

QCoro::Task<QString> SettingsProvider::written(QCoro::Task<> write, Reset reset) {
  QPointer<SettingsProvider> self(this);
  // Copied because the failure sentence is read after the wait, when the provider may no longer
  // exist.
  std::shared_ptr<SettingsStore> settings = settings_;
  co_await write;
  // The reset doesn't depend on the write's success: a value that missed the disk is still in
  // force for this run, so the session has to pick it up.
  if (self && !disposed_ && reset == Reset::session) requestSessionReset();
  co_return settings->writeError().value_or(QString());
}

QCoro::Task<QString> SettingsProvider::setModelAsync(QString model) {
  // The model is stored for the provider current at the time of the call.
  return written(settings_->setModelFor(settings_->providerId(), std::move(model)), Reset::session);
}

QCoro::Task<QString> SettingsProvider::setBaseUrlAsync(QString url) {
  return written(settings_->setCustomBaseUrl(std::move(url)), Reset::session);
}

QCoro::Task<QString> SettingsProvider::setAutoApproveAsync(bool on) {
  return written(settings_->setAutoApprove(on), Reset::none);
}

QCoro::Task<QString> SettingsProvider::setWorkLevelAsync(QString levelId) {
  return written(settings_->setWorkLevel(WorkLevel::fromId(levelId)), Reset::session);
}

QCoro::Task<QString> SettingsProvider::setAllowCodeToolsAsync(bool on) {
  return written(settings_->setAllowCodeTools(on), Reset::session);
}

QCoro::Task<QString> SettingsProvider::setProjectDirAsync(QString folder) {
  return written(settings_->setProjectDir(std::move(folder)), Reset::session);
}

QCoro::Task<QString> SettingsProvider::setThemeModeAsync(int mode) {
  return written(settings_->setThemeModeId(themeModeId(mode)), Reset::none);
}

QCoro::Task<QString> SettingsProvider::setMcpServersAsync(QList<McpServerConfig> list) {
  QPointer<SettingsProvider> self(this);
  // Asks for no reset here, since the reload below brings its own.
  QCoro::Task<QString> write = written(settings_->setMcpServers(std::move(list)), Reset::none);
  const QString failure = co_await write;
  // A failed write doesn't stop the reload, because the new list holds for this run anyway. The
  // sentence is kept from before the reload and returned after it.
  if (!self || disposed_) co_return failure;
  // The chat's reload resets its session first, so the next one installs
  // the tools of the new connections.
  if (auto *control = dynamic_cast<SessionControl *>(sessionControl_.data())) {
    QCoro::Task<> reload = control->reloadMcp();
    co_await reload;
  }
  co_return failure;
}

QCoro::Task<QString> SettingsProvider::setToolHooksAsync(QList<ToolHookConfig> list) {
  return written(settings_->setToolHooks(std::move(list)), Reset::session);
}

QCoro::Task<QString> SettingsProvider::setUnattendedPricePerMillionAsync(double price) {
  return written(settings_->setUnattendedPricePerMillion(price), Reset::none);
}

QCoro::Task<QString> SettingsProvider::setBrowserProfileModeAsync(int mode) {
  // The browser driver reads the mode when it next starts the browser; the
  // session's tools use that same driver, so nothing is reset.
  return written(settings_->setBrowserProfileMode(fromBrowserProfile(mode)), Reset::none);
}

QCoro::Task<QString> SettingsProvider::addBrowserAutoOperateDomainAsync(QString domain) {
  return written(settings_->addBrowserAutoOperateDomain(std::move(domain)), Reset::none);
}

QCoro::Task<QString> SettingsProvider::removeBrowserAutoOperateDomainAsync(QString domain) {
  return written(settings_->removeBrowserAutoOperateDomain(std::move(domain)), Reset::none);
}

QCoro::Task<QString> SettingsProvider::markBrowserPersistentNoticeSeenAsync() {
  return written(settings_->setBrowserPersistentNoticeSeen(), Reset::none);
}

// Takes the number and the provider before waiting, then sorts the outcome into three cases:
// locked, failed, or read.
QCoro::Task<> SettingsProvider::loadKey() {
  QPointer<SettingsProvider> self(this);
  std::shared_ptr<SecureStore> secure = secureStore_;
  const quint64 request = ++keyRequest_;
  const QString provider = settings_->providerId();
  std::optional<QString> key;
  std::optional<QString> failure;
  bool locked = false;
  try {
    QCoro::Task<std::optional<QString>> read = secure->readApiKey(provider);
    key = co_await read;
  } catch (const KeyringLockedError &) {
    locked = true;
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  // The number catches newer key operations; the provider comparison also catches a switch in the
  // store that took no number here. A dropped answer leaves `keyLoading_` alone, as it now belongs
  // to the newer operation.
  if (!self || disposed_ || request != keyRequest_ || settings_->providerId() != provider) co_return;
  keyLocked_ = locked;
  if (locked) {
    // The status line says it; a stored key is no error of the user's.
    hasKey_ = false;
    keyLength_ = 0;
    keyError_.reset();
  } else if (failure) {
    hasKey_ = false;
    keyLength_ = 0;
    keyError_ = QString::fromUtf16(kKeyReadFailed) + *failure;
  } else {
    // A missing key and an empty one both count as no key, with length 0.
    hasKey_ = key && !key->isEmpty();
    keyLength_ = key ? static_cast<int>(key->size()) : 0;
    keyError_.reset();
  }
  keyLoading_ = false;
  noteKeyStorage();
  Q_EMIT changed();
}

// Choosing the current provider again does nothing, so it costs neither the model list nor the
// chat session.
QCoro::Task<> SettingsProvider::selectProviderAsync(QString id) {
  if (disposed_ || id == settings_->providerId()) co_return;
  QPointer<SettingsProvider> self(this);
  // The store changes the value at once; the screen follows at once too, and
  // every answer still under way for the old provider is dropped.
  QCoro::Task<> write = settings_->setProviderId(id);
  dropModelList();
  // With the number at 4, this makes it 5 and `loadKey` later makes it 6, so an answer carrying 4
  // is already stale while the write is still waiting.
  ++keyRequest_;
  // `hasKey_` and `keyLength_` still describe the old provider until `loadKey` answers; this flag
  // marks them as pending.
  keyLoading_ = true;
  Q_EMIT changed();
  co_await write;
  if (!self || disposed_) co_return;
  requestSessionReset();
  QCoro::Task<> load = loadKey();
  co_await load;
}

// Answers whether the key was stored, even if a newer operation has meanwhile taken over the
// status shown.
QCoro::Task<bool> SettingsProvider::saveApiKeyAsync(QString key) {
  if (disposed_) co_return false;
  const QString trimmed = trim(key);
  // A blank key is turned down before a number is taken, so a read under way still gets to report.
  if (trimmed.isEmpty()) {
    keyError_ = QString::fromUtf16(kBlankKey);
    Q_EMIT changed();
    co_return false;
  }
  QPointer<SettingsProvider> self(this);
  std::shared_ptr<SecureStore> secure = secureStore_;
  const quint64 request = ++keyRequest_;
  const QString provider = settings_->providerId();
  std::optional<QString> failure;
  try {
    QCoro::Task<> write = secure->writeApiKey(trimmed, provider);
    co_await write;
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (!self || disposed_) co_return !failure;
  // Comes before the number check on purpose: the stored key has changed, so the session must be
  // reset even when this answer is too old to be shown.
  if (!failure) requestSessionReset();
  if (request != keyRequest_) co_return !failure;
  // On failure only the error text changes; `hasKey_` and `keyLength_` keep their values.
  if (failure) {
    keyError_ = QString::fromUtf16(kKeySaveFailed) + *failure;
  } else {
    keyLocked_ = false;
    hasKey_ = true;
    keyLength_ = static_cast<int>(trimmed.size());
    keyError_.reset();
  }
  // Taking a number made any read under way stale, and such a read returns before clearing this
  // flag, so it is cleared here.
  keyLoading_ = false;
  noteKeyStorage();
  Q_EMIT changed();
  co_return !failure;
}

// Follows the same order as `saveApiKeyAsync`: a removal that succeeded resets the session even if
// superseded, and only the latest operation updates the status. After a failure the key may still
// be stored, so `hasKey_` stays as it was.
QCoro::Task<> SettingsProvider::clearApiKeyAsync() {
  if (disposed_) co_return;
  QPointer<SettingsProvider> self(this);
  std::shared_ptr<SecureStore> secure = secureStore_;
  const quint64 request = ++keyRequest_;
  const QString provider = settings_->providerId();
  std::optional<QString> failure;
  try {
    QCoro::Task<> removal = secure->clearApiKey(provider);
    co_await removal;
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (!self || disposed_) co_return;
  if (!failure) requestSessionReset();
  if (request != keyRequest_) co_return;
  if (failure) {
    keyError_ = QString::fromUtf16(kKeyClearFailed) + *failure;
  } else {
    keyLocked_ = false;
    hasKey_ = false;
    keyLength_ = 0;
    keyError_.reset();
  }
  keyLoading_ = false;
  noteKeyStorage();
  Q_EMIT changed();
}

// Ignored while another fetch runs. The old list and error are cleared and announced before the
// first wait, so the screen shows the busy state at once.
QCoro::Task<> SettingsProvider::fetchModelsAsync() {
  if (disposed_ || modelsBusy_) co_return;
  QPointer<SettingsProvider> self(this);
  std::shared_ptr<SecureStore> secure = secureStore_;
  std::shared_ptr<const ModelCatalog> catalog = catalog_;
  const quint64 request = ++fetchRequest_;
  // Provider and address are taken together before the first wait, so a switch during the key read
  // can't pair one provider's key with another's address.
  const QString provider = settings_->providerId();
  const QString baseUrl = settings_->effectiveBaseUrl();
  // Each fetch gets its own source, so a stop asked of an earlier one doesn't reach this one.
  fetchStop_ = std::make_unique<StopSource>();
  const StopToken stop = fetchStop_->token();
  modelsBusy_ = true;
  modelsError_.reset();
  modelsFetched_ = false;
  models_.clear();
  Q_EMIT changed();

  std::optional<QStringList> ids;
  std::optional<QString> failure;
  try {
    QCoro::Task<std::optional<QString>> read = secure->readApiKey(provider);
    const std::optional<QString> key = co_await read;
    // A stop during the key read skips the request and leaves both `ids` and `failure` empty. That
    // never reaches the screen: whatever asks for a stop also advances the number or destroys the
    // provider, so the check below returns.
    if (!stop.stopRequested()) {
      QCoro::Task<QStringList> fetch = catalog->fetch(key.value_or(QString()), baseUrl, stop);
      ids = co_await fetch;
    }
  } catch (const ModelCatalogException &error) {
    // The catalogue's own errors are shown as they are; other exceptions get the lead text in
    // front.
    failure = error.message();
  } catch (...) {
    failure = QString::fromUtf16(kFetchFailed) + failureText(std::current_exception());
  }
  // Leaves `modelsBusy_` and `fetchStop_` untouched, since after `dropModelList` they may belong
  // to a newer fetch.
  if (!self || disposed_ || request != fetchRequest_ || settings_->providerId() != provider) co_return;
  if (ids) {
    models_ = *ids;
    // Set for an empty list too, which tells "the provider listed nothing" apart from "not fetched
    // yet".
    modelsFetched_ = true;
  } else {
    modelsError_ = failure;
  }
  modelsBusy_ = false;
  fetchStop_.reset();
  Q_EMIT changed();
}

}  // namespace q7
