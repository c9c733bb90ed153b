/*
 * Holds the tools in registration order and carries out calls to them. invoke runs a call from
 * look-up to audit, with execute, askApproval and writeAudit as its guarded steps: each catches
 * what the code it calls throws and turns it into a failed result, a denial or a log line. These
 * helpers receive shared pointers and values instead of the registry, so a waiting call does not
 * depend on the entries staying as they were. The context supplies the approval callback and hook
 * runner and holds the retry count and abort reason.
 */
#include "core/tools/tool_registry.h"

#include <algorithm>

#include "core/util/async_timeout.h"
#include "core/util/clock.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

ToolResult failure(QString content) { return ToolResult{false, std::move(content), std::nullopt, {}}; }

// Holds the tool and the context for the whole call, so a call that outlives
// its time-out (and perhaps the session) still has what it touches.
QCoro::Task<ToolResult> callTool(std::shared_ptr<Q7Tool> tool, Json arguments, std::shared_ptr<ToolContext> context) {
  ToolResult result = co_await tool->call(std::move(arguments), context);
  co_return result;
}

// Runs the body once under the time limit; a retry comes through here again with a fresh limit.
// The message gives whole seconds, so 30000 ms reads as 30.
QCoro::Task<ToolResult> execute(std::shared_ptr<Q7Tool> tool, Json arguments, std::shared_ptr<ToolContext> context,
                                std::chrono::milliseconds timeout, Clock *clock) {
  try {
    QCoro::Task<ToolResult> calling = callTool(std::move(tool), std::move(arguments), std::move(context));
    Timed<ToolResult> timed = co_await withTimeout(std::move(calling), timeout.count(), clock);
    if (timed.timedOut) co_return failure(u"超时了（%1 秒没返回）"_s.arg(timeout.count() / 1000));
    co_return std::move(*timed.value);
  } catch (const ToolInputException &e) {
    co_return failure(u"参数错误："_s + e.message());
  } catch (...) {
    co_return failure(u"没做成："_s + exceptionClause(std::current_exception()));
  }
}

// An unattended approval is recorded as such even when it was also automatic. Every
// ApprovalOutcome needs a case here, because invoke takes the value straight out of the optional.
std::optional<CodeDecision> auditDecisionFor(const ToolApprovalDecision &decision) {
  switch (decision.outcome) {
    case ApprovalOutcome::approved:
      return decision.unattended ? CodeDecision::unattendedRan
                                 : (decision.autoApproved ? CodeDecision::autoRan : CodeDecision::ran);
    case ApprovalOutcome::denied:
      return CodeDecision::denied;
    case ApprovalOutcome::timedOut:
      return CodeDecision::timedOut;
    case ApprovalOutcome::unavailable:
      return CodeDecision::unavailable;
  }
  return std::nullopt;
}

bool didRun(CodeDecision decision) {
  return decision == CodeDecision::ran || decision == CodeDecision::autoRan || decision == CodeDecision::unattendedRan;
}

// A missing or throwing callback counts as a denial, so a tool that needs approval cannot run
// because the question failed.
QCoro::Task<ToolApprovalDecision> askApproval(std::shared_ptr<ToolContext> context, ToolApprovalRequest request) {
  const ToolApprovalDecision broken{ApprovalOutcome::denied, u"确认的时候出了点问题"_s, false, false};
  if (!context->askApproval()) {
    context->log(u"审批回调出错，按拒绝处理：没有审批回调"_s);
    co_return broken;
  }
  try {
    ToolApprovalDecision decision = co_await context->askApproval()(std::move(request));
    co_return decision;
  } catch (...) {
    context->log(u"审批回调出错，按拒绝处理："_s + describeException(std::current_exception()));
    co_return broken;
  }
}

// An audit failure ends in the context's log and leaves the call's result untouched.
QCoro::Task<> writeAudit(std::shared_ptr<CodeAuditLog> log, std::shared_ptr<ToolContext> context, ToolCall call,
                         std::optional<QString> path, CodeDecision decision, std::optional<ToolResult> result,
                         std::chrono::microseconds elapsed, Clock *clock) {
  try {
    CodeAuditEntry entry;
    entry.time = clock->nowLocal();
    entry.tool = call.name;
    entry.decision = decision;
    entry.detail = path ? squish(*path) : toolDetailOrJson(call.arguments);
    if (auto wd = call.arguments.find("working_directory"); wd != call.arguments.end()) {
      if (wd->is_string()) entry.workingDirectory = fromStd(wd->get<std::string>());
      else if (!wd->is_null()) throw ArgumentError(u"working_directory 不是文本"_s);
    }
    // A call that was refused has no outcome, so ok and the exit code are filled in only for the
    // decisions that let the tool run.
    if (didRun(decision) && result) {
      entry.ok = result->ok;
      entry.exitCode = result->exitCode();
    }
    entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    co_await log->record(std::move(entry));
  } catch (...) {
    context->log(u"审计日志写不进去（不影响这次调用）："_s + describeException(std::current_exception()));
  }
}

}  // namespace

