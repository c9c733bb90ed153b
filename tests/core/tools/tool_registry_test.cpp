/*
 * Drives ToolRegistry::invoke through its whole path: lookup, argument check, approval, the tool
 * with its time-out, the hooks with their retries, the result cap and the audit log. FakeTool,
 * ScriptedHooks and MemoryAudit stand at the ends and record what reaches them, and Fixture wires
 * them to one context. Time comes from a ManualClock, so a test of a 30-second time-out takes no
 * real time. Most tests set fields on the fake parts, invoke once, then check the result and the
 * records.
 */
#include "core/tools/tool_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/util/clock.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

// A tool whose behaviour each test sets.
class FakeTool : public Q7Tool {
 public:
  // The clock is a plain pointer and is used again when a sleep ends, so it must outlive calls
  // that are still asleep.
  FakeTool(QString name, Clock *clock) : name_(std::move(name)), clock_(clock) {}

  QString name() const override { return name_; }
  QString description() const override { return u"fake "_s + name_; }
  bool readOnly() const override { return readOnly_; }
  bool audited() const override { return audited_; }
  ToolApproval approval() const override { return ToolApproval::conditional; }
  // The approval is conditional, so this answer decides: a reason makes the registry ask the user
  // first, and nullopt lets the call run at once.
  std::optional<QString> riskReason(const Json &) const override { return approval_; }

  // Counts the call first and then sleeps, so calls_ shows that the tool was started even when it
  // times out. finished_ is set only after the sleep, which tells a finished call from one that
  // was dropped.
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext>) override {
    // The coroutine takes its own share of the counter, so the number stays alive as long as the
    // call does.
    auto calls = calls_;
    ++*calls;
    if (delayMs_ > 0) co_await clock_->sleep(delayMs_);
    *finished_ = true;
    if (throwInput_) throw ToolInputException(u"path 不对"_s);
    if (throwOther_) throw ArgumentError(u"坏了"_s);
    if (throwForeign_) throw std::length_error("basic_string::_M_create");
    // Without set content the text carries the running count: 第2次 means that the result comes from
    // the second run.
    co_return ToolResult{ok_, content_.isEmpty() ? u"第%1次"_s.arg(*calls) : content_, data_, {}};
  }

  QString name_;
  Clock *clock_;
  bool readOnly_ = false;
  bool audited_ = false;
  std::optional<QString> approval_;
  qint64 delayMs_ = 0;
  bool throwInput_ = false;
  bool throwOther_ = false;
  bool throwForeign_ = false;
  bool ok_ = true;
  QString content_;
  std::optional<Json> data_;
  std::shared_ptr<int> calls_ = std::make_shared<int>(0);
  std::shared_ptr<bool> finished_ = std::make_shared<bool>(false);
};

// Answers each hook event with the next scripted outcome (keep when out).
class ScriptedHooks : public ToolHookRunner {
 public:
  // The event is recorded before the crash and before the answer, so events counts the runs that
  // reached the hooks whatever happens next.
  QCoro::Task<ToolHookOutcome> afterTool(AfterToolEvent event) override {
    events.append(event);
    ToolHookOutcome outcome;
    outcome.content = event.content;
    // A scripted outcome replaces the prepared one whole, its content included. A keep from the
    // script therefore carries empty content.
    if (!script.isEmpty()) outcome = script.takeFirst();
    if (crash) throw std::runtime_error("runner died");
    co_return outcome;
  }
  QList<ToolHookOutcome> script;
  QList<AfterToolEvent> events;
  bool crash = false;
};

class MemoryAudit : public CodeAuditLog {
 public:
  // Stores the entry without suspending, so it can be read as soon as the invocation is over.
  QCoro::Task<> record(CodeAuditEntry entry) override {
    entries.append(entry);
    co_return;
  }
  QList<CodeAuditEntry> entries;
};

