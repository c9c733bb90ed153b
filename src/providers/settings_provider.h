#pragma once
// The settings as the screens see them: every stored setting (read afresh
// from the settings store at each read), the status of the current
// provider's API key, the model list fetched from the provider, and the two
// storage notices (a write that did not reach the disk, keys kept for this
// run only). The key itself is never held here: only whether one is stored
// and its length.
//
// Each operation exists twice: a coroutine for C++ ("...Async") and the
// invokable QML calls, whose task resolves with the same answer. Nothing
// throws to either; failures become texts.
//
// `SettingsProvider(secureStore, settings)` reads every setting from
// `SettingsStore` at each read and passes on its `changed` and
// `writeErrorChanged`; it shows the key status (never the key) and the fetched
// model list. Writers that shape the agent (provider, base address, model, key,
// work level, code access, project folder, hooks, connectors) reset the chat's
// session once stored, through `SessionControl` (`setSessionControl`), so the
// reset happens even when the page that asked has closed; new connectors also
// reconnect the MCP servers before the writer answers.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/util/stop_token.h"
#include "providers/state_values.h"
#include "services/agent/model_catalog.h"
#include "services/storage/secure_store.h"
#include "services/storage/settings_store.h"

class QJSEngine;
class QQmlEngine;

namespace q7 {

class SessionControl;

class SettingsProvider : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // The installed application state's own; none before the boot.
  static SettingsProvider *create(QQmlEngine *, QJSEngine *);

 private:
  Q_PROPERTY(QString providerId READ providerId NOTIFY changed)
  Q_PROPERTY(q7::LlmProviderValue provider READ provider NOTIFY changed)
  Q_PROPERTY(QVariantList providers READ providers CONSTANT)
  Q_PROPERTY(QString keyUrl READ keyUrl NOTIFY changed)
  Q_PROPERTY(QString model READ model NOTIFY changed)
  Q_PROPERTY(QString baseUrl READ baseUrl NOTIFY changed)
  Q_PROPERTY(q7::ThemeModes::ThemeMode themeMode READ themeMode NOTIFY changed)
  Q_PROPERTY(q7::WorkLevelValue workLevel READ workLevel NOTIFY changed)
  Q_PROPERTY(QVariantList workLevels READ workLevels CONSTANT)
  Q_PROPERTY(QString projectDir READ projectDir NOTIFY changed)
  Q_PROPERTY(bool allowCodeTools READ allowCodeTools NOTIFY changed)
  Q_PROPERTY(bool autoApprove READ autoApprove NOTIFY changed)
  Q_PROPERTY(QVariantList mcpServers READ mcpServerValues NOTIFY changed)
  Q_PROPERTY(QVariantList toolHooks READ toolHookValues NOTIFY changed)
  Q_PROPERTY(double unattendedPricePerMillion READ unattendedPricePerMillion NOTIFY changed)
  Q_PROPERTY(q7::BrowserProfiles::BrowserProfile browserProfileMode READ browserProfileMode NOTIFY changed)
  Q_PROPERTY(bool browserPersistentNoticeSeen READ browserPersistentNoticeSeen NOTIFY changed)
  Q_PROPERTY(QStringList browserAutoOperateDomains READ browserAutoOperateDomains NOTIFY changed)
  Q_PROPERTY(bool modelsBusy READ modelsBusy NOTIFY changed)
  Q_PROPERTY(QStringList models READ models NOTIFY changed)
  Q_PROPERTY(bool modelsFetched READ modelsFetched NOTIFY changed)
  Q_PROPERTY(QString modelsError READ modelsError NOTIFY changed)
  Q_PROPERTY(bool keyLoading READ keyLoading NOTIFY changed)
  Q_PROPERTY(bool hasKey READ hasKey NOTIFY changed)
  Q_PROPERTY(int keyLength READ keyLength NOTIFY changed)
  // A key is stored but the keyring was locked and not unlocked.
  Q_PROPERTY(bool keyLocked READ keyLocked NOTIFY changed)
  Q_PROPERTY(QString keyError READ keyError NOTIFY changed)
  Q_PROPERTY(QString writeError READ writeError NOTIFY changed)
  Q_PROPERTY(QString unsavedNotice READ unsavedNotice NOTIFY changed)
  Q_PROPERTY(QString preferencesNotice READ preferencesNotice NOTIFY changed)
  Q_PROPERTY(bool keysKeptForThisRunOnly READ keysKeptForThisRunOnly NOTIFY changed)
  Q_PROPERTY(QString keyStorageNotice READ keyStorageNotice NOTIFY changed)