// invoke lets a hook re-run these without its allowRetry setting. A tool that changes something
// does not belong here, since a retry would repeat the change.
const QStringList &ToolRegistry::alwaysRetryable() {
  static const QStringList names{
      u"read_file"_s,   u"list_dir"_s,    u"grep"_s,       u"glob"_s,          u"read_pdf"_s,  u"screen_snapshot"_s,
      u"screen_shot"_s, u"screen_find_element"_s, u"screen_ocr"_s, u"window_list"_s, u"task_output"_s,
      u"memory_search"_s, u"skill_read"_s, u"skill_list"_s, u"get_time"_s, u"http_fetch"_s};
  return names;
}

Clock &ToolRegistry::clock() const { return clock_ != nullptr ? *clock_ : Clock::instance(); }

// Replacing in place keeps names unique, so a look-up has at most one match. A tool registered
// with 5000 ms and registered again without a time-out keeps the 5000.
void ToolRegistry::registerTool(std::shared_ptr<Q7Tool> tool, std::optional<std::chrono::milliseconds> timeout) {
  const QString name = tool->name();
  for (Entry &entry : entries_) {
    if (entry.tool->name() == name) {
      entry.tool = std::move(tool);
      if (timeout) entry.timeout = timeout;
      return;
    }
  }
  entries_.append(Entry{std::move(tool), timeout});
}

// The stored time-out goes with the entry, so registering the name again starts from the default.
// A call already under way holds its own pointer to the tool and carries on.
bool ToolRegistry::unregisterTool(const QString &name) {
  return entries_.removeIf([&](const Entry &entry) { return entry.tool->name() == name; }) > 0;
}

std::shared_ptr<Q7Tool> ToolRegistry::byName(const QString &name) const {
  for (const Entry &entry : entries_)
    if (entry.tool->name() == name) return entry.tool;
  return nullptr;
}

// Sorts a copy, leaving entries_ in registration order. The specs built from it therefore come in
// the same order however the tools were registered.
QList<std::shared_ptr<Q7Tool>> ToolRegistry::all() const {
  QList<std::shared_ptr<Q7Tool>> tools;
  for (const Entry &entry : entries_) tools.append(entry.tool);
  std::stable_sort(tools.begin(), tools.end(), [](const auto &a, const auto &b) { return codeUnitLess(a->name(), b->name()); });
  return tools;
}

QList<ToolSpec> ToolRegistry::specs() const {
  QList<ToolSpec> specs;
  for (const auto &tool : all())
    if (tool->offered()) specs.append(tool->spec());
  return specs;
}

QStringList ToolRegistry::names() const {
  QStringList names;
  for (const Entry &entry : entries_) names.append(entry.tool->name());
  return names;
}

std::optional<std::chrono::milliseconds> ToolRegistry::timeoutFor(const QString &name) const {
  for (const Entry &entry : entries_)
    if (entry.tool->name() == name) return entry.timeout;
  return std::nullopt;
}

std::optional<QString> ToolRegistry::resolvedPath(const ToolCall &call) const {
  const std::shared_ptr<Q7Tool> tool = byName(call.name);
  if (!tool) return std::nullopt;
  return tool->resolvedPath(call.arguments);
}

