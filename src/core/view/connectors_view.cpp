/*
 * Derives what the connectors page shows and edits from plain lists, keeping no state of its own.
 * connectorRows joins the configured servers with the live connections by id and with the errors
 * by name, and connectorsSummary counts from those rows. The editing functions take their list by
 * value and return the changed copy, so the caller's list changes only when the caller stores the
 * result.
 */
#include "core/view/connectors_view.h"

#include "core/util/text.h"

namespace q7::view {

// Nothing is quoted, so an argument with a blank inside reads like two. The result is text to
// show, not to split again.
QString connectorCommandLine(const QString &command, const QStringList &args) {
  QStringList parts{command};
  parts.append(args);
  return parts.join(u' ');
}

QList<ConnectorRow> connectorRows(const QList<McpServerConfig> &configs, const QList<McpServerConnection> &connections,
                                  const QHash<QString, QString> &errors, const QSet<QString> &attempting,
                                  bool aboutToConnect) {
  QList<ConnectorRow> rows;
  rows.reserve(configs.size());
  for (const McpServerConfig &config : configs) {
    ConnectorRow row;
    row.config = config;
    for (const McpServerConnection &connection : connections) {
      // The loop goes on after a match, since one id may have several connections: tool lists of 3
      // and 2 give a toolCount of 5.
      if (connection.config.id != config.id) continue;
      row.connected = true;
      row.toolCount += static_cast<int>(connection.tools.size());
    }
    // Filled in before the status is chosen and whatever it turns out to be, so a connected or
    // switched-off row can carry an error too.
    if (auto it = errors.constFind(config.name); it != errors.constEnd()) row.error = *it;
    // A server still connected after it was switched off is connected until
    // the reconnection drops it.
    if (row.connected) {
      row.status = ConnectorStatus::connected;
      row.statusText = QStringLiteral("已连上");
      if (row.toolCount > 0) row.statusText += QStringLiteral(" · %1 个工具").arg(row.toolCount);
    } else if (!config.enabled) {
      // Tested before the error, so a switched-off server shows as off even with a failure
      // recorded for its name.
      row.status = ConnectorStatus::off;
      row.statusText = QStringLiteral("已关掉");
    } else if (row.error) {
      row.status = ConnectorStatus::failed;
      row.statusText = QStringLiteral("没连上");
    } else if (attempting.contains(config.id) || aboutToConnect) {
      // Tested after the error, so a server being tried again reads as failed for as long as its
      // old error is still recorded.
      row.status = ConnectorStatus::connecting;
      row.statusText = QStringLiteral("正在连接");
    } else {
      row.status = ConnectorStatus::waiting;
      row.statusText = QStringLiteral("还没连，开始对话时才连");
    }
    row.commandLine = connectorCommandLine(config.command, config.args);
    rows.append(std::move(row));
  }
  return rows;
}

QString connectorsSummary(const QList<ConnectorRow> &rows) {
  if (rows.isEmpty()) {
    return QStringLiteral(
        "还没有连接器。MCP 服务器会把它的工具直接交给 Q7，像读文件、查数据库这种活就不用再自己写。");
  }
  qsizetype on = 0;
  qsizetype connected = 0;
  for (const ConnectorRow &row : rows) {
    if (!row.config.enabled) continue;
    ++on;
    if (row.connected) ++connected;
  }
  // rows is not empty here, so zero means that all are switched off, and the line below never
  // reads 0 / 0.
  if (on == 0) return QStringLiteral("%1 台都关掉了").arg(rows.size());
  // Three servers, one off and one of the other two connected, give 1 / 2.
  return QStringLiteral("已连上 %1 / %2 台").arg(connected).arg(on);
}

int switchedOnCount(const QList<McpServerConfig> &configs) {
  return static_cast<int>(
      std::count_if(configs.begin(), configs.end(), [](const McpServerConfig &config) { return config.enabled; }));
}

int connectedServerCount(const QList<McpServerConfig> &configs, const QList<McpServerConnection> &connections) {
  int count = 0;
  // Walks the configs rather than the connections: two connections of one id count once, and a
  // connection whose id is not configured does not count.
  for (const McpServerConfig &config : configs) {
    if (!config.enabled) continue;
    const bool connected = std::any_of(connections.begin(), connections.end(), [&config](const McpServerConnection &c) {
      return c.config.id == config.id;
    });
    if (connected) ++count;
  }
  return count;
}

QList<McpToolInfo> connectorTools(const QString &id, const QList<McpServerConnection> &connections) {
  for (const McpServerConnection &connection : connections) {
    if (connection.config.id == id) return connection.tools;
  }
  return {};
}

// For example, 46655 gives mcp-zzz. The id rests on the time alone, so two calls with the same
// value give the same id.
QString newConnectorId(qint64 nowMicros) { return QStringLiteral("mcp-") + QString::number(nowMicros, 36); }

QString templatePreview(const McpTemplate &tpl, const QMap<QString, QString> &values, const PlatformProfile &profile) {
  return connectorCommandLine(mcpTemplateCommand(profile), tpl.buildArgs(values));
}

bool templateReady(const McpTemplate &tpl, const QMap<QString, QString> &values) {
  for (const McpTemplateField &field : tpl.fields) {
    // value() gives an empty string for a key not filled in yet, so a missing entry counts as
    // blank. A template without fields is ready at once.
    if (trim(values.value(field.key)).isEmpty()) return false;
  }
  return true;
}

PasteStatus pasteStatus(const QString &text, const QList<McpServerConfig> &recognised) {
  // The defaults: no text, no error and nothing to add, so an empty box does not complain.
  if (trim(text).isEmpty()) return {};
  if (recognised.isEmpty()) return {QStringLiteral("没认出可用的服务器。要每条都有 command。"), true, false};
  QStringList names;
  for (const McpServerConfig &config : recognised) names.append(config.name);
  return {QStringLiteral("认出了 %1 台：").arg(recognised.size()) + names.join(QStringLiteral("、")), false, true};
}

std::optional<McpServerConfig> editConnector(const McpServerConfig &config, const QString &name, const QString &command,
                                             const QString &argsText) {
  const QString cmd = trim(command);
  if (cmd.isEmpty()) return std::nullopt;
  const QString trimmedName = trim(name);
  QStringList args;
  // One argument per line: blanks within a line stay part of that argument, while those at its
  // ends are trimmed away.
  for (const QString &line : argsText.split(u'\n')) {
    const QString arg = trim(line);
    if (!arg.isEmpty()) args.append(arg);
  }
  return config.copyWith(trimmedName.isEmpty() ? config.name : trimmedName, cmd, args);
}

QList<McpServerConfig> withConnectorEnabled(QList<McpServerConfig> list, const QString &id, bool enabled) {
  for (McpServerConfig &config : list) {
    // Only the switch gets a value; name, command and arguments are passed as nullopt.
    if (config.id == id) config = config.copyWith(std::nullopt, std::nullopt, std::nullopt, enabled);
  }
  return list;
}

QList<McpServerConfig> replaceConnector(QList<McpServerConfig> list, const McpServerConfig &edited) {
  // Replaces in place, so the order holds. If no config has that id the list comes back unchanged,
  // and the edited one is not added.
  for (McpServerConfig &config : list) {
    if (config.id == edited.id) config = edited;
  }
  return list;
}

QList<McpServerConfig> withoutConnector(QList<McpServerConfig> list, const QString &id) {
  // Drops every config with that id; an unknown id changes nothing.
  list.removeIf([&](const McpServerConfig &config) { return config.id == id; });
  return list;
}

}  // namespace q7::view
