#pragma once

#include <QStringList>

#include <chrono>
#include <optional>

#include "core/models/tool_call.h"
#include "core/tools/tool_invocation.h"
#include "core/tools/tool_result.h"

namespace q7 {

// One tool call as the chat shows it: made when the call starts, completed
// in place when it finishes.
struct ToolTrace {
  ToolCall call;
  std::optional<ToolResult> result;                 // none while the call runs
  std::optional<std::chrono::microseconds> elapsed;  // none while the call runs
  QStringList hookNotes;
  // The file the call names as its tool resolved it when the call started;
  // none for a call read back from the store or one naming no file.
  std::optional<QString> path;

  explicit ToolTrace(ToolCall startedCall) : call(std::move(startedCall)) {}

  bool finished() const { return result.has_value(); }

  void finish(const ToolInvocation &invocation) {
    result = invocation.result;
    elapsed = invocation.elapsed;
    hookNotes = invocation.hookNotes;
  }
};

}  // namespace q7
