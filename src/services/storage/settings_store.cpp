/*
 * Turns untyped preferences into settings: getters read memory and put a default in place of
 * absent or unusable values, while setters clean their input and hand it to store(). That one
 * coroutine changes the value, waits for the write, records its error and sends the signals. It
 * counts running writes in a block shared with settled(), which waits for the count to reach zero.
 * The block and the preferences are held by shared pointers, so a write can finish after the
 * SettingsStore is gone.
 */
#include "services/storage/settings_store.h"

#include <QPointer>
#include <QUrl>

#include <cmath>

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

const QString kProviderId = u"settings.provider_id"_s;
const QString kModelPrefix = u"settings.model."_s;
const QString kCustomBaseUrl = u"settings.custom_base_url"_s;
const QString kTemperature = u"settings.temperature"_s;
const QString kAutoApprove = u"settings.auto_approve"_s;
const QString kWorkLevel = u"settings.work_level"_s;
const QString kAllowCodeTools = u"settings.allow_code_tools"_s;
const QString kProjectDir = u"settings.project_dir"_s;
const QString kPersonaOverride = u"settings.persona_override"_s;
const QString kUnattendedPrice = u"settings.unattended_price"_s;
const QString kMcpServers = u"settings.mcp_servers"_s;
const QString kToolHooks = u"settings.tool_hooks"_s;
const QString kBrowserProfileMode = u"settings.browser_profile_mode"_s;
const QString kBrowserPersistentNotice = u"settings.browser_persistent_notice"_s;
const QString kBrowserAutoDomains = u"settings.browser_auto_domains"_s;
const QString kThemeMode = u"settings.theme_mode"_s;
const QString kLastConversation = u"settings.last_conversation"_s;
const QString kBuiltinMemorySeeded = u"settings.builtin_memory_seeded"_s;

const QString kDefaultProvider = u"deepseek"_s;

// One key per provider, "settings.model.deepseek" for instance, so switching providers keeps the
// model chosen for each.
QString kModel(const QString &providerId) { return kModelPrefix + providerId; }

bool isDomainCharacter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
}

}  // namespace

SettingsStore::SettingsStore(std::shared_ptr<Preferences> preferences, QObject *parent)
    : QObject(parent), preferences_(std::move(preferences)) {}

QCoro::Task<std::unique_ptr<SettingsStore>> SettingsStore::open() {
  std::shared_ptr<Preferences> preferences = co_await Preferences::instance();
  co_return std::make_unique<SettingsStore>(std::move(preferences));
}

QString SettingsStore::text(const QString &key) const { return preferences_->getString(key).value_or(QString()); }

QString SettingsStore::providerId() const {
  const QString stored = text(kProviderId);
  // An id with no preset reads as the default, but the stored text stays until the next
  // setProviderId.
  return providerById(stored) ? stored : kDefaultProvider;
}

LlmProvider SettingsStore::provider() const {
  if (std::optional<LlmProvider> preset = providerById(providerId())) return *preset;
  // The presets must keep an entry for the default id, since its lookup is dereferenced without a
  // test.
  return *providerById(kDefaultProvider);
}

QString SettingsStore::modelFor(const QString &providerId) const {
  const QString stored = trim(text(kModel(providerId)));
  // Blank counts as no choice, so saving an empty model brings back the preset's default. A
  // provider with neither a saved model nor a preset gives "".
  if (!stored.isEmpty()) return stored;
  if (std::optional<LlmProvider> preset = providerById(providerId)) return preset->defaultModel;
  return QString();
}

QString SettingsStore::customBaseUrl() const { return text(kCustomBaseUrl); }

QString SettingsStore::effectiveBaseUrl() const {
  const LlmProvider current = provider();
  // A saved custom address has no effect while another provider is selected.
  return current.id == u"custom"_s ? customBaseUrl() : current.baseUrl;
}

double SettingsStore::temperature() const { return preferences_->getDouble(kTemperature).value_or(0.7); }
bool SettingsStore::autoApprove() const { return preferences_->getBool(kAutoApprove).value_or(false); }
WorkLevel SettingsStore::workLevel() const { return WorkLevel::fromId(text(kWorkLevel)); }
bool SettingsStore::allowCodeTools() const { return preferences_->getBool(kAllowCodeTools).value_or(true); }
QString SettingsStore::projectDir() const { return text(kProjectDir); }
QString SettingsStore::personaOverride() const { return text(kPersonaOverride); }

