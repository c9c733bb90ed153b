#pragma once
// One tool of a connected MCP server, offered to the model as an ordinary
// tool under the name the session gave it.
//
// `McpToolAdapter` offers one server tool under the session's name for it; it
// shares the connection's `McpClient` and asks the client's `approvalReasonFor`
// with the server's own tool name.

#include <memory>

#include "core/mcp/mcp_client.h"
#include "core/tools/q7_tool.h"

namespace q7 {

class McpToolAdapter final : public Q7Tool {
 public:
  // The client stays the connection's: a closed one makes every call fail.
  McpToolAdapter(std::shared_ptr<McpClient> client, QString serverName, McpToolInfo tool, QString registryName);

  QString name() const override { return registryName_; }
  QString description() const override;
  Json inputSchema() const override { return tool_.inputSchema; }
  std::optional<QString> approvalReason(const Json &arguments) const override;
  bool audited() const override { return true; }
  // Not once the connection has ended, whoever ended it.
  bool offered() const override { return client_ && !client_->isClosed() && !client_->isPeerClosed(); }
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  const QString &serverName() const { return serverName_; }
  const std::shared_ptr<McpClient> &client() const { return client_; }
  const McpToolInfo &tool() const { return tool_; }

 private:
  std::shared_ptr<McpClient> client_;
  QString serverName_;
  McpToolInfo tool_;
  QString registryName_;
};

}  // namespace q7
