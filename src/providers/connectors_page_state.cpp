/*
 * Feeds the connectors page by joining the saved MCP servers with the runtime's live connection
 * state, and carries the page's edits back into the settings. Reads are computed anew on each
 * call, and `changed` tells the page to read again. Edits become functions from one server list to
 * the next, queued by `change` and applied by a single saving loop. That loop starts from the list
 * as stored at that moment, so an edit made during a save builds on the earlier ones instead of
 * overwriting them.
 */
#include "providers/connectors_page_state.h"

#include "core/mcp/mcp_import.h"
#include "core/util/clock.h"
#include "core/util/detached.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

namespace {

// The switch has no default, so a compiler can warn when a new status is left out; a value outside
// the enum gives an empty name.
QString statusName(view::ConnectorStatus status) {
  switch (status) {
    case view::ConnectorStatus::connected: return QStringLiteral("connected");
    case view::ConnectorStatus::failed: return QStringLiteral("failed");
    case view::ConnectorStatus::connecting: return QStringLiteral("connecting");
    case view::ConnectorStatus::waiting: return QStringLiteral("waiting");
    case view::ConnectorStatus::off: return QStringLiteral("off");
  }
  return {};
}

QMap<QString, QString> textValues(const QVariantMap &values) {
  QMap<QString, QString> out;
  for (auto it = values.begin(); it != values.end(); ++it) out.insert(it.key(), it.value().toString());
  return out;
}

// Gives null for an index outside the list, such as -1, so callers must test the result before
// using it.
const McpTemplate *templateAt(int index) {
  const QList<McpTemplate> &all = mcpTemplates();
  return index >= 0 && index < all.size() ? &all[index] : nullptr;
}

}  // namespace

ConnectorsPageState::ConnectorsPageState(QObject *parent) : QObject(parent) {
  // The open sheet follows its server as every row does.
  connect(this, &ConnectorsPageState::changed, this, &ConnectorsPageState::shownChanged);
}

void ConnectorsPageState::setShownId(const QString &id) {
  if (shownId_ == id) return;
  shownId_ = id;
  Q_EMIT shownChanged();
}

// The old connection is cut before the pointer changes, or the former settings would keep
// refreshing this page.
void ConnectorsPageState::setSettings(SettingsProvider *settings) {
  if (settings_ == settings) return;
  disconnect(settingsConnection_);
  settings_ = settings;
  if (settings) settingsConnection_ = connect(settings, &SettingsProvider::changed, this, &ConnectorsPageState::changed);
  Q_EMIT settingsChanged();
  Q_EMIT changed();
}

// Both old connections are dropped even when the new chat is null, so a chat that was replaced no
// longer triggers a refresh.
void ConnectorsPageState::setChat(ChatProvider *chat) {
  if (chat_ == chat) return;
  disconnect(chatConnection_);
  chat_ = chat;
  disconnect(progressConnection_);
  if (chat) chatConnection_ = connect(chat, &ChatProvider::changed, this, &ConnectorsPageState::changed);
  // Each server's attempt shows as it begins and ends, not when the chat
  // next has news.
  if (chat && chat->runtime())
    progressConnection_ =
        connect(chat->runtime()->mcpProgress(), &McpProgress::changed, this, &ConnectorsPageState::changed);
  Q_EMIT settingsChanged();
  Q_EMIT changed();
}

QList<McpServerConfig> ConnectorsPageState::configured() const {
  return settings_ ? settings_->mcpServers() : QList<McpServerConfig>{};
}

QList<view::ConnectorRow> ConnectorsPageState::rows() const {
  QList<McpServerConnection> connections;
  QHash<QString, QString> errors;
  QSet<QString> attempting;
  // A save reconnects every server once it is stored: until that begins,
  // each row waits for its own attempt.
  bool aboutToConnect = busy_;
  if (chat_ && chat_->runtime()) {
    const std::shared_ptr<Q7Runtime> &runtime = chat_->runtime();
    connections = runtime->mcpConnections();
    errors = runtime->mcpErrors();
    attempting = runtime->mcpAttempting();
    // While a save is being written, `busy_` is true and the runtime is not connecting, so the
    // rows are told to wait. Once connecting begins this turns false and `attempting` speaks for
    // each server. Without a runtime, `busy_` alone decides.
    aboutToConnect = aboutToConnect && !runtime->mcpConnecting();
  }
  return view::connectorRows(configured(), connections, errors, attempting, aboutToConnect);
}

