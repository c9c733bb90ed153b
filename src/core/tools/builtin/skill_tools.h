#pragma once
// The skills in force (a project's over the user's) and the full manual of
// one of them.

#include "core/tools/q7_tool.h"

namespace q7 {

class SkillListTool final : public Q7Tool {
 public:
  QString name() const override;
  QString description() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class SkillReadTool final : public Q7Tool {
 public:
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

}  // namespace q7
