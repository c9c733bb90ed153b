#pragma once
// One tool of a connected MCP server, offered to the model as an ordinary
// tool under the name the session gave it.
//
// `McpToolAdapter` offers one server tool under the session's name for it; it
// shares the connection's `McpClient`; whether a call asks is the catalogue's
// `kMcpApproval`, the client's `approvalReasonFor` (asked with the server's
// own tool name) the rule.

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
  ToolApproval approval() const override { return ToolCatalogue::kMcpApproval; }
  bool audited() const override { return true; }
  // Not once the connection has ended, whoever ended it.
  bool offered() const override { return client_ && !client_->isClosed() && !client_->isPeerClosed(); }
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  const QString &serverName() const { return serverName_; }
  const std::shared_ptr<McpClient> &client() const { return client_; }
  const McpToolInfo &tool() const { return tool_; }

 protected:
  // The server's install says which calls ask and why.
  std::optional<QString> riskReason(const Json &arguments) const override;

 private:
  std::shared_ptr<McpClient> client_;
  QString serverName_;
  McpToolInfo tool_;
  QString registryName_;
};

}  // namespace q7