// A free coroutine with its decision and request taken by value, so both live in its own frame.
// Were the calling lambda itself the coroutine, its captures would live in the closure and could
// be gone after a suspension. The list behind seen must outlive the task.
QCoro::Task<ToolApprovalDecision> answerWith(ToolApprovalDecision decision, QList<ToolApprovalRequest> *seen,
                                             ToolApprovalRequest request) {
  seen->append(request);
  co_return decision;
}

// Members are built in the order they are declared: clock must stand before registry, which takes
// its address. The callbacks in the context hold this, so a Fixture has to stay at the place where
// it was built.
struct Fixture {
  ManualClock ownClock;
  ManualClock &clock;  // the fixture's own, or one that outlives it
  ToolRegistry registry{&clock};
  std::shared_ptr<ScriptedHooks> hooks = std::make_shared<ScriptedHooks>();
  std::shared_ptr<MemoryAudit> audit = std::make_shared<MemoryAudit>();
  QList<ToolApprovalRequest> approvals;
  QStringList logLines;
  QList<HookNotice> notices;
  std::shared_ptr<ToolContext> context;

  // Without an approval argument the callback stays unset, which is a case of its own and not an
  // automatic yes.
  explicit Fixture(std::optional<ToolApprovalDecision> approval = std::nullopt, ManualClock *outliving = nullptr)
      : clock(outliving != nullptr ? *outliving : ownClock) {
    ToolContext::Services services;
    services.hookRunner = hooks;
    services.logSink = [this](QString line) { logLines.append(line); };
    services.onHookNotice = [this](HookNotice notice) { notices.append(notice); };
    if (approval) {
      services.askApproval = [this, decision = *approval](ToolApprovalRequest request) {
        return answerWith(decision, &approvals, std::move(request));
      };
    }
    context = std::make_shared<ToolContext>(std::move(services));
    registry.auditLog = audit;
  }

  // The default passes no time-out, so the registry applies its own. The returned pointer lets a
  // test change the tool after it is registered.
  std::shared_ptr<FakeTool> add(const QString &name, std::optional<milliseconds> timeout = std::nullopt) {
    auto tool = std::make_shared<FakeTool>(name, &clock);
    registry.registerTool(tool, timeout);
    return tool;
  }

  // A QCoro task starts at once, so the tool is already asleep when the clock moves. Advancing
  // must come before the await: nobody else moves this clock, and the await would never end.
  ToolInvocation invoke(const QString &name, Json arguments = Json::object(), qint64 advanceMs = 0) {
    auto task = registry.invoke(ToolCall{u"call_0"_s, name, std::move(arguments)}, context);
    if (advanceMs > 0) clock.advance(advanceMs);
    return test::await(std::move(task));
  }
};

TEST(ToolRegistry, UnknownToolAndBrokenArgumentsNeverReachTheTool) {
  // The tool would need approval and an audit entry, and the user would say yes. That nothing is
  // recorded below shows that broken arguments are stopped before each of these steps.
  Fixture f(ToolApprovalDecision{ApprovalOutcome::approved, std::nullopt, false, false});
  auto b = f.add(u"b"_s);
  auto a = f.add(u"a"_s);
  a->approval_ = u"要确认"_s;
  a->audited_ = true;
  // The message lists the names in the order of registration, b then a, while specs puts a first.
  EXPECT_EQ(f.invoke(u"c"_s).result.content, u"没有叫 `c` 的工具。可用的是：b、a"_s);
  EXPECT_EQ(f.registry.specs().first().name, u"a"_s);

  // The __raw key marks arguments that could not be parsed as JSON.
  auto raw = f.invoke(u"a"_s, Json{{"__raw", "invalid json"}});
  EXPECT_FALSE(raw.result.ok);
  EXPECT_EQ(raw.result.content, u"参数不是合法 JSON。请重新按 schema 生成 `a` 的参数。"_s);
  EXPECT_EQ(*a->calls_, 0);
  EXPECT_TRUE(f.approvals.isEmpty());
  EXPECT_TRUE(f.hooks->events.isEmpty());
  EXPECT_TRUE(f.audit->entries.isEmpty());
}

