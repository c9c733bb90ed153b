#pragma once
// Long-term memory for the model: keep one fact at a time, and look the
// details up later (the prompt carries only an index).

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