double SettingsStore::unattendedPricePerMillion() const {
  return preferences_->getDouble(kUnattendedPrice).value_or(0.0);
}

QList<McpServerConfig> SettingsStore::mcpServers() const { return McpServerConfig::decodeList(text(kMcpServers)); }
QList<ToolHookConfig> SettingsStore::toolHooks() const {
  // Hands over the optional itself, unlike mcpServers(), so that a key never stored stays distinct
  // from an empty text.
  return ToolHookConfig::decodeList(preferences_->getString(kToolHooks));
}

BrowserProfileMode SettingsStore::browserProfileMode() const {
  return browserProfileModeFromId(preferences_->getString(kBrowserProfileMode));
}

bool SettingsStore::browserPersistentNoticeSeen() const {
  return preferences_->getBool(kBrowserPersistentNotice).value_or(false);
}

QStringList SettingsStore::browserAutoOperateDomains() const {
  return preferences_->getStringList(kBrowserAutoDomains).value_or(QStringList());
}

QString SettingsStore::themeModeId() const {
  const QString stored = text(kThemeMode);
  return stored == u"light"_s || stored == u"dark"_s ? stored : u"system"_s;
}

QString SettingsStore::lastConversationId() const { return text(kLastConversation); }
bool SettingsStore::builtinMemorySeeded() const { return preferences_->getBool(kBuiltinMemorySeeded).value_or(false); }

// The path shared by the setters. Everything needed after the wait is copied into locals first,
// because this object may be destroyed while the write runs; members may be touched again only
// after the check on `self`.
QCoro::Task<> SettingsStore::store(QString key, PreferenceValue value, Notify notify) {
  QPointer<SettingsStore> self(this);
  std::shared_ptr<Preferences> preferences = preferences_;
  std::shared_ptr<Writes> writes = writes_;
  // Counted before the write starts, so a settled() called from here on waits for it.
  ++writes->inFlight;
  QCoro::Task<std::optional<QString>> written = preferences->set(std::move(key), std::move(value));
  const std::optional<QString> error = co_await written;
  // Comes before the check on `self`, so waiters are released even when the store is gone. With
  // two writes running, the first to land takes the count from 2 to 1 and wakes nobody; the second
  // takes it to 0.
  if (--writes->inFlight == 0) {
    // The list is emptied before the loop, so a waiter added while others are being released goes
    // into a fresh list and cannot upset the iteration.
    for (OneShot<bool> &waiter : std::exchange(writes->waiters, {})) waiter.set(true);
  }
  if (!self || disposed_) co_return;
  // Signals only a difference: two failures in a row with the same sentence emit once, and the
  // next good write clears the sentence and emits again.
  if (writeError_ != error) {
    writeError_ = error;
    Q_EMIT writeErrorChanged();
  }
  // Sent after a failed write too, because the value in memory has changed either way.
  if (notify == Notify::yes) Q_EMIT changed();
}

QCoro::Task<> SettingsStore::settled() {
  std::shared_ptr<Writes> writes = writes_;
  if (writes->inFlight == 0) co_return;
  OneShot<bool> landed;
  // Waiters are released only at a count of zero, so a write started during this wait prolongs it
  // if it overlaps the earlier ones.
  writes->waiters.push_back(landed);
  co_await landed.wait();
}

QCoro::Task<> SettingsStore::setProviderId(QString id) {
  return store(kProviderId, providerById(id) ? id : kDefaultProvider, Notify::yes);
}

QCoro::Task<> SettingsStore::setModelFor(QString providerId, QString model) {
  return store(kModel(providerId), trim(model), Notify::yes);
}