TEST(ToolRegistry, RegistrationReplacesInPlaceAndUnregisters) {
  Fixture f;
  f.add(u"x"_s, milliseconds(1500));
  f.add(u"y"_s);
  auto replacement = f.add(u"x"_s);  // keeps place and time-out
  EXPECT_EQ(f.registry.names(), (QStringList{u"x"_s, u"y"_s}));
  EXPECT_EQ(f.registry.timeoutFor(u"x"_s), milliseconds(1500));
  EXPECT_EQ(f.registry.timeoutFor(u"y"_s), std::nullopt);  // the default applies
  EXPECT_EQ(f.registry.timeoutFor(u"z"_s), std::nullopt);
  EXPECT_EQ(f.registry.byName(u"x"_s), replacement);
  // The sleep of 5,000 ms is longer than the 1,500 ms kept from the first registration, so the
  // call times out. The message cuts to whole seconds: 1.5 becomes 1.
  replacement->delayMs_ = 5'000;
  EXPECT_EQ(f.invoke(u"x"_s, Json::object(), 1'500).result.content, u"超时了（1 秒没返回）"_s);
  EXPECT_TRUE(f.registry.unregisterTool(u"x"_s));
  // The second removal finds nothing and says so with false; it is not an error.
  EXPECT_FALSE(f.registry.unregisterTool(u"x"_s));
  EXPECT_EQ(f.registry.names(), QStringList{u"y"_s});
}

TEST(ToolRegistry, ApprovalOutcomesAndTheirAuditDecisions) {
  struct Case {
    ToolApprovalDecision decision;
    bool ran;
    CodeDecision audit;
    QString content;
  } cases[] = {
      {{ApprovalOutcome::approved, std::nullopt, false, false}, true, CodeDecision::ran, u"第1次"_s},
      {{ApprovalOutcome::approved, std::nullopt, true, false}, true, CodeDecision::autoRan, u"第1次"_s},
      {{ApprovalOutcome::approved, std::nullopt, true, true}, true, CodeDecision::unattendedRan, u"第1次"_s},
      {{ApprovalOutcome::denied, u"别动"_s, false, false}, false, CodeDecision::denied,
       u"用户拒绝了这次操作，没有执行。用户说：别动。不要重试同一个操作——换个做法，或者直接问用户想怎么办。"_s},
      {{ApprovalOutcome::timedOut, std::nullopt, false, false}, false, CodeDecision::timedOut,
       u"等用户确认超时了，这次操作没有执行。不要重试同一个操作，先跟用户说一声。"_s},
      {{ApprovalOutcome::unavailable, std::nullopt, false, false}, false, CodeDecision::unavailable,
       u"这个操作需要用户确认，但现在没有确认的界面，所以没有执行。如实告诉用户：这个操作他这会儿确认不了。"_s},
  };
  for (const auto &c : cases) {
    // A fresh Fixture for each row keeps counts, approvals and audit entries at one call each.
    Fixture f(c.decision);
    auto tool = f.add(u"run_command"_s);
    tool->approval_ = u"会改系统"_s;
    tool->audited_ = true;
    // An exit code of 3 together with ok true shows that the two are recorded apart: the audit
    // takes ok from the result and the code from its data.
    tool->data_ = Json{{"exit_code", 3}};
    auto invocation = f.invoke(u"run_command"_s, Json{{"command", "rm x"}, {"working_directory", "/tmp"}});
    EXPECT_EQ(invocation.result.content, c.content);
    EXPECT_EQ(*tool->calls_, c.ran ? 1 : 0);
    ASSERT_EQ(f.approvals.size(), 1);
    EXPECT_EQ(f.approvals[0].reason, u"会改系统"_s);
    // The hooks see only calls that ran. A refused call gets no afterTool event, but it still gets
    // its audit entry.
    EXPECT_EQ(f.hooks->events.size(), c.ran ? 1 : 0);
    ASSERT_EQ(f.audit->entries.size(), 1);
    const CodeAuditEntry &entry = f.audit->entries[0];
    EXPECT_EQ(entry.decision, c.audit);
    // The audit detail is the command argument itself, so the log shows what was asked for even
    // when it was refused.
    EXPECT_EQ(entry.detail, u"rm x"_s);
    EXPECT_EQ(entry.workingDirectory, u"/tmp"_s);
    // Both fields stay empty for a refused call. A false here would read as a command that ran and
    // failed.
    EXPECT_EQ(entry.ok, c.ran ? std::optional<bool>(true) : std::nullopt);
    EXPECT_EQ(entry.exitCode, c.ran ? std::optional<qint64>(3) : std::nullopt);
  }
}

TEST(ToolRegistry, MissingApprovalCallbackIsADenial) {
  // No approval callback is set although the tool gives a reason to ask. The failure must count as
  // a no, so that a broken dialog never lets a call through.
  Fixture f;
  auto tool = f.add(u"write_file"_s);
  tool->approval_ = u"写文件"_s;
  auto invocation = f.invoke(u"write_file"_s);
  EXPECT_EQ(invocation.result.content,
            u"用户拒绝了这次操作，没有执行。用户说：确认的时候出了点问题。不要重试同一个操作——换个做法，或者直接问用户想怎么办。"_s);
  EXPECT_EQ(*tool->calls_, 0);
  EXPECT_TRUE(f.logLines.first().startsWith(u"审批回调出错，按拒绝处理："_s));
}

TEST(ToolRegistry, FailuresOfTheToolBecomeResults) {
  Fixture f;
  auto slow = f.add(u"slow"_s);
  slow->delayMs_ = 60'000;
  auto input = f.add(u"input"_s);
  input->throwInput_ = true;
  auto other = f.add(u"other"_s);
  other->throwOther_ = true;

  // The default limit is 30 seconds, so the advance lands exactly on it while the tool sleeps for
  // 60.
  auto timedOut = f.invoke(u"slow"_s, Json::object(), 30'000);
  EXPECT_EQ(timedOut.result.content, u"超时了（30 秒没返回）"_s);
  EXPECT_FALSE(*slow->finished_);
  // The second step brings the clock to 60 seconds, where the abandoned sleep ends. The earlier
  // result does not change.
  f.clock.advance(30'000);
  EXPECT_TRUE(*slow->finished_);  // ran on after its time-out; result dropped

  EXPECT_EQ(f.invoke(u"input"_s).result.content, u"参数错误：path 不对"_s);
  // A wrong argument and a failed action get different openings, 参数错误 and 没做成, so the model can
  // tell whether to mend its arguments.
  EXPECT_EQ(f.invoke(u"other"_s).result.content, u"没做成：坏了"_s);
  EXPECT_EQ(f.invoke(u"other"_s).result.toModelText(), u"工具执行失败：没做成：坏了"_s);
  // A library's own words only in brackets after ours.
  other->throwOther_ = false;
  other->throwForeign_ = true;
  EXPECT_EQ(f.invoke(u"other"_s).result.content, u"没做成：出了意外的错误（Exception: basic_string::_M_create）"_s);
}

TEST(ToolRegistry, AbandonedCallOutlivesTheRegistryAndContext) {
  // Declared before the Fixture, so it is destroyed after it. The sleeping tool still holds a
  // pointer to it once the Fixture is gone.
  ManualClock clock;  // outlives the sleeping tool
  auto f = std::make_unique<Fixture>(std::nullopt, &clock);
  auto tool = f->add(u"slow"_s);
  tool->delayMs_ = 60'000;
  auto task = f->registry.invoke(ToolCall{u"c"_s, u"slow"_s, Json::object()}, f->context);
  clock.advance(30'000);
  EXPECT_EQ(test::await(std::move(task)).result.content, u"超时了（30 秒没返回）"_s);
  // The result has been collected already; what is left is the tool's own coroutine. When it wakes
  // it may touch only what it holds itself, not the registry or the context.
  f.reset();  // registry and context gone while the tool still sleeps
  clock.advance(30'000);
  EXPECT_TRUE(*tool->finished_);
}

// Builds an outcome with only the fields a verdict needs. allowRetry keeps its default, and a test
// that wants it sets it on a copy.
ToolHookOutcome outcomeOf(ToolHookAction action, std::optional<QString> reason = std::nullopt, int maxRetries = 0,
                          QString content = {}) {
  ToolHookOutcome outcome;
  outcome.action = action;
  outcome.reason = std::move(reason);
  outcome.maxRetries = maxRetries;
  outcome.content = std::move(content);
  return outcome;
}

TEST(ToolRegistry, HookVerdicts) {
  struct Case {
    const char *name;
    ToolHookOutcome outcome;
    bool ok;
    QString content;
    std::optional<QString> abort;
  } cases[] = {
      {"keep", outcomeOf(ToolHookAction::keep), true, u"第1次"_s, std::nullopt},
      {"replace", outcomeOf(ToolHookAction::replace, {}, 0, u"新内容"_s), true, u"新内容"_s, std::nullopt},
      {"replace-fail", outcomeOf(ToolHookAction::replace, {}, 0, u"工具执行失败：磁盘满了"_s), false, u"磁盘满了"_s,
       std::nullopt},
      {"fail", outcomeOf(ToolHookAction::fail, u"太大"_s), false, u"太大"_s, std::nullopt},
      {"fail-noreason", outcomeOf(ToolHookAction::fail), false, u"工具钩子判定这次调用失败。"_s, std::nullopt},
      {"abort", outcomeOf(ToolHookAction::abort), false, u"这一轮被工具钩子中止：没有给原因"_s,
       u"工具钩子中止了这一轮。"_s},
      {"abort-reason", outcomeOf(ToolHookAction::abort, u"危险"_s), false, u"这一轮被工具钩子中止：危险"_s, u"危险"_s},
  };
  // A replacement that begins with 工具执行失败： turns the result into a failure, and the prefix is
  // taken off: 磁盘满了 remains. A fail without a reason gets a standard sentence. A keep leaves the
  // tool's text alone although its own content is empty.
  for (const auto &c : cases) {
    Fixture f;
    auto tool = f.add(u"read_file"_s);
    tool->data_ = Json{{"k", 1}};
    f.hooks->script = {c.outcome};
    auto invocation = f.invoke(u"read_file"_s);
    EXPECT_EQ(invocation.result.ok, c.ok) << c.name;
    EXPECT_EQ(invocation.result.content, c.content) << c.name;
    // Data stays with keep and with both replace rows, even the one that ends as a failure. A fail
    // or an abort drops it.
    EXPECT_EQ(invocation.result.data.has_value(), c.ok || QByteArray(c.name).startsWith("replace")) << c.name;
    // An abort also leaves its reason in the context, where it outlasts this call. Without a
    // reason the context still gets a standard text, so a set value always marks the abort.
    EXPECT_EQ(f.context->hookAbort, c.abort) << c.name;
  }
}

TEST(ToolRegistry, FailClosedHookNotesAndNotices) {
  Fixture f;
  f.add(u"x"_s);
  ToolHookOutcome outcome;
  // The action is left at its default; failed alone is enough to turn the good result into a
  // failure.
  outcome.failed = true;
  outcome.notes = {u"hook a 超时"_s};
  outcome.notices = {HookNotice{u"注意"_s, u""_s}};
  f.hooks->script = {outcome};
  auto invocation = f.invoke(u"x"_s);
  EXPECT_EQ(invocation.result.content, u"工具钩子判定这次调用失败。"_s);
  EXPECT_EQ(invocation.hookNotes, QStringList{u"hook a 超时"_s});
  EXPECT_EQ(f.notices.size(), 1);
  // A note goes two ways: as it is into hookNotes, and with the afterTool prefix into the log.
  EXPECT_TRUE(f.logLines.contains(u"afterTool: hook a 超时"_s));
}

TEST(ToolRegistry, BrokenHookRunnerKeepsTheResult) {
  Fixture f;
  f.add(u"x"_s);
  // The exception is thrown after the tool has run. Its work is done by then, so the result is
  // kept and the crash is only logged.
  f.hooks->crash = true;
  auto invocation = f.invoke(u"x"_s);
  EXPECT_TRUE(invocation.result.ok);
  EXPECT_TRUE(f.logLines.first().startsWith(u"afterTool 钩子运行器崩了："_s));
}

TEST(ToolRegistry, RetriesAreLimitedPerCallAndPerRun) {
  Fixture f;
  // The two tools differ in name alone: neither sets readOnly_. The different treatment below
  // therefore comes from the name.
  auto read = f.add(u"read_file"_s);
  auto write = f.add(u"write_file"_s);
  const auto retry = outcomeOf(ToolHookAction::retry, u"再来"_s, 1);

  f.hooks->script = {retry, retry};  // a retry answer to attempt 2 changes nothing
  auto first = f.invoke(u"read_file"_s);
  EXPECT_EQ(*read->calls_, 2);
  EXPECT_EQ(first.result.content, u"第2次"_s);
  EXPECT_EQ(f.hooks->events[1].attempt, 2);
  // Only the re-run that took place is counted, not the second retry answer, which was ignored.
  EXPECT_EQ(f.context->hookRetries, 1);

  f.hooks->script = {retry};
  f.invoke(u"write_file"_s);
  EXPECT_EQ(*write->calls_, 1);  // changes things and the hook did not allow it

  auto allowed = retry;
  allowed.allowRetry = true;
  // The answers are used in order: write_file takes allowed and a keep and goes from 1 call to 3,
  // read_file takes retry and a keep and goes from 2 to 4. With the first re-run that makes three,
  // so the last retry finds the budget spent and read_file runs just once more.
  f.hooks->script = {allowed, {}, retry, {}, retry};
  f.invoke(u"write_file"_s);
  EXPECT_EQ(*write->calls_, 3);
  f.invoke(u"read_file"_s);
  EXPECT_EQ(*read->calls_, 4);
  EXPECT_EQ(f.context->hookRetries, 3);
  f.invoke(u"read_file"_s);  // the run's three retries are spent
  EXPECT_EQ(*read->calls_, 5);

  f.hooks->script = {outcomeOf(ToolHookAction::retry, {}, 0)};
  // The budget is cleared so that only maxRetries 0 can hold back the re-run.
  f.context->hookRetries = 0;
  f.invoke(u"read_file"_s);
  EXPECT_EQ(*read->calls_, 6);  // maxRetries 0 never re-runs
}

TEST(ToolRegistry, CapAppliesAfterHooks) {
  Fixture f;
  auto tool = f.add(u"x"_s);
  tool->content_ = QString(5000, u'字');
  // The default cap lets 5,000 characters through, so the cut below comes from the lowered cap
  // alone.
  EXPECT_EQ(f.invoke(u"x"_s).result.content.size(), 5000);
  f.registry.resultCap = 3000;
  const QString capped = f.invoke(u"x"_s).result.content;
  // The first 3,000 characters are kept and a notice follows with the full length, so the model
  // knows that something is missing. The capped result is thus longer than the cap by that notice.
  EXPECT_TRUE(capped.startsWith(QString(3000, u'字') + u"\n\n（这条结果一共 5000 字"_s));
}

TEST(ToolRegistry, AuditFailuresAreSwallowed) {
  Fixture f;
  auto tool = f.add(u"run_command"_s);
  tool->audited_ = true;
  // The number 5 is no valid directory, so no entry can be built. The command has run by then, and
  // the trouble goes to the log and not into the result.
  auto invocation = f.invoke(u"run_command"_s, Json{{"command", "ls"}, {"working_directory", 5}});
  EXPECT_TRUE(invocation.result.ok);
  EXPECT_TRUE(f.audit->entries.isEmpty());
  EXPECT_TRUE(f.logLines.last().startsWith(u"审计日志写不进去（不影响这次调用）："_s));
  // A null directory counts as not given: the entry is written, with the field left empty.
  f.invoke(u"run_command"_s, Json{{"command", "ls"}, {"working_directory", nullptr}});
  ASSERT_EQ(f.audit->entries.size(), 1);
  EXPECT_FALSE(f.audit->entries[0].workingDirectory);
}

}  // namespace
}  // namespace q7
