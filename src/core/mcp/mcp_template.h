#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "core/mcp/mcp_server_config.h"
#include "core/platform/platform_profile.h"

namespace q7 {

// The xlsx-capable MCP server the "excel" template starts.
inline constexpr auto kExcelMcpPackage = "@negokaz/excel-mcp-server";

struct McpTemplateField {
  QString key;  // the placeholder's key: "{dir}" has the key "dir"
  QString label;
  QString example;       // a Windows path
  QString posixExample;  // the same on Linux and macOS

  // The field's hint as a user of this platform writes paths.
  QString exampleFor(const PlatformProfile &profile = PlatformProfile::current()) const;
};

// A ready-made server whose placeholders the user fills in.
struct McpTemplate {
  QString id;
  QString name;
  QString description;
  QStringList args;  // may hold placeholders such as "{dir}"
  QList<McpTemplateField> fields;

  // Every "{key}" replaced by the trimmed value for key; a key without a
  // value stays as written.
  QStringList buildArgs(const QMap<QString, QString> &values) const;
  McpServerConfig toServer(const QString &id, const QMap<QString, QString> &values,
                           const PlatformProfile &profile = PlatformProfile::current()) const;
};

// The nine templates, in the order they are offered.
const QList<McpTemplate> &mcpTemplates();

// The program that starts npm packages: "npx.cmd" on Windows, where npx is
// a batch file that cannot be started without its extension; "npx" here.
QString mcpTemplateCommand(const PlatformProfile &profile = PlatformProfile::current());

// command with ".cmd" added on Windows when it names one of npm's batch
// launchers (npx, npm, pnpm, yarn, in any case); unchanged elsewhere.
QString npmLauncherCommand(const QString &command, const PlatformProfile &profile = PlatformProfile::current());

}  // namespace q7
