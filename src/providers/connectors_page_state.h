#pragma once
// The connectors page's state: the configured MCP servers with the status
// of the runtime's last connection attempt, the add sheet's templates,
// preview and paste reading, and every change of the list. A change is
// saved whole; the settings then reset the chat's session and reconnect
// every server whether or not the page is still shown, so a server switched
// off and left at once loses its tools in the next run. Busy covers the
// save and the reconnection and is cleared in every outcome.
//
// Connectors: a change is saved whole through `SettingsProvider.setMcpServers`,
// which resets the chat's session and reconnects every server whether or not
// the page is still shown; the page's busy mark covers the save and the
// reconnection and is cleared in every outcome, and a write that did not reach
// the disk goes to `reportUncaught`. A change made while a save runs waits and
// is applied, to the list as it then stands, when that save ends (also once the
// page has gone). The add sheet previews
// `mcpTemplateCommand()`, the command `toServer` stores. A row reads "正在连接"
// only while its own attempt runs (`Q7Runtime::mcpAttempting`, by id) or while
// a save has asked for a reconnection that has not begun, and "没连上" as soon as
// its own attempt failed or its server went away (the reason in its detail):
// the page follows `Q7Runtime::mcpProgress`, which speaks at each attempt's
// start and end and when a server is lost. A
// server switched on that no attempt has reached yet reads "还没连，开始 对话时才连"
// (`ConnectorStatus::waiting`). The detail sheet reads `shown`, which follows
// the server named by `shownId` as its state changes.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "core/mcp/mcp_template.h"
#include "core/view/connectors_view.h"
#include "providers/chat_provider.h"
#include "providers/settings_provider.h"

namespace q7 {

class ConnectorsPageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SettingsProvider *settings READ settings WRITE setSettings NOTIFY settingsChanged)
  // The chat, whose runtime holds the connections.
  Q_PROPERTY(q7::ChatProvider *chat READ chat WRITE setChat NOTIFY settingsChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // One map per configured server: id, name, enabled, connected, toolCount,
  // error, status ("connected", "failed", "connecting", "off"), statusText,
  // commandLine.
  Q_PROPERTY(QVariantList rows READ rowValues NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  // One map per template: name, description, fields (key, label, example).
  Q_PROPERTY(QVariantList templates READ templateValues CONSTANT)
  // The server whose detail sheet is open, empty when none.
  Q_PROPERTY(QString shownId READ shownId WRITE setShownId NOTIFY shownChanged)
  // Its detail (see detail()), as it stands now.
  Q_PROPERTY(QVariantMap shown READ shownDetail NOTIFY shownChanged)

 public:
  static constexpr char16_t kSaveFailed[] = u"连接器没存上：";
  static constexpr char16_t kCommandMissing[] = u"启动命令不能空着。";

  explicit ConnectorsPageState(QObject *parent = nullptr);

  SettingsProvider *settings() const { return settings_; }
  void setSettings(SettingsProvider *settings);
  ChatProvider *chat() const { return chat_; }
  void setChat(ChatProvider *chat);
  bool busy() const { return busy_; }

  QList<view::ConnectorRow> rows() const;
  QVariantList rowValues() const;
  QString summary() const { return view::connectorsSummary(rows()); }
  QVariantList templateValues() const;
  const QString &shownId() const { return shownId_; }
  void setShownId(const QString &id);
  QVariantMap shownDetail() const { return detail(shownId_); }

  Q_INVOKABLE void setEnabled(const QString &id, bool enabled);
  // name, commandLine, error, tools (name, description).
  Q_INVOKABLE QVariantMap detail(const QString &id) const;
  // The edit dialog's fields for a server: name, command, args.
  Q_INVOKABLE QVariantMap editorFields(const QString &id) const;
  // Empty when the edit is taken (saved now, or after the save under way);
  // otherwise why not, to show by the command field, the dialog kept open.
  Q_INVOKABLE QString saveEdit(const QString &id, const QString &name, const QString &command, const QString &args);
  Q_INVOKABLE void remove(const QString &id);
  Q_INVOKABLE QString templatePreview(int templateIndex, const QVariantMap &values) const;
  Q_INVOKABLE bool templateReady(int templateIndex, const QVariantMap &values) const;
  Q_INVOKABLE void addFromTemplate(int templateIndex, const QVariantMap &values);
  // text, error, canAdd.
  Q_INVOKABLE QVariantMap readPaste(const QString &text) const;
  Q_INVOKABLE void addFromPaste(const QString &text);

 Q_SIGNALS:
  void changed();
  void settingsChanged();
  void shownChanged();

 private:
  // A change of the stored list, applied to the list as it stands when its
  // turn comes.
  using Change = std::function<QList<McpServerConfig>(QList<McpServerConfig>)>;

  QList<McpServerConfig> configured() const;
  // Saved now, or after the save under way.
  void change(Change change);
  // Stores the waiting changes, then waits for the reconnection, until none
  // waits. A failed write goes to the uncaught-error handling.
  QCoro::Task<> saveWaitingAsync();

  QPointer<SettingsProvider> settings_;
  QPointer<ChatProvider> chat_;
  QMetaObject::Connection settingsConnection_;
  QMetaObject::Connection chatConnection_;
  QMetaObject::Connection progressConnection_;
  bool busy_ = false;
  QString shownId_;
  // Shared with the save under way, which applies them even after the page
  // has gone.
  std::shared_ptr<QList<Change>> waiting_ = std::make_shared<QList<Change>>();
};

}  // namespace q7