QCoro::Task<ToolInvocation> ToolRegistry::invoke(ToolCall call, std::shared_ptr<ToolContext> context) {
  Clock *clk = &clock();
  const qint64 startMicros = clk->nowMicros();
  auto elapsed = [clk, startMicros] { return std::chrono::microseconds(clk->nowMicros() - startMicros); };
  // Everything the rest needs, taken now: the registry may change or go
  // while this call waits.
  std::shared_ptr<Q7Tool> tool;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  for (const Entry &entry : entries_) {
    if (entry.tool->name() == call.name) {
      tool = entry.tool;
      timeout = entry.timeout.value_or(kDefaultTimeout);
    }
  }
  // Copied for the same reason as the tool. Past the first co_await only locals and static members
  // are used, and a new step there should keep to that.
  const auto cap = resultCap;
  const auto audit = auditLog;

  // The reply lists the registered names so that the model can pick a real one. Nothing ran, so no
  // hook or audit follows.
  if (!tool) {
    co_return ToolInvocation{call,
                             failure(u"没有叫 `"_s + call.name + u"` 的工具。可用的是："_s + names().join(u"、"_s)),
                             std::chrono::microseconds(0),
                             {}};
  }
  // Arguments that arrived under the raw key were not usable JSON, so they stop here, before
  // approval, the tool or the audit sees them.
  if (const auto raw = call.arguments.find(ToolCall::kRawKey); raw != call.arguments.end()) {
    const QString what = *raw == ToolCall::kTooDeep ? u"参数"_s + jsonDepthReason() + u"，不收。"_s
                                                    : u"参数不是合法 JSON。"_s;
    co_return ToolInvocation{call, failure(what + u"请重新按 schema 生成 `"_s + call.name + u"` 的参数。"_s),
                             std::chrono::microseconds(0), {}};
  }

  // The file as the tool will act on it, for every record of this call.
  const std::optional<QString> path = tool->resolvedPath(call.arguments);
  // Stands as it is when the tool gives no reason to ask; otherwise the approval's outcome
  // overwrites it.
  CodeDecision decision = CodeDecision::ran;
  QCoro::Task<std::optional<QString>> judging = tool->judgedApprovalReason(call.arguments);
  if (std::optional<QString> reason = co_await judging) {
    ToolApprovalRequest request{call.name, call.arguments, *reason, path, call.id};
    QCoro::Task<ToolApprovalDecision> asking = askApproval(context, std::move(request));
    ToolApprovalDecision approval = co_await asking;
    decision = *auditDecisionFor(approval);
    if (!approval.isApproved()) {
      // A refusal skips the hooks and the cap, but an audited tool still gets its entry, with no
      // result and with the time spent waiting for the answer.
      ToolInvocation refused{call, failure(approvalRefusalText(approval)), elapsed(), {}};
      if (audit && tool->audited()) co_await writeAudit(audit, context, call, path, decision, std::nullopt, refused.elapsed, clk);
      co_return refused;
    }
  }

  // A question the tool asks names this call, as an approval does.
  const std::shared_ptr<ToolContext> callContext = context->forCall(call.id);
  ToolResult result = co_await execute(tool, call.arguments, callContext, timeout, clk);

  QStringList notes;
  int attempt = 1;
  // Goes round at most twice. Only a granted retry continues the loop, and it needs attempt 1 and
  // sets attempt to 2, so a second retry request falls through to the final break.
  while (context->hookRunner()) {
    // The hook reads the text as the model would, failure prefix included. The duration counts
    // from the start of invoke, so it covers approval and, on attempt 2, the first run and its
    // hook.
    AfterToolEvent event{call.name, call.id, result.ok, call.arguments, result.toModelText(),
                         std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count(), attempt};
    ToolHookOutcome outcome;
    try {
      outcome = co_await context->hookRunner()->afterTool(std::move(event));
    } catch (...) {
      context->log(u"afterTool 钩子运行器崩了："_s + describeException(std::current_exception()));
      // A crashed runner leaves the tool's own result standing.
      break;
    }
    for (const HookNotice &notice : outcome.notices) context->onHookNotice(notice);
    for (const QString &note : outcome.notes) {
      notes.append(note);
      context->log(u"afterTool: "_s + note);
    }
    // Checked before the action, so a failed outcome wins whatever action it carries.
    if (outcome.failed) {
      result = failure(outcome.failureMessage.value_or(u"工具钩子判定这次调用失败。"_s));
      break;
    }
    if (outcome.action == ToolHookAction::replace) {
      // The prefix in the hook's text decides success: text that starts with it becomes a failure,
      // and other text turns even a failed call into a success. The tool's data is carried over,
      // so the audit still finds the real exit code.
      ToolResult replaced = ToolResult::fromModelText(outcome.content);
      replaced.data = result.data;
      replaced.images = result.images;
      result = std::move(replaced);
      break;
    }
    if (outcome.action == ToolHookAction::fail) {
      result = failure(outcome.reason.value_or(u"工具钩子判定这次调用失败。"_s));
      break;
    }
    if (outcome.action == ToolHookAction::abort) {
      // The reason is left on the shared context as well as in the result, because the result
      // alone would look like an ordinary failure.
      context->hookAbort = outcome.reason.value_or(u"工具钩子中止了这一轮。"_s);
      result = failure(u"这一轮被工具钩子中止："_s + outcome.reason.value_or(u"没有给原因"_s));
      break;
    }
    if (outcome.action == ToolHookAction::retry) {
      const bool allowed = alwaysRetryable().contains(call.name) || outcome.allowRetry;
      // hookRetries lives on the context, so calls that share one draw on the same budget of
      // kMaxRetriesPerRun. Nothing is awaited between this test and the increment, so two calls on
      // the event loop cannot both take the last retry.
      if (outcome.maxRetries >= 1 && attempt == 1 && context->hookRetries < kMaxRetriesPerRun && allowed) {
        context->hookRetries += 1;
        attempt = 2;
        result = co_await execute(tool, call.arguments, callContext, timeout, clk);
        continue;
      }
    }
    break;  // keep, or a retry that is not granted
  }

  // Capping comes after the hooks, so they see the full text and a replacement is cut too.
  if (cap) result = result.limitedTo(*cap);
  // Time is taken before the audit is written, so the entry and the returned record agree.
  ToolInvocation invocation{call, result, elapsed(), notes};
  if (audit && tool->audited()) co_await writeAudit(audit, context, call, path, decision, result, invocation.elapsed, clk);
  co_return invocation;
}

}  // namespace q7