QVariantList ConnectorsPageState::rowValues() const {
  QVariantList out;
  for (const view::ConnectorRow &row : rows()) {
    out.append(QVariantMap{
        {QStringLiteral("id"), row.config.id},
        {QStringLiteral("name"), row.config.name},
        {QStringLiteral("enabled"), row.config.enabled},
        {QStringLiteral("connected"), row.connected},
        {QStringLiteral("toolCount"), row.toolCount},
        {QStringLiteral("error"), row.error.value_or(QString())},
        {QStringLiteral("status"), statusName(row.status)},
        {QStringLiteral("statusText"), row.statusText},
        {QStringLiteral("commandLine"), row.commandLine},
    });
  }
  return out;
}

// The order matters: a template's position here is the index that `templateAt` later looks up.
QVariantList ConnectorsPageState::templateValues() const {
  QVariantList out;
  for (const McpTemplate &tpl : mcpTemplates()) {
    QVariantList fields;
    for (const McpTemplateField &field : tpl.fields) {
      fields.append(QVariantMap{{QStringLiteral("key"), field.key},
                                {QStringLiteral("label"), field.label},
                                {QStringLiteral("example"), field.exampleFor()}});
    }
    out.append(QVariantMap{{QStringLiteral("name"), tpl.name},
                           {QStringLiteral("description"), tpl.description},
                           {QStringLiteral("fields"), fields}});
  }
  return out;
}

// Only an idle page starts a loop. A change made while one is running just joins the queue, and
// the loop takes it up in its next round, so two writes from this page do not overlap.
void ConnectorsPageState::change(Change change) {
  waiting_->append(std::move(change));
  if (!busy_) runDetached(saveWaitingAsync());
}

QCoro::Task<> ConnectorsPageState::saveWaitingAsync() {
  // The loop may outlive the page, so after a suspension it uses these locals and no members. The
  // shared pointer keeps the queue alive along with any changes still in it.
  QPointer<ConnectorsPageState> self(this);
  QPointer<SettingsProvider> settings = settings_;
  std::shared_ptr<QList<Change>> waiting = waiting_;
  if (!settings) {
    // With no settings to write to, the queued changes are dropped, so they do not surface later
    // against other settings.
    waiting->clear();
    co_return;
  }
  busy_ = true;
  Q_EMIT changed();
  // The settings hold the chat for the window's life: its session is reset
  // and every server reconnected even once this page has gone.
  while (settings && !waiting->isEmpty()) {
    QList<McpServerConfig> list = settings->mcpServers();
    // The queue is emptied before the write is awaited, so changes arriving meanwhile land in a
    // fresh queue and get their own round. Those taken here run in order on one list: switching
    // off one server and removing another ends in a single write.
    for (const Change &next : std::exchange(*waiting, {})) list = next(std::move(list));
    QCoro::Task<QString> write = settings->setMcpServersAsync(std::move(list));
    const QString failure = co_await write;
    // A failed write is reported and its changes are not queued again; the loop goes on with
    // whatever came in meanwhile.
    if (!failure.isEmpty()) reportUncaught(QString::fromUtf16(kSaveFailed) + failure);
  }
  // `busy_` and the signal belong to the page, so they are left alone once it is gone.
  if (!self) co_return;
  busy_ = false;
  Q_EMIT changed();
}

// The change carries the id, not a row or position, because the list may differ by the time it
// runs.
void ConnectorsPageState::setEnabled(const QString &id, bool enabled) {
  change([id, enabled](QList<McpServerConfig> list) { return view::withConnectorEnabled(std::move(list), id, enabled); });
}

