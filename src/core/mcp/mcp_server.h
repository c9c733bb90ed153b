#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/util/json.h"

namespace q7 {

struct McpToolOutcome {
  QString text;
  bool isError = false;
};

// A tool offered by the in-process server.
struct McpServerTool {
  QString name;
  QString description;
  Json inputSchema;
  // Runs the call with its arguments (always an object). It may throw: the
  // server turns that into a failed outcome. A handler that captures must
  // call a coroutine that takes what it needs by value, not be one.
  std::function<QCoro::Task<McpToolOutcome>(Json arguments)> handler;
  // Present only for tools the user must confirm: the reason to show, or none.
  std::function<std::optional<QString>(const Json &arguments)> approvalReason;
};

// A minimal MCP server for tools implemented in this program: it answers
// "initialize", "tools/list" and "tools/call".
class McpServer {
 public:
  // A later tool with an earlier tool's name takes that tool's place.
  explicit McpServer(QList<McpServerTool> tools);

  QString name() const { return QStringLiteral("zu"); }
  QString version() const { return QStringLiteral("1.0.0"); }
  const McpServerTool *toolByName(const QString &name) const;

  // The answer to one decoded message; none for a notification.
  QCoro::Task<std::optional<Json>> handle(Json message) const;

 private:
  std::shared_ptr<const QList<McpServerTool>> tools_;
};

}  // namespace q7
