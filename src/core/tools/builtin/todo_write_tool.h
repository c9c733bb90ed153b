#pragma once
// The run's checklist, written whole on every call; the prompt builder
// shows it to the model each turn.

#include "core/tools/q7_tool.h"

namespace q7 {

class TodoWriteTool final : public Q7Tool {
 public:
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

}  // namespace q7
