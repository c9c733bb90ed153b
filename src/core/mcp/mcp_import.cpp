/*
 * Turns pasted JSON into server configurations in one pass: it finds the server map, then builds a
 * configuration for each entry whose command is not blank.
 */
#include "core/mcp/mcp_import.h"

#include "core/mcp/mcp_template.h"
#include "core/util/clock.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

QList<McpServerConfig> parseMcpJson(const QString &text, const PlatformProfile &profile) {
  QList<McpServerConfig> configs;
  const std::optional<Json> decoded = parseJson(trim(text));
  if (!decoded || !decoded->is_object()) return configs;
  const auto wrapped = decoded->find("mcpServers");
  // Without an "mcpServers" object the whole document is the map, so {"a": {"command": "npx"}}
  // gives one server named a.
  const Json &servers = wrapped != decoded->end() && wrapped->is_object() ? *wrapped : *decoded;
  const QString stamp = QString::number(Clock::instance().nowMicros(), 36);
  for (auto entry = servers.begin(); entry != servers.end(); ++entry) {
    const Json &value = entry.value();
    const std::optional<QString> command = stringMember(value, "command");
    if (!command || trim(*command).isEmpty()) continue;
    // Counts the configurations kept, not the entries read: if the first of three is skipped, the
    // other two still get ids ending in -0 and -1 under the same stamp.
    const qsizetype n = configs.size();
    McpServerConfig config;
    config.id = u"mcp-"_s + stamp + u"-"_s + QString::number(n);
    const QString name = trim(fromStd(entry.key()));
    config.name = name.isEmpty() ? u"服务器 "_s + QString::number(n + 1) : name;
    config.command = npmLauncherCommand(trim(*command), profile);
    if (const auto args = value.find("args"); args != value.end() && args->is_array())
      for (const Json &arg : *args)
        if (const std::optional<QString> text = jsonString(arg)) config.args.append(*text);
    config.enabled = true;
    configs.append(std::move(config));
  }
  return configs;
}

}  // namespace q7
