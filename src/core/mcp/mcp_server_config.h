#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/util/json.h"

namespace q7 {

// One configured MCP server ("connector"): a program with its arguments, a
// display name and an on/off switch. Stored as a JSON array of these under
// "settings.mcp_servers".
struct McpServerConfig {
  QString id;  // stable identity; never changes
  QString name;
  QString command;
  QStringList args;
  bool enabled = true;

  McpServerConfig copyWith(std::optional<QString> name = std::nullopt, std::optional<QString> command = std::nullopt,
                           std::optional<QStringList> args = std::nullopt,
                           std::optional<bool> enabled = std::nullopt) const;

  // Nothing when value is not an object with a non-blank "id" and "command".
  static std::optional<McpServerConfig> fromJson(const Json &value);
  Json toJson() const;

  static QString encodeList(const QList<McpServerConfig> &configs);
  // Never fails: what cannot be read is left out.
  static QList<McpServerConfig> decodeList(const QString &text);

  // The built-in video-draft server: never stored, never started (its
  // connection runs in process).
  static McpServerConfig builtinJianying();

  bool operator==(const McpServerConfig &) const = default;
};

}  // namespace q7
