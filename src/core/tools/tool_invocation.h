#pragma once
// `ToolInvocation` and `ToolResult` (`core/tools/`) and `UsageChunk`
// (`core/llm/`) are small record headers so events can carry them without
// pulling in the registry or the model client.

#include <QString>
#include <QStringList>

#include <chrono>

#include "core/models/tool_call.h"
#include "core/tools/tool_result.h"

namespace q7 {

// One carried-out tool call: what was asked, what came back, how long it
// took (approval and hooks included) and what the after-tool hooks noted.
struct ToolInvocation {
  ToolCall call;
  ToolResult result;
  std::chrono::microseconds elapsed{0};
  QStringList hookNotes;

  friend bool operator==(const ToolInvocation &, const ToolInvocation &) = default;
};

}  // namespace q7