 public:
  static constexpr char16_t kBlankKey[] = u"Key 不能是空的。";
  static constexpr char16_t kKeyReadFailed[] = u"读不到已保存的 Key：";
  static constexpr char16_t kKeySaveFailed[] = u"保存失败：";
  static constexpr char16_t kKeyClearFailed[] = u"清除失败：";
  static constexpr char16_t kFetchFailed[] = u"拉的时候出错了：";

  // Starts reading the key status at once.
  SettingsProvider(std::shared_ptr<SecureStore> secureStore, std::shared_ptr<SettingsStore> settings,
                   std::shared_ptr<const ModelCatalog> catalog = nullptr, QObject *parent = nullptr);
  ~SettingsProvider() override;

  // The chat whose session the changes that shape the agent reset; a QObject
  // that implements SessionControl, watched so it may go first.
  void setSessionControl(QObject *control);

  // Stops listening to the settings store and drops answers still under way.
  void dispose();

  QString providerId() const;
  LlmProviderValue provider() const;
  QVariantList providers() const;
  QString keyUrl() const;
  QString model() const;
  QString baseUrl() const;
  ThemeMode themeMode() const;
  WorkLevelValue workLevel() const;
  QVariantList workLevels() const;
  QString projectDir() const;
  bool allowCodeTools() const;
  bool autoApprove() const;
  QList<McpServerConfig> mcpServers() const;
  QVariantList mcpServerValues() const;
  QList<ToolHookConfig> toolHooks() const;
  QVariantList toolHookValues() const;
  double unattendedPricePerMillion() const;
  BrowserProfile browserProfileMode() const;
  bool browserPersistentNoticeSeen() const;
  QStringList browserAutoOperateDomains() const;

  bool modelsBusy() const { return modelsBusy_; }
  QStringList models() const { return models_; }
  bool modelsFetched() const { return modelsFetched_; }
  QString modelsError() const { return modelsError_.value_or(QString()); }
  bool keyLoading() const { return keyLoading_; }
  bool hasKey() const { return hasKey_; }
  int keyLength() const { return keyLength_; }
  bool keyLocked() const { return keyLocked_; }
  QString keyError() const { return keyError_.value_or(QString()); }
  QString writeError() const;
  // Said on the page where a change was made while the last write failed:
  // the values shown hold for this run only. Empty once a write succeeds.
  QString unsavedNotice() const;
  // The stored settings could not be loaded and the run started from the
  // defaults; empty when they loaded.
  QString preferencesNotice() const;
  bool keysKeptForThisRunOnly() const { return memoryOnly_; }
  QString keyStorageNotice() const;

  // Plain writers: each answers the store's failure sentence, empty when the
  // value reached the disk (it holds for this run either way).
  QCoro::Task<QString> setModelAsync(QString model);
  QCoro::Task<QString> setBaseUrlAsync(QString url);
  QCoro::Task<QString> setAutoApproveAsync(bool on);
  QCoro::Task<QString> setWorkLevelAsync(QString levelId);
  QCoro::Task<QString> setAllowCodeToolsAsync(bool on);
  QCoro::Task<QString> setProjectDirAsync(QString folder);
  QCoro::Task<QString> setThemeModeAsync(int mode);
  // Then reconnects the MCP servers, and answers once they are.
  QCoro::Task<QString> setMcpServersAsync(QList<McpServerConfig> list);
  QCoro::Task<QString> setToolHooksAsync(QList<ToolHookConfig> list);
  QCoro::Task<QString> setUnattendedPricePerMillionAsync(double price);
  QCoro::Task<QString> setBrowserProfileModeAsync(int mode);
  QCoro::Task<QString> addBrowserAutoOperateDomainAsync(QString domain);
  QCoro::Task<QString> removeBrowserAutoOperateDomainAsync(QString domain);
  QCoro::Task<QString> markBrowserPersistentNoticeSeenAsync();

