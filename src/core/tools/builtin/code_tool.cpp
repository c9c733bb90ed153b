/*
 * Puts one guard around the work the code tools give the runner: it checks first that the runner
 * can serve the call, then runs the body and sorts what it throws.
 */
#include "core/tools/builtin/code_tool.h"

#include <exception>

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The runner and the body are parameters by value, so they live in the coroutine's frame until the
// body's task has finished, even if the tool is gone by then.
QCoro::Task<ToolResult> guarded(std::shared_ptr<CodeRunner> runner, CodeTool::RunnerBody body, bool forCommand) {
  const bool usable = forCommand ? runner->supportsCommands() : runner->canRunCode();
  if (!usable) {
    const std::optional<QString> reason = runner->unavailableReason();
    co_return ToolResult::failure(reason.value_or(u"这台设备上跑不了"_s + (forCommand ? u"命令行"_s : u"代码"_s) +
                                                  u"，如实告诉用户这件事做不到，别换个方式硬试。"_s));
  }
  try {
    QCoro::Task<ToolResult> running = body(runner);
    ToolResult result = co_await running;
    co_return result;
  } catch (const CodeException &refused) {
    co_return ToolResult::failure(refused.message());
  } catch (const ToolInputException &) {
    // This has to stand before the catch-all, which would otherwise turn an argument error into a
    // failed result.
    throw;
  } catch (...) {
    co_return ToolResult::failure(u"跑的时候出错了："_s + exceptionClause(std::current_exception()));
  }
}

}  // namespace

std::chrono::milliseconds CodeTool::parseTimeout(const Json &arguments) {
  // 90 gives 90 seconds, 0 or -5 gives zero, and 200000 is held at 86400.
  const qint64 seconds = optionalInt(arguments, "timeout_seconds", 0);
  if (seconds < 1) return std::chrono::milliseconds::zero();
  // Anything beyond a day is capped by the runner anyway; keep the product
  // in range.
  return std::chrono::seconds(std::min<qint64>(seconds, 86'400));
}

QCoro::Task<ToolResult> CodeTool::withRunner(RunnerBody body, bool forCommand) const {
  return guarded(runner_, std::move(body), forCommand);
}

}  // namespace q7