// Built from `rows()`, so the sheet shows the same error and command line as the list. An unknown
// id gives an empty map.
QVariantMap ConnectorsPageState::detail(const QString &id) const {
  QList<McpServerConnection> connections;
  if (chat_ && chat_->runtime()) connections = chat_->runtime()->mcpConnections();
  for (const view::ConnectorRow &row : rows()) {
    if (row.config.id != id) continue;
    QVariantList tools;
    for (const McpToolInfo &tool : view::connectorTools(id, connections)) {
      tools.append(QVariantMap{{QStringLiteral("name"), tool.name},
                               {QStringLiteral("description"), tool.description.trimmed().isEmpty()
                                                                   ? QString()
                                                                   : tool.description}});
    }
    return {{QStringLiteral("name"), row.config.name},
            {QStringLiteral("commandLine"), row.commandLine},
            {QStringLiteral("error"), row.error.value_or(QString())},
            {QStringLiteral("tools"), tools}};
  }
  return {};
}

// Arguments are put one per line: "-y" and "pkg" become a text of two lines.
QVariantMap ConnectorsPageState::editorFields(const QString &id) const {
  for (const McpServerConfig &config : configured()) {
    if (config.id == id) {
      return {{QStringLiteral("name"), config.name},
              {QStringLiteral("command"), config.command},
              {QStringLiteral("args"), config.args.join(u'\n')}};
    }
  }
  return {};
}

// Returns the message to show, or an empty text when there is none. Empty means the edit was
// queued or the server no longer exists, not that it has been stored; a failed write is reported
// later by the saving loop.
QString ConnectorsPageState::saveEdit(const QString &id, const QString &name, const QString &command,
                                      const QString &args) {
  for (const McpServerConfig &config : configured()) {
    if (config.id != id) continue;
    std::optional<McpServerConfig> edited = view::editConnector(config, name, command, args);
    if (!edited) return QString::fromUtf16(kCommandMissing);
    change([edited = std::move(*edited)](QList<McpServerConfig> list) {
      return view::replaceConnector(std::move(list), edited);
    });
    return {};
  }
  // The server went away while the dialog was open: nothing to edit.
  return {};
}

void ConnectorsPageState::remove(const QString &id) {
  change([id](QList<McpServerConfig> list) { return view::withoutConnector(std::move(list), id); });
}

// An index outside the templates gives an empty preview, and `templateReady` answers false for it.
QString ConnectorsPageState::templatePreview(int templateIndex, const QVariantMap &values) const {
  const McpTemplate *tpl = templateAt(templateIndex);
  return tpl ? view::templatePreview(*tpl, textValues(values)) : QString();
}

bool ConnectorsPageState::templateReady(int templateIndex, const QVariantMap &values) const {
  const McpTemplate *tpl = templateAt(templateIndex);
  return tpl && view::templateReady(*tpl, textValues(values));
}

void ConnectorsPageState::addFromTemplate(int templateIndex, const QVariantMap &values) {
  const McpTemplate *tpl = templateAt(templateIndex);
  // Readiness is tested here again, so an incomplete form adds nothing even if the page calls this
  // too early.
  if (!tpl || !view::templateReady(*tpl, textValues(values))) return;
  // The server and its id are made before queuing, so they are fixed at the time of the call,
  // however long the change waits.
  McpServerConfig config = tpl->toServer(view::newConnectorId(Clock::instance().nowMicros()), textValues(values));
  change([config = std::move(config)](QList<McpServerConfig> list) {
    list.append(config);
    return list;
  });
}

// Only reports on the text and stores nothing. `addFromPaste` parses it again with the same
// parser, so both see the same servers.
QVariantMap ConnectorsPageState::readPaste(const QString &text) const {
  const view::PasteStatus status = view::pasteStatus(text, parseMcpJson(text));
  return {{QStringLiteral("text"), status.text},
          {QStringLiteral("error"), status.error},
          {QStringLiteral("canAdd"), status.canAdd}};
}

void ConnectorsPageState::addFromPaste(const QString &text) {
  QList<McpServerConfig> recognised = parseMcpJson(text);
  // Leaving early matters: an empty change would still write the settings and reconnect every
  // server.
  if (recognised.isEmpty()) return;
  change([recognised = std::move(recognised)](QList<McpServerConfig> list) {
    list.append(recognised);
    return list;
  });
}

}  // namespace q7
