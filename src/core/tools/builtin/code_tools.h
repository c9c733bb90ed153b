#pragma once
// The tools that run things on the computer through the code runner:
// command lines in the foreground or the background, scripts, and the
// read-out and stop of background commands.

#include <QList>
#include <QString>

#include <memory>

#include "core/tools/builtin/code_tool.h"

namespace q7 {

class RunCommandTool final : public CodeTool {
 public:
  using CodeTool::CodeTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  std::optional<QString> approvalReason(const Json &arguments) const override;
  QCoro::Task<std::optional<QString>> judgedApprovalReason(Json arguments) const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class RunCodeTool final : public CodeTool {
 public:
  using CodeTool::CodeTool;
  QString name() const override;
  // Both read the runner as it is now.
  QString description() const override;
  Json inputSchema() const override;
  std::optional<QString> approvalReason(const Json &arguments) const override;
  QCoro::Task<std::optional<QString>> judgedApprovalReason(Json arguments) const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class TaskOutputTool final : public CodeTool {
 public:
  using CodeTool::CodeTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class TaskStopTool final : public CodeTool {
 public:
  using CodeTool::CodeTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

// run_code's texts for a runner whose scripts reach the file system (a
// local interpreter) or not (a sandboxed engine).
QString runCodeDescription(bool reachesFileSystem);
Json runCodeSchema(const QList<CodeLanguage> &available, bool reachesFileSystem);

// The tools the runner serves now, in the order run_command, run_code,
// task_output, task_stop.
QList<std::shared_ptr<Q7Tool>> codeTools(const std::shared_ptr<CodeRunner> &runner);

}  // namespace q7
