#pragma once
// Long-term memory for the model: keep one fact at a time, and look the
// details up later (the prompt carries only an index).
//
// `memory_save`, `memory_search` (`core/tools/builtin/memory_tools`),
// `skill_list`, `skill_read` (`skill_tools`), `todo_write` (`todo_write_tool`),
// `reminder_create`, `reminder_list` (`reminder_tools`) reach their services
// through the `ToolContext` and hold nothing; the runtime makes them directly.
// A context without the store answers a failed result rather than failing the
// call.
//
// The store decides every memory rule (`saveSmart`, the tracked `search`); the
// tools only read arguments and word the outcome. Importance and the search
// limit are clamped as 64-bit numbers before they are narrowed.

#include "core/tools/q7_tool.h"

namespace q7 {

class MemorySaveTool final : public Q7Tool {
 public:
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  static constexpr int kMaxTags = 6;
};

// Not read-only: a search counts the use of what it returns.
class MemorySearchTool final : public Q7Tool {
 public:
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  static constexpr int kDefaultLimit = 8;
  static constexpr int kMaxLimit = 30;
};

}  // namespace q7
