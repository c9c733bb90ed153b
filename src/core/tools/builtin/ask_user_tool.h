#pragma once
// One question with two to four options, put to the person at the computer
// through the chat screen; the call waits for the answer.

#include "core/tools/q7_tool.h"

namespace q7 {

class AskUserTool final : public Q7Tool {
 public:
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

}  // namespace q7