QCoro::Task<> SettingsStore::setCustomBaseUrl(QString url) { return store(kCustomBaseUrl, trim(url), Notify::yes); }
QCoro::Task<> SettingsStore::setAutoApprove(bool value) { return store(kAutoApprove, value, Notify::yes); }
QCoro::Task<> SettingsStore::setWorkLevel(WorkLevel level) { return store(kWorkLevel, level.id, Notify::yes); }
QCoro::Task<> SettingsStore::setAllowCodeTools(bool value) { return store(kAllowCodeTools, value, Notify::yes); }
QCoro::Task<> SettingsStore::setProjectDir(QString dir) { return store(kProjectDir, trim(dir), Notify::yes); }

QCoro::Task<> SettingsStore::setUnattendedPricePerMillion(double price) {
  // The finite test is there for positive infinity, which would pass `price > 0`; NaN and -5
  // already fail that comparison and become 0.
  return store(kUnattendedPrice, std::isfinite(price) && price > 0 ? price : 0.0, Notify::yes);
}

QCoro::Task<> SettingsStore::setMcpServers(QList<McpServerConfig> list) {
  return store(kMcpServers, McpServerConfig::encodeList(list), Notify::yes);
}

QCoro::Task<> SettingsStore::setToolHooks(QList<ToolHookConfig> list) {
  return store(kToolHooks, ToolHookConfig::encodeList(list), Notify::yes);
}

QCoro::Task<> SettingsStore::setBrowserProfileMode(BrowserProfileMode mode) {
  return store(kBrowserProfileMode, browserProfileModeName(mode), Notify::yes);
}

QCoro::Task<> SettingsStore::setBrowserPersistentNoticeSeen() {
  return store(kBrowserPersistentNotice, true, Notify::no);
}

QCoro::Task<> SettingsStore::setBrowserAutoOperateDomains(QStringList list) {
  QStringList kept;
  for (const QString &entry : list) {
    const QString domain = normalizeBrowserDomain(entry);
    if (!domain.isEmpty() && !kept.contains(domain)) kept.append(domain);
  }
  return store(kBrowserAutoDomains, kept, Notify::yes);
}

QCoro::Task<> SettingsStore::addBrowserAutoOperateDomain(QString domain) {
  const QString normalized = normalizeBrowserDomain(domain);
  if (normalized.isEmpty()) co_return;
  QStringList list = browserAutoOperateDomains();
  // A domain already listed is not added twice, though the list is still written and `changed`
  // still sent.
  if (!list.contains(normalized)) list.append(normalized);
  co_await setBrowserAutoOperateDomains(std::move(list));
}

QCoro::Task<> SettingsStore::removeBrowserAutoOperateDomain(QString domain) {
  const QString normalized = normalizeBrowserDomain(domain);
  QStringList list = browserAutoOperateDomains();
  // Entries are saved normalised, so the argument must be normalised as well to match. The list is
  // written back even when nothing was removed.
  list.removeAll(normalized);
  return setBrowserAutoOperateDomains(std::move(list));
}

QCoro::Task<> SettingsStore::setThemeModeId(QString id) {
  return store(kThemeMode, id == u"light"_s || id == u"dark"_s ? id : u"system"_s, Notify::yes);
}

QCoro::Task<> SettingsStore::setLastConversationId(QString id) {
  return store(kLastConversation, trim(id), Notify::no);
}

QCoro::Task<> SettingsStore::setBuiltinMemorySeeded() { return store(kBuiltinMemorySeeded, true, Notify::no); }

QString SettingsStore::normalizeBrowserDomain(const QString &text) {
  QString domain = trim(text).toLower();
  if (domain.isEmpty()) return QString();
  const QUrl url(domain.contains(u"://"_s) ? domain : u"https://"_s + domain, QUrl::TolerantMode);
  // Text that does not parse as an address is kept whole and left to the character check below,
  // which turns away anything holding a slash, colon or space.
  if (url.isValid()) domain = url.host(QUrl::FullyDecoded);
  while (domain.startsWith(u'.')) domain.remove(0, 1);
  if (domain.isEmpty() || !std::all_of(domain.begin(), domain.end(), isDomainCharacter)) return QString();
  return domain;
}

void SettingsStore::dispose() {
  // A write still running sees this flag in store() and ends without touching writeError_ or
  // sending a signal; the write itself is not cancelled.
  disposed_ = true;
  disconnect(this, nullptr, nullptr, nullptr);
}

}  // namespace q7
