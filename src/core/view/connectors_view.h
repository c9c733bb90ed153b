#pragma once
// What the connectors page decides: each configured server's status from
// the runtime's last connection attempt, the summary, the add sheet's
// preview and paste status, and the edit dialog's answer.

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>

#include "core/mcp/mcp_server_config.h"
#include "core/mcp/mcp_server_connection.h"
#include "core/mcp/mcp_template.h"

namespace q7::view {

// waiting: switched on, not connected and no attempt under way (servers are
// connected before a chat's first run, or when the list is reconnected).
enum class ConnectorStatus { connected, failed, connecting, waiting, off };

struct ConnectorRow {
  McpServerConfig config;
  bool connected = false;
  int toolCount = 0;                 // over every connection of the row's id
  std::optional<QString> error;      // recorded for the row's name
  ConnectorStatus status = ConnectorStatus::off;
  QString statusText;
  QString commandLine;
};

// One row per configured server, in list order. Errors are kept by server
// name, so two servers of one name share one. `attempting`: the ids whose
// own attempt runs now; `aboutToConnect`: a reconnection of every server is
// asked for and has not begun.
QList<ConnectorRow> connectorRows(const QList<McpServerConfig> &configs, const QList<McpServerConnection> &connections,
                                  const QHash<QString, QString> &errors, const QSet<QString> &attempting,
                                  bool aboutToConnect = false);
// Servers switched off are left out of both counts, a switched-off one still
// connected until the reconnection drops it too.
QString connectorsSummary(const QList<ConnectorRow> &rows);
int switchedOnCount(const QList<McpServerConfig> &configs);
// How many of the switched-on servers are connected: the one count every
// screen gives (the built-in server has its own card and is not one).
int connectedServerCount(const QList<McpServerConfig> &configs, const QList<McpServerConnection> &connections);
// The command and the arguments joined by single blanks.
QString connectorCommandLine(const QString &command, const QStringList &args);
// The tools of the first connection of that id.
QList<McpToolInfo> connectorTools(const QString &id, const QList<McpServerConnection> &connections);

// "mcp-" and the time in microseconds in base 36.
QString newConnectorId(qint64 nowMicros);
// What the template will start, placeholders still unfilled shown as typed.
QString templatePreview(const McpTemplate &tpl, const QMap<QString, QString> &values,
                        const PlatformProfile &profile = PlatformProfile::current());
// Every field holds something besides blanks.
bool templateReady(const McpTemplate &tpl, const QMap<QString, QString> &values);

struct PasteStatus {
  QString text;     // empty for a blank paste
  bool error = false;
  bool canAdd = false;
};
PasteStatus pasteStatus(const QString &text, const QList<McpServerConfig> &recognised);

// The edited copy of config, or nothing while the command is blank. An
// emptied name keeps the old one; arguments are the non-blank lines.
std::optional<McpServerConfig> editConnector(const McpServerConfig &config, const QString &name, const QString &command,
                                             const QString &argsText);

QList<McpServerConfig> withConnectorEnabled(QList<McpServerConfig> list, const QString &id, bool enabled);
QList<McpServerConfig> replaceConnector(QList<McpServerConfig> list, const McpServerConfig &config);
QList<McpServerConfig> withoutConnector(QList<McpServerConfig> list, const QString &id);

}  // namespace q7::view
