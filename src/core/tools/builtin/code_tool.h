#pragma once
// The common ground of the tools that run things through the code runner:
// whether the runner can serve the call, and how its refusals read to the
// model.

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "core/code/code_runner.h"
#include "core/tools/q7_tool.h"

namespace q7 {

class CodeTool : public Q7Tool {
 public:
  explicit CodeTool(std::shared_ptr<CodeRunner> runner) : runner_(std::move(runner)) {}

  const std::shared_ptr<CodeRunner> &runner() const { return runner_; }

  // timeout_seconds as a duration; zero (the runner's default) below one
  // second. The runner caps what is too long.
  static std::chrono::milliseconds parseTimeout(const Json &arguments);

  // Not a coroutine itself: it hands the runner to a coroutine that owns
  // its copies.
  using RunnerBody = std::function<QCoro::Task<ToolResult>(std::shared_ptr<CodeRunner>)>;

 protected:

  // Runs body when the runner can take commands (forCommand) or code;
  // refusals of the runner become failed results, argument errors go on to
  // the registry.
  QCoro::Task<ToolResult> withRunner(RunnerBody body, bool forCommand) const;

 private:
  std::shared_ptr<CodeRunner> runner_;
};

}  // namespace q7
