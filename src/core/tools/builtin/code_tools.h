#pragma once
// The tools that run things on the computer through the code runner:
// command lines in the foreground or the background, scripts, and the
// read-out and stop of background commands.
//
// `run_command`, `run_code`, `task_output` and `task_stop`
// (`core/tools/builtin/code_tools`) share `CodeTool`: `withRunner` checks that
// the runner can serve the call (`supportsCommands` for commands and background
// commands, `canRunCode` for code) before the body runs, turns a
// `CodeException` into a failed result with its sentence and any other error
// into "跑的时候出错了：…", and lets `ToolInputException` reach the registry.
// `parseTimeout` gives zero (the runner's default) below one second; the runner
// caps the rest.
//
// `codeTools(runner)` reads the runner when called; `run_code`'s schema is
// built anew on every read from `availableLanguages`. Its description and
// schema depend on `CodeRunner::reachesFileSystem()` (true for
// `ProcessCodeRunner`): pure functions `runCodeDescription` and
// `runCodeSchema`, so the sandboxed variant is tested as text.
//
// The tools hold no state; the approval reason is the danger judge's
// (`judgeCommand`, `judgeScript`), asked by the registry.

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
  std::optional<QString> riskReason(const Json &arguments) const override;
  QCoro::Task<std::optional<QString>> judgedRiskReason(Json arguments) const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class RunCodeTool final : public CodeTool {
 public:
  using CodeTool::CodeTool;
  QString name() const override;
  // Both read the runner as it is now.
  QString description() const override;
  Json inputSchema() const override;
  std::optional<QString> riskReason(const Json &arguments) const override;
  QCoro::Task<std::optional<QString>> judgedRiskReason(Json arguments) const override;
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