  QCoro::Task<> selectProviderAsync(QString id);
  // True when stored.
  QCoro::Task<bool> saveApiKeyAsync(QString key);
  QCoro::Task<> clearApiKeyAsync();
  QCoro::Task<> fetchModelsAsync();

  Q_INVOKABLE QCoro::QmlTask setModel(const QString &model) { return setModelAsync(model); }
  Q_INVOKABLE QCoro::QmlTask setAutoApprove(bool on) { return setAutoApproveAsync(on); }
  Q_INVOKABLE QCoro::QmlTask setWorkLevel(const QString &levelId) { return setWorkLevelAsync(levelId); }
  Q_INVOKABLE QCoro::QmlTask setAllowCodeTools(bool on) { return setAllowCodeToolsAsync(on); }
  Q_INVOKABLE QCoro::QmlTask setProjectDir(const QString &folder) { return setProjectDirAsync(folder); }
  Q_INVOKABLE QCoro::QmlTask setThemeMode(int mode) { return setThemeModeAsync(mode); }
  // Our own connector values or plain objects in the stored shape.
  Q_INVOKABLE QCoro::QmlTask setMcpServers(const QVariant &list) {
    return setMcpServersAsync(mcpServersFromVariant(list));
  }
  Q_INVOKABLE QCoro::QmlTask setToolHooks(const QVariant &list) { return setToolHooksAsync(toolHooksFromVariant(list)); }
  Q_INVOKABLE QCoro::QmlTask setUnattendedPricePerMillion(double price) {
    return setUnattendedPricePerMillionAsync(price);
  }
  Q_INVOKABLE QCoro::QmlTask setBrowserProfileMode(int mode) { return setBrowserProfileModeAsync(mode); }
  Q_INVOKABLE QCoro::QmlTask addBrowserAutoOperateDomain(const QString &domain) {
    return addBrowserAutoOperateDomainAsync(domain);
  }
  Q_INVOKABLE QCoro::QmlTask removeBrowserAutoOperateDomain(const QString &domain) {
    return removeBrowserAutoOperateDomainAsync(domain);
  }
  Q_INVOKABLE QCoro::QmlTask selectProvider(const QString &id) { return selectProviderAsync(id); }
  Q_INVOKABLE QCoro::QmlTask saveApiKey(const QString &key) { return saveApiKeyAsync(key); }
  Q_INVOKABLE QCoro::QmlTask clearApiKey() { return clearApiKeyAsync(); }
  Q_INVOKABLE QCoro::QmlTask fetchModels() { return fetchModelsAsync(); }

 Q_SIGNALS:
  void changed();

 private:
  enum class Reset { none, session };
  // Awaits a settings write, resets the session when asked, answers the
  // write's failure sentence.
  QCoro::Task<QString> written(QCoro::Task<> write, Reset reset);
  QCoro::Task<> loadKey();
  void requestSessionReset();
  void dropModelList();
  void noteKeyStorage();

  std::shared_ptr<SecureStore> secureStore_;
  std::shared_ptr<SettingsStore> settings_;
  std::shared_ptr<const ModelCatalog> catalog_;
  QPointer<QObject> sessionControl_;
  bool disposed_ = false;

  bool modelsBusy_ = false;
  QStringList models_;
  bool modelsFetched_ = false;
  std::optional<QString> modelsError_;
  bool keyLoading_ = true;
  bool hasKey_ = false;
  int keyLength_ = 0;
  bool keyLocked_ = false;
  std::optional<QString> keyError_;
  bool memoryOnly_ = false;

  // Every key operation and every fetch takes a number; an answer applies
  // only while its number is the latest, so after a switch A→B→A the first
  // answer for A is not mistaken for the second.
  quint64 keyRequest_ = 0;
  quint64 fetchRequest_ = 0;
  std::unique_ptr<StopSource> fetchStop_;
};

}  // namespace q7
