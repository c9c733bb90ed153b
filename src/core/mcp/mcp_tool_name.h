#pragma once

#include <QString>

#include <functional>

namespace q7 {

// Chat services refuse function names longer than this.
inline constexpr qsizetype kMaxToolNameLength = 64;

// The assistant's name for a server's tool: "mcp_" + cleaned server name +
// "_" + cleaned tool name, keeping its last 64 characters.
QString mcpToolNameFor(const QString &serverName, const QString &toolName);

// name, or on a clash name + "_2", "_3"… while taken says the name is in use;
// the front is cut so a suffixed name stays within 64 characters too.
QString uniqueToolName(const QString &name, const std::function<bool(const QString &)> &taken);

}  // namespace q7
