#pragma once
// The system clipboard for the model: read what the user copied, and put a
// text there once the user agreed. Both reach the clipboard through the
// context, which has none in a sub-agent or where the system offers none.

#include "core/tools/q7_tool.h"

namespace q7 {

class ClipboardReadTool final : public Q7Tool {
 public:
  QString name() const override;
  QString description() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  static constexpr qsizetype kTextLimit = 20'000;
};

class ClipboardWriteTool final : public Q7Tool {
 public:
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QString approvalText(const Json &arguments) const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  static constexpr qsizetype kShownLimit = 200;
};

}  // namespace q7
