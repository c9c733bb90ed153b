#pragma once

#include <QList>
#include <QString>

#include "core/mcp/mcp_server_config.h"
#include "core/platform/platform_profile.h"

namespace q7 {

// Servers from a pasted JSON text in the "mcpServers" layout, or the bare
// server map. Never fails: what cannot be read is left out. Ids are
// "mcp-<now in base 36>-<n>".
QList<McpServerConfig> parseMcpJson(const QString &text, const PlatformProfile &profile = PlatformProfile::current());

}  // namespace q7
