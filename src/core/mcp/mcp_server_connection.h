#pragma once

#include <QList>

#include <memory>

#include "core/mcp/mcp_client.h"
#include "core/mcp/mcp_server_config.h"

namespace q7 {

// One live MCP connection as the runtime keeps it: the client, the server
// it was made from and the tools that server listed when it connected.
struct McpServerConnection {
  std::shared_ptr<McpClient> client;
  McpServerConfig config;
  QList<McpToolInfo> tools;
};

}  // namespace q7
