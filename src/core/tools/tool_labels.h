#pragma once

#include <QString>

namespace q7 {

// The short Chinese label of a built-in tool's wire name, as the trace
// tiles, the approval dialog and the unattended report name tools; any
// other name (MCP tools among them) comes back unchanged, with no trimming
// or case folding.
QString labelFor(const QString &toolName);

}  // namespace q7
