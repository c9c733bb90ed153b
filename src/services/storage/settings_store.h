#pragma once
// The user's settings, typed, over the process's preferences. Getters read
// memory; setters change the value at once, wait for the write and then tell
// the listeners (`changed`), except the three bookkeeping setters. A write
// that did not reach the disk leaves its reason in `writeError` until one
// does: the value holds for this run and the next good write saves it with
// the rest.
//
// `SettingsStore` is the typed, observable view (`changed()`); a failed write
// leaves its sentence in `writeError()` (`writeErrorChanged()`) until a write
// succeeds. Meanwhile every settings page that changes settings (the section
// pages, hooks, connectors) shows `UnsavedNotice`, a card floating at its foot
// over the content (its coming and going moves nothing), with
// `SettingsProvider::unsavedNotice`: the values shown hold for this run only.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "core/agent/work_level.h"
#include "core/desktop/browser_profile_mode.h"
#include "core/util/async.h"
#include "core/llm/llm_provider.h"
#include "core/mcp/mcp_server_config.h"
#include "core/tools/tool_hook.h"
#include "services/storage/preferences.h"

namespace q7 {

class SettingsStore : public QObject {
  Q_OBJECT

 public:
  explicit SettingsStore(std::shared_ptr<Preferences> preferences, QObject *parent = nullptr);

  // Over the process's preferences, loaded on first use.
  static QCoro::Task<std::unique_ptr<SettingsStore>> open();

  QString providerId() const;
  LlmProvider provider() const;
  QString modelFor(const QString &providerId) const;
  QString effectiveModel() const { return modelFor(providerId()); }
  QString customBaseUrl() const;
  QString effectiveBaseUrl() const;
  double temperature() const;
  bool autoApprove() const;
  WorkLevel workLevel() const;
  bool allowCodeTools() const;
  QString projectDir() const;
  QString personaOverride() const;
  double unattendedPricePerMillion() const;
  QList<McpServerConfig> mcpServers() const;
  QList<ToolHookConfig> toolHooks() const;
  BrowserProfileMode browserProfileMode() const;
  bool browserPersistentNoticeSeen() const;
  QStringList browserAutoOperateDomains() const;
  QString themeModeId() const;
  QString lastConversationId() const;
  bool builtinMemorySeeded() const;

  QCoro::Task<> setProviderId(QString id);
  QCoro::Task<> setModelFor(QString providerId, QString model);
  QCoro::Task<> setCustomBaseUrl(QString url);
  QCoro::Task<> setAutoApprove(bool value);
  QCoro::Task<> setWorkLevel(WorkLevel level);
  QCoro::Task<> setAllowCodeTools(bool value);
  QCoro::Task<> setProjectDir(QString dir);
  // Negative and non-finite prices are stored as 0.
  QCoro::Task<> setUnattendedPricePerMillion(double price);
  QCoro::Task<> setMcpServers(QList<McpServerConfig> list);
  QCoro::Task<> setToolHooks(QList<ToolHookConfig> list);
  QCoro::Task<> setBrowserProfileMode(BrowserProfileMode mode);
  QCoro::Task<> setBrowserPersistentNoticeSeen();
  // Normalised, blanks and repeats dropped, first occurrences in order.
  QCoro::Task<> setBrowserAutoOperateDomains(QStringList list);
  // No write and no notice when the domain normalises to nothing.
  QCoro::Task<> addBrowserAutoOperateDomain(QString domain);
  QCoro::Task<> removeBrowserAutoOperateDomain(QString domain);
  QCoro::Task<> setThemeModeId(QString id);
  QCoro::Task<> setLastConversationId(QString id);
  QCoro::Task<> setBuiltinMemorySeeded();

  // The host name of a domain or address in lower case, leading dots gone;
  // "" unless it is made of a-z, 0-9, "." and "-" only.
  static QString normalizeBrowserDomain(const QString &text);

  // Why the last write failed, in one Chinese sentence; nothing once a write
  // succeeds again.
  const std::optional<QString> &writeError() const { return writeError_; }
  // Why the stored settings could not be loaded at the start (the run uses
  // the defaults), for the whole run; nothing when they loaded.
  std::optional<QString> loadProblem() const { return preferences_->store()->loadProblem(); }

  // Completes once every write started through a setter so far has
  // landed (or failed), so a shutdown loses no change.
  QCoro::Task<> settled();

  // No signal is sent afterwards.
  void dispose();

 Q_SIGNALS:
  void changed();
  void writeErrorChanged();

 private:
  enum class Notify { yes, no };
  QCoro::Task<> store(QString key, PreferenceValue value, Notify notify);
  QString text(const QString &key) const;

  struct Writes {
    int inFlight = 0;
    std::vector<OneShot<bool>> waiters;
  };

  std::shared_ptr<Preferences> preferences_;
  std::shared_ptr<Writes> writes_ = std::make_shared<Writes>();
  std::optional<QString> writeError_;
  bool disposed_ = false;
};

}  // namespace q7
