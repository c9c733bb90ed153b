/*
 * Runs the unattended runner against a scripted HTTP model and checks what it sends, records and
 * reports. A test queues model answers and tools on the harness, builds a runner from its
 * configuration, and collects the event stream into a log, where a finished run closes with its
 * report and then its completion. Round records arrive by a separate callback. Answers and
 * settings have to be in place before the runner is built or started, since the runner works from
 * a copy of the configuration. Tests of waits and time budgets replace the clock, so that 40
 * minutes pass at once.
 */
#include "core/agent/unattended_runner.h"

#include <gtest/gtest.h>

#include "core/agent/agent_loop.h"
#include "core/desktop/desktop_shell.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "core/util/broadcast.h"
#include "core/util/clock.h"
#include "support/node_ecma.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using test::ScriptedHttpServer;
using test::ScriptedResponse;
using test::chatAnswer;
using test::chatText;

// The arguments travel as JSON text inside the JSON event, so they are dumped to a string first
// and the whole event is encoded around that.
QByteArray callEvent(const char *id, const char *name, const Json &arguments) {
  Json call = Json{{"index", 0}, {"id", id}, {"function", Json{{"name", name}, {"arguments", dumpJson(arguments)}}}};
  return test::chatDelta(Json{{"tool_calls", Json::array({call})}});
}

// Token usage comes in an event of its own with an empty list of choices. A round whose answer
// lacks this event has its tokens estimated.
QByteArray usageEvent(int prompt, int completion) {
  return QByteArray::fromStdString(dumpJson(
      Json{{"choices", Json::array()}, {"usage", Json{{"prompt_tokens", prompt}, {"completion_tokens", completion}}}}));
}


// A tool that answers with a fixed result, optionally aborting the round as
// an after-tool hook would.
class FixedTool : public Q7Tool {
 public:
  FixedTool(QString name, ToolResult result) : name_(std::move(name)), result_(std::move(result)) {}
  QString name() const override { return name_; }
  QString description() const override { return name_; }

  QCoro::Task<ToolResult> call(Json, std::shared_ptr<ToolContext> context) override {
    ++calls;
    // The reason is left on the shared context and the result is returned all the same, so an
    // aborted round still has a result for its call.
    if (abortReason) context->hookAbort = abortReason;
    ToolResult result = result_;
    co_return result;
  }

  int calls = 0;
  // Empty means no abort. A test may set it after the tool has been registered, because the
  // registry and the test share the same object.
  std::optional<QString> abortReason;

 private:
  QString name_;
  ToolResult result_;
};

// A desktop whose answers are plain fields. Tests change them while a run is waiting, and the next
// poll sees the new value. Hotkeys, notifications and keeping awake are stubs that these runs do
// not depend on.
class FakeShell : public DesktopShell {
 public:
  QCoro::Task<std::optional<milliseconds>> lastHumanInput() override {
    ++asked;
    std::optional<milliseconds> idle = idleFor;
    co_return idle;
  }
  QCoro::Task<bool> isLocked() override {
    ++asked;
    const bool value = locked;
    co_return value;
  }
  QCoro::Task<bool> registerHotkey() override { co_return false; }
  QCoro::Task<> unregisterHotkey() override { co_return; }
  QCoro::AsyncGenerator<HotkeyPress> hotkeyPressed(StopToken stop) override { return presses.listen(std::move(stop)); }
  QCoro::Task<bool> showNotification(QString, QString) override { co_return false; }
  QCoro::Task<> keepAwake(bool) override { co_return; }
  // Empty stands for a desktop that cannot tell when the last input was; the busy probe reads that
  // as nobody working.
  std::optional<milliseconds> idleFor;
  bool locked = false;
  // Counts both kinds of question together, so a test that reads it should install just one of the
  // probes.
  int asked = 0;
  Broadcast<HotkeyPress> presses;
};

// Holds what a run needs and wires it together: server, tools, context, compactor and both
// configurations. Tests change the fields first and then call runner(). The round callback
// captures the address of the harness, so it must stay in place and outlive the runners made from
// it.
struct Harness {
  // Members are destroyed in reverse order, so the server, declared first, outlives the loop
  // configuration that was built on it.
  ScriptedHttpServer server;
  std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
  std::shared_ptr<ToolContext> context;
  std::shared_ptr<test::ScriptedCompactor> compactor = std::make_shared<test::ScriptedCompactor>();
  AgentLoop::Config loopConfig;
  QList<UnattendedRoundRecord> records;
  UnattendedRunner::Config config;

  Harness() {
    context = test::approvingToolContext();
    loopConfig = test::scriptedLoopConfig(server, registry, context);
    // The compactor is shared with the loop, so a test can give it answers beforehand and read the
    // requests it received afterwards.
    loopConfig.compactor = compactor;

    config.budget = budgetOf(UnattendedBudgetLevel::loose);
    config.goal = ChatMessage::user(u"把桌面上的报表按月汇总"_s);
    config.onRound = [this](UnattendedRoundRecord record) { return keep(&records, std::move(record)); };
  }

  // The list pointer and the record are parameters and therefore live in the coroutine's own
  // frame, so it needs nothing from the lambda that started it.
  static QCoro::Task<> keep(QList<UnattendedRoundRecord> *records, UnattendedRoundRecord record) {
    records->append(std::move(record));
    co_return;
  }

  // The tool is registered and also handed back, so the test can read its call count or give it an
  // abort reason.
  std::shared_ptr<FixedTool> tool(const QString &name, ToolResult result) {
    auto t = std::make_shared<FixedTool>(name, std::move(result));
    registry->registerTool(t);
    return t;
  }

  // Gives the body of a request as parsed JSON, counted from 0 in order of arrival. The request
  // must already have been received and its body must be valid JSON.
  Json request(int index) const { return *parseJson(QByteArrayView(server.requests().at(index).body)); }
  // The text of the last message a request sent (the round prompt, after
  // the loop's clock line).
  QString lastSent(int index) const {
    const Json body = request(index);
    return fromStd(body["messages"].back()["content"].get<std::string>());
  }

  // Builds a runner from copies of both configurations, with a loop of its own. Changes made to
  // the harness fields after this call do not reach the runner, apart from objects held through
  // shared pointers.
  UnattendedRunner runner() {
    UnattendedRunner::Config c = config;
    c.loop = std::make_shared<AgentLoop>(loopConfig);
    return UnattendedRunner(std::move(c));
  }
};

// The events of one run in order of arrival. The accessors count from the end: the completion is
// last and the report just before it. They are therefore valid only for a run that finished, not
// for one whose stream was cancelled.
struct RunLog {
  std::vector<AgentEvent> events;

  const RunComplete &complete() const { return std::get<RunComplete>(events.back()); }
  const UnattendedReport &report() const { return std::get<UnattendedReportReady>(events.at(events.size() - 2)).report; }
  template <typename T>
  int count() const {
    // Counts the events that currently hold the given type, whatever lies between them.
    return int(std::count_if(events.begin(), events.end(), [](const AgentEvent &e) { return std::holds_alternative<T>(e); }));
  }
};

// Copies the stream into the log one event at a time, so a test can look at the log while the run
// is still going. The log and the flag are shared and outlive either side. The runner is a bare
// pointer, so the task has to be finished before the runner goes away. The flag is set after the
// stream ends, with or without a report.
QCoro::Task<> collectInto(UnattendedRunner *runner, std::shared_ptr<RunLog> log, std::shared_ptr<bool> done,
                          StopToken cancel = {}) {
  auto events = runner->run(cancel);
  auto it = co_await events.begin();
  while (it != events.end()) {
    log->events.push_back(*it);
    co_await ++it;
  }
  *done = true;
}

// For runs that need no help with time. The flag is a throwaway here, because waiting for the task
// already says when the run is over.
RunLog runToEnd(UnattendedRunner &runner) {
  auto log = std::make_shared<RunLog>();
  test::await(collectInto(&runner, log, std::make_shared<bool>(false)));
  return *log;
}

// Drives a run whose waits go through a ManualClock: time moves a poll
// interval at a time while the run is not finished.
RunLog runInVirtualTime(UnattendedRunner &runner, ManualClock &clock, qint64 stepMs = 2000) {
  auto log = std::make_shared<RunLog>();
  auto done = std::make_shared<bool>(false);
  QCoro::Task<> task = collectInto(&runner, log, done);
  // The bound keeps a run that never finishes from looping here for good. At 2 s a step it allows
  // 200,000 virtual seconds, far more than the 2400 of the loose budget.
  for (int i = 0; i < 100'000 && !*done; ++i) {
    // Pending work is settled before time moves, so that the run can reach its next wait first.
    // The flag is then read again, because settling may have finished the run and the clock should
    // not move after that.
    settleEvents();
    if (!*done) clock.advance(stepMs);
  }
  test::await(std::move(task));
  return *log;
}

// The last doubt is just 无, which means none and is dropped; the report keeps only the line about
// March.
const QString kClosing = u"汇总表已经写好了。\n结论：完成\n不确定：\n- 三月的数据是手填的，没核对\n- 无"_s;

TEST(UnattendedRunner, RoundsUntilTheModelWritesItsClosingLines) {
  Harness h;
  // A successful tool result with exit code 2 separates two ideas: the record stays ok because the
  // tool worked, while the report's line for it is not ok because the command did not.
  h.tool(u"run_command"_s, ToolResult::success(u"汇总完成\n 12 行"_s, Json{{"exit_code", 2}}));
  // A conclusion written beside a tool call does not end the run.
  h.server.enqueue(chatAnswer({chatText(u"先跑脚本。结论：完成"_s), callEvent("call_1", "run_command", Json{{"command", "python sum.py"}}),
                           usageEvent(1200, 30)}));
  h.server.enqueue(chatAnswer({chatText(kClosing)}));
  UnattendedRunner runner = h.runner();
  const RunLog run = runToEnd(runner);

  ASSERT_EQ(h.server.requestCount(), 2);
  const QString first = h.lastSent(0);
  EXPECT_TRUE(first.contains(u"\n把桌面上的报表按月汇总\n\n【无人值守模式 · 第 1 轮】现在没人在电脑前，**不会有人回答你**。\n目标：把桌面上的报表按月汇总\n"_s))
      << first.toStdString();
  EXPECT_TRUE(first.contains(u"没有就写「无」）\n- 没写这两行，就会被当成还没干完，会接着跑。"_s));
  const QString second = h.lastSent(1);
  EXPECT_TRUE(second.contains(u"\n（接着干。）\n【无人值守模式 · 第 2 轮】"_s)) << second.toStdString();
  // The goal's full text opens the first prompt. Later prompts begin with a short line to carry
  // on, since the history already holds that first prompt.
  EXPECT_FALSE(second.contains(u"把桌面上的报表按月汇总\n\n"_s));
  // Round 2 sees round 1: its prompt, the call and the result.
  EXPECT_EQ(h.request(1)["messages"].size(), 5u);

  EXPECT_EQ(run.complete().stopReason, u"stop"_s);
  const QList<ChatMessage> &out = run.complete().newMessages;
  ASSERT_EQ(out.size(), 4);  // goal, call, result, closing answer; no round prompts
  EXPECT_EQ(out[0], h.config.goal);
  EXPECT_TRUE(out[1].hasToolCalls());
  EXPECT_EQ(out[2].role, Role::tool);
  EXPECT_EQ(out[3].content, kClosing);
  EXPECT_EQ(run.count<ToolCallFinished>(), 1);
  EXPECT_EQ(run.count<RunComplete>(), 1);  // the loop's own are not passed on

  ASSERT_EQ(h.records.size(), 2);
  const UnattendedRoundRecord &r1 = h.records[0];
  EXPECT_EQ(r1.turn, 1);
  EXPECT_EQ(r1.promptTokens, 1200);
  EXPECT_EQ(r1.completionTokens, 30);
  ASSERT_EQ(r1.tools.size(), 1);
  EXPECT_EQ(r1.tools[0].name, u"run_command"_s);
  EXPECT_EQ(r1.tools[0].exitCode, 2);
  EXPECT_TRUE(r1.tools[0].ok);
  // The line break and the space after it shrink to a single space in the record.
  EXPECT_EQ(r1.tools[0].result, u"汇总完成 12 行"_s);
  EXPECT_EQ(r1.tools[0].detail, u"python sum.py"_s);
  EXPECT_EQ(r1.said, u"先跑脚本。结论：完成"_s);
  // No usage reported: the estimates stand in.
  const UnattendedRoundRecord &r2 = h.records[1];
  // The estimate is 0.6 tokens for each UTF-16 unit of the text, rounded up.
  EXPECT_EQ(r2.completionTokens, qint64(std::ceil(kClosing.size() * 0.6)));
  EXPECT_GT(r2.promptTokens, 0);

  const UnattendedReport &report = run.report();
  EXPECT_EQ(report.conclusion, UnattendedConclusion::done);
  EXPECT_EQ(report.stop, std::nullopt);
  EXPECT_EQ(report.doubtful, u"三月的数据是手填的，没核对"_s);
  EXPECT_EQ(report.turns, 2);
  EXPECT_EQ(report.promptTokens, 1200 + r2.promptTokens);
  ASSERT_EQ(report.doings.size(), 1);
  EXPECT_FALSE(report.doings[0].ok);  // exit code 2
}

TEST(UnattendedRunner, TheSameFailingCallNudgesThenEndsTheRunAsStuck) {
  Harness h;
  auto tool = h.tool(u"run_command"_s, ToolResult::failure(u"找不到 sum.py"_s));
  // Eight answers are ready but five are used, so it is the runner that ends the run and not a
  // lack of answers.
  for (int i = 0; i < 8; ++i) {
    // Spacing and key order differ; the action is the same.
    const Json args = i % 2 == 0 ? Json{{"command", "python  sum.py"}, {"cwd", "~"}} : Json{{"cwd", "~"}, {"command", "python sum.py "}};
    h.server.enqueue(chatAnswer({callEvent("call_x", "run_command", args)}));
  }
  UnattendedRunner runner = h.runner();
  const RunLog run = runToEnd(runner);

  EXPECT_EQ(tool->calls, 5);
  EXPECT_EQ(h.server.requestCount(), 5);
  EXPECT_EQ(run.complete().stopReason, u"stuck"_s);
  ASSERT_EQ(h.records.size(), 5);
  // The nudge needs three failures behind it, so it first appears in round 4. Rounds 4 and 5 fail
  // as well, and after the fifth failure in a row the run ends as stuck.
  EXPECT_EQ(h.records[2].nudge, std::nullopt);
  // The action is named by the tool and its arguments in a normal form, with keys sorted and
  // spaces trimmed and collapsed. That is why both spellings of the call count as the same one.
  const QString nudge = u"你在 `run_command|{\"command\":\"python sum.py\",\"cwd\":\"~\"}` 上已经连续失败 3 次，换一种做法，别原样重试"_s;
  EXPECT_EQ(h.records[3].nudge, nudge);
  // The nudge is the very end of the prompt, after the standing instructions.
  EXPECT_TRUE(h.lastSent(3).endsWith(u"会接着跑。\n【提醒】"_s + nudge + u"\n"_s)) << h.lastSent(3).toStdString();
  EXPECT_EQ(h.records[3].tools[0].result, u"工具执行失败：找不到 sum.py"_s);
  EXPECT_EQ(h.records[3].tools[0].exitCode, std::nullopt);

  const UnattendedReport &report = run.report();
  ASSERT_TRUE(report.stop.has_value());
  EXPECT_EQ(report.stop->reason, UnattendedStopReason::stuck);
  EXPECT_EQ(report.conclusion, UnattendedConclusion::failed);
  EXPECT_EQ(report.doings.size(), 5);
  EXPECT_EQ(report.doubtful, unattendedUnverifiedCaution());
}

TEST(UnattendedRunner, ALockedScreenHoldsTheRunUntilTheTimeBudgetIsSpent) {
  Harness h;
  ManualClock clock;
  auto shell = std::make_shared<FakeShell>();
  shell->locked = true;
  h.config.clock = &clock;
  // Only the lock probe is installed, so the number of questions put to the shell is the number of
  // lock checks.
  h.config.screenLocked = screenLockedProbe(shell);
  UnattendedRunner runner = h.runner();
  const RunLog run = runInVirtualTime(runner, clock);

  EXPECT_EQ(h.server.requestCount(), 0);
  EXPECT_TRUE(h.records.isEmpty());
  EXPECT_EQ(shell->asked, 1 + 2400 / 2);  // once at the start, then every 2 s for 40 minutes
  // No round started, so the stream consists of the report and the completion alone.
  EXPECT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.complete().stopReason, u"budgetTime"_s);
  const UnattendedReport &report = run.report();
  EXPECT_EQ(report.stop, (UnattendedStop{UnattendedStopReason::budgetTime, u"跑满 40 分钟，到时间了"_s}));
  EXPECT_EQ(report.note, u"期间因为锁屏暂停了 1 次，共 40 分 0 秒"_s);
  EXPECT_EQ(report.turns, 0);
  EXPECT_EQ(report.conclusion, UnattendedConclusion::failed);
  // The caution about unverified work is for runs that did something; with no round there is
  // nothing to doubt.
  EXPECT_EQ(report.doubtful, std::nullopt);
  EXPECT_EQ(report.elapsed, std::chrono::minutes(40));
}

TEST(UnattendedRunner, APauseWhileSomeoneWorksEndsWhenTheyLeaveOrPressStop) {
  // Busy for 10 s, then idle: one round runs after the pause.
  {
    Harness h;
    ManualClock clock;
    auto shell = std::make_shared<FakeShell>();
    // Input half a second ago is within the limit of three seconds, so the run starts out paused.
    shell->idleFor = milliseconds(500);
    h.config.clock = &clock;
    h.config.humanBusy = humanBusyProbe(shell);
    // A lock probe that throws counts as not locked: the run neither fails nor stays paused on its
    // account.
    h.config.screenLocked = [] () -> QCoro::Task<bool> { throw std::runtime_error("no desktop"); };
    h.server.enqueue(chatAnswer({chatText(u"结论：\n"_s)}));
    UnattendedRunner runner = h.runner();
    auto log = std::make_shared<RunLog>();
    auto done = std::make_shared<bool>(false);
    QCoro::Task<> task = collectInto(&runner, log, done);
    // Four steps bring the clock to 8 s with the person still busy. The pause ends at the
    // following poll, 2 s later, which gives the 10 s in the note.
    for (int i = 0; i < 4; ++i) {
      settleEvents();
      clock.advance(2000);
    }
    shell->idleFor = std::nullopt;  // the desktop stops telling: not busy
    for (int i = 0; i < 100 && !*done; ++i) {
      settleEvents();
      if (!*done) clock.advance(2000);
    }
    test::await(std::move(task));
    ASSERT_EQ(h.records.size(), 1);
    EXPECT_EQ(h.records[0].elapsed, std::chrono::seconds(10));
    // "结论：" with nothing behind it still ends the run.
    EXPECT_EQ(log->complete().stopReason, u"stop"_s);
    EXPECT_EQ(log->report().note, u"期间因为你在用这台电脑暂停了 1 次，共 10 秒"_s);
    // The heading alone is enough to end the run, but an empty conclusion is read as partial and
    // not as done.
    EXPECT_EQ(log->report().conclusion, UnattendedConclusion::partial);
  }
  // Stop pressed during the pause names what the run was waiting for.
  {
    Harness h;
    ManualClock clock;
    auto shell = std::make_shared<FakeShell>();
    // Exactly three seconds still counts as busy, so the run is held from its first check.
    shell->idleFor = milliseconds(3000);
    bool stopPressed = false;
    h.config.clock = &clock;
    h.config.humanBusy = humanBusyProbe(shell);
    // The flag is captured by reference, so a press in the middle of the pause is seen the next
    // time the run asks.
    h.config.stopRequested = [&stopPressed] { return stopPressed; };
    UnattendedRunner runner = h.runner();
    auto log = std::make_shared<RunLog>();
    auto done = std::make_shared<bool>(false);
    QCoro::Task<> task = collectInto(&runner, log, done);
    settleEvents();
    clock.advance(2000);
    stopPressed = true;
    for (int i = 0; i < 10 && !*done; ++i) {
      settleEvents();
      if (!*done) clock.advance(2000);
    }
    test::await(std::move(task));
    // The stop takes effect inside the pause; the run does not first go on to a round.
    EXPECT_EQ(h.server.requestCount(), 0);
    EXPECT_EQ(log->complete().stopReason, u"userStopped"_s);
    EXPECT_EQ(log->report().stop->detail, u"你按了停（当时你正在用这台电脑）"_s);
  }
}

TEST(UnattendedRunner, HumanBusyMeansInputWithinThreeSeconds) {
  // The limit is inclusive: 3000 ms since the last input is busy and 3001 ms is not. An unknown
  // time is not busy.
  const std::vector<std::pair<std::optional<milliseconds>, bool>> rows = {
      {std::nullopt, false}, {milliseconds(0), true}, {milliseconds(3000), true}, {milliseconds(3001), false}};
  for (const auto &[idle, busy] : rows) {
    auto shell = std::make_shared<FakeShell>();
    shell->idleFor = idle;
    // The probe is a function that gives a new task whenever it is called, hence the second pair
    // of brackets.
    EXPECT_EQ(test::await(humanBusyProbe(shell)()), busy) << (idle ? idle->count() : -1);
  }
}

TEST(UnattendedRunner, AHookAbortEndsTheRunWithItsReason) {
  Harness h;
  auto tool = h.tool(u"write_file"_s, ToolResult::success(u"写好了"_s));
  tool->abortReason = u"安全检查拦下了：不许改系统目录。"_s;
  h.server.enqueue(chatAnswer({callEvent("call_1", "write_file", Json{{"path", "/etc/hosts"}})}));
  // This answer has to stay unused. One request in total shows that the abort kept the run from
  // starting another round.
  h.server.enqueue(chatAnswer({chatText(u"接着改"_s)}));
  UnattendedRunner runner = h.runner();
  const RunLog run = runToEnd(runner);

  EXPECT_EQ(h.server.requestCount(), 1);
  EXPECT_EQ(run.complete().stopReason, u"error"_s);
  EXPECT_EQ(run.report().stop, (UnattendedStop{UnattendedStopReason::error, u"安全检查拦下了：不许改系统目录。"_s}));
  EXPECT_EQ(run.complete().newMessages.size(), 3);  // goal, call, result
  // The aborted round is still recorded, with the call that led to the abort.
  EXPECT_EQ(h.records.size(), 1);
}

TEST(UnattendedRunner, AFailedRoundIsBookedAndEndsTheRun) {
  Harness h;
  h.server.enqueue(ScriptedResponse::json(401, R"({"error":{"message":"bad key"}})"));
  // The round callback throws on purpose. The run must still deliver its failure, report and
  // completion, and the reason must be the model's error, not the callback's.
  h.config.onRound = [](UnattendedRoundRecord) -> QCoro::Task<> { throw std::runtime_error("log is full"); };
  UnattendedRunner runner = h.runner();
  const RunLog run = runToEnd(runner);

  ASSERT_EQ(run.count<AgentFailed>(), 1);
  // The failure comes right before the report and the completion, which makes it third from the
  // end. Its message is also the detail of the stop.
  const QString message = std::get<AgentFailed>(run.events.at(run.events.size() - 3)).message;
  EXPECT_EQ(run.complete().stopReason, u"error"_s);
  EXPECT_EQ(run.report().stop->detail, message);
  // A round that failed before the model wrote anything still counts as a turn, but adds no
  // message: just the goal is handed back.
  EXPECT_EQ(run.report().turns, 1);
  EXPECT_EQ(run.complete().newMessages, QList<ChatMessage>{h.config.goal});
}

TEST(UnattendedRunner, OldHistoryIsSummarisedIntoTheRunsSummary) {
  Harness h;
  h.loopConfig.tokenBudget = 4000;  // the runner fits its history to 3200
  h.config.summary = u"早先：用户在整理报表。"_s;
  h.compactor->answers = {u"用户问过三月的数据。"_s};
  // At 0.6 tokens a character, 3000 characters make 1800. Two such turns need at least 3600, more
  // than the 3200 allowed, while one fits. So the older turn is summarised and the newer one is
  // kept.
  const QString bulk(3000, u'数');  // 1800 tokens each turn
  h.config.history = {ChatMessage::user(u"三月呢？"_s + bulk), ChatMessage::assistant(u"在 a.xlsx"_s),
                      ChatMessage::user(u"四月呢？"_s + bulk), ChatMessage::assistant(u"在 b.xlsx"_s)};
  h.server.enqueue(chatAnswer({chatText(u"结论：完成\n不确定：无"_s)}));
  UnattendedRunner runner = h.runner();
  const RunLog run = runToEnd(runner);

  ASSERT_GE(h.compactor->requests.size(), 1);
  // The compactor receives the older turn as a whole, question and answer together.
  ASSERT_EQ(h.compactor->requests[0].size(), 2);
  EXPECT_EQ(h.compactor->requests[0][1].content, u"在 a.xlsx"_s);
  const Json messages = h.request(0)["messages"];
  // The new summary is added after the earlier one with a blank line between, so what was known
  // before is kept.
  EXPECT_TRUE(fromStd(messages[0]["content"].get<std::string>()).contains(u"早先：用户在整理报表。\n\n用户问过三月的数据。"_s));
  EXPECT_EQ(messages.size(), 4u);  // system, the kept turn, the round prompt
  // "无" is no doubt at all: the report falls back to its caution.
  EXPECT_EQ(run.report().doubtful, unattendedUnverifiedCaution());
  EXPECT_EQ(run.report().conclusion, UnattendedConclusion::done);
}

TEST(UnattendedRunner, LeavingMidRoundEndsTheStreamWithoutAReport) {
  Harness h;
  // The answer sends one piece of text and then keeps the connection open, so the round cannot end
  // by itself.
  h.server.enqueue(ScriptedResponse().header("Content-Type", "text/event-stream").event(chatText(u"正在"_s)).hold());
  UnattendedRunner runner = h.runner();
  StopSource cancel;
  auto log = std::make_shared<RunLog>();
  auto done = std::make_shared<bool>(false);
  QCoro::Task<> task = collectInto(&runner, log, done, cancel.token());
  // Waiting for the first text makes sure that the cancel falls inside the round and not before
  // it.
  ASSERT_TRUE(test::pumpUntil([&] { return !log->events.empty() && std::holds_alternative<TextDelta>(log->events.back()); }));
  cancel.requestStop();
  test::await(std::move(task));
  EXPECT_TRUE(*done);
  // Cancelling means that the listener has left, so the stream just ends. This differs from the
  // stop request, which ends the run with a report and a completion.
  EXPECT_EQ(log->count<UnattendedReportReady>(), 0);
  EXPECT_EQ(log->count<RunComplete>(), 0);
  // The connection to the model is closed as well; otherwise the held answer would stay open with
  // nobody reading it.
  EXPECT_TRUE(test::pumpUntil([&] { return h.server.clientCloses() > 0; }));
}

// A model that streams without end never ends its round: the time budget
// cuts it mid-stream, and what it wrote is kept.
TEST(UnattendedRunner, ARoundStillStreamingWhenTheTimeBudgetEndsIsCut) {
  Harness h;
  ManualClock clock;
  h.config.clock = &clock;
  ScriptedResponse endless = ScriptedResponse::sse({});
  // The server's delays run in real time: 3000 pieces at 20 ms are about a minute of text, after
  // which the connection is held. The time budget runs on the manual clock instead.
  for (int i = 0; i < 3000; ++i) endless.event(chatText(u"还在汇总，"_s)).delay(20);
  endless.hold();
  h.server.enqueue(std::move(endless));
  UnattendedRunner runner = h.runner();
  auto log = std::make_shared<RunLog>();
  auto done = std::make_shared<bool>(false);
  QCoro::Task<> task = collectInto(&runner, log, done);
  ASSERT_TRUE(test::pumpUntil([&] { return log->count<TextDelta>() > 0; }));
  // The whole budget passes in one step while text is still arriving, so the cut has to come
  // during the round and not between two rounds.
  clock.advance(std::chrono::duration_cast<milliseconds>(h.config.budget.wallTime).count());
  ASSERT_TRUE(test::pumpUntil([&] { return *done; })) << "the round was not cut";
  test::await(std::move(task));

  EXPECT_EQ(h.server.requestCount(), 1);
  EXPECT_TRUE(test::pumpUntil([&] { return h.server.clientCloses() > 0; }));
  const RunLog &run = *log;
  EXPECT_EQ(run.complete().stopReason, u"budgetTime"_s);
  EXPECT_EQ(run.report().stop, (UnattendedStop{UnattendedStopReason::budgetTime, u"跑满 40 分钟，到时间了"_s}));
  // The round that was cut is booked like a complete one, with the text received so far.
  ASSERT_EQ(h.records.size(), 1);
  EXPECT_TRUE(h.records[0].said.startsWith(u"还在汇总，"_s));
  const QList<ChatMessage> &out = run.complete().newMessages;
  ASSERT_EQ(out.size(), 2);  // the goal, and what the round wrote
  EXPECT_EQ(out[1].role, Role::assistant);
  EXPECT_TRUE(out[1].content.startsWith(u"还在汇总，还在汇总，"_s)) << out[1].content.toStdString();
}

TEST(UnattendedRunner, RoundPromptCarriesTheGoalsImagesOnlyInRoundOne) {
  // The goal has a line break to show its two uses: the opening of the first prompt keeps the text
  // as it is, while the line that names the goal puts it on one line.
  ChatMessage goal = ChatMessage::user(u"看图\n 改一下"_s, {.images = {ImagePart{u"cG5n"_s, u"image/png"_s}}});
  const ChatMessage first = UnattendedRunner::roundPrompt(goal, std::nullopt, 1);
  EXPECT_EQ(first.images, goal.images);
  EXPECT_TRUE(first.content.startsWith(u"看图\n 改一下\n\n【无人值守模式 · 第 1 轮】"_s));
  EXPECT_TRUE(first.content.contains(u"\n目标：看图 改一下\n"_s));
  const ChatMessage third = UnattendedRunner::roundPrompt(goal, u"别重试"_s, 3);
  EXPECT_TRUE(third.images.isEmpty());
  EXPECT_TRUE(third.content.startsWith(u"（接着干。）\n【无人值守模式 · 第 3 轮】"_s));
  EXPECT_TRUE(third.content.endsWith(u"会接着跑。\n【提醒】别重试\n"_s));
  // Each prompt is a message of its own with a new id, even though both come from the same goal.
  EXPECT_NE(first.id, third.id);
}

// The closing-line reading written again in JavaScript, straight from its
// rules; node's ECMAScript engine must read every text the same way.
constexpr const char *kNodeClosing = R"js(
const texts = JSON.parse(require('fs').readFileSync(0, 'utf8')).map((u) => String.fromCharCode(...u));
const ws = '\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
const trim = (s) => s.replace(new RegExp('^[' + ws + ']+|[' + ws + ']+$', 'g'), '');
const units = (s) => Array.from({length: s.length}, (_, i) => s.charCodeAt(i));
const out = texts.map((text) => {
  let conclusion = null;
  const doubts = [];
  let inDoubts = false;
  for (const line of text.split('\n')) {
    for (const raw of line.split(/\s+(?=不确定(?:的地方|之处)?\s*[:：])/)) {
      let piece = trim(raw);
      while (piece && '-*•#'.includes(piece[0])) piece = trim(piece.slice(1));
      if (!piece) continue;
      let m;
      if ((m = /^结\s*论\s*[:：]\s*(.*)$/.exec(piece))) { conclusion = trim(m[1]); inDoubts = false; }
      else if ((m = /^不确定(的地方|之处)?\s*[:：]\s*(.*)$/.exec(piece))) { const d = trim(m[2]); if (d) doubts.push(d); inDoubts = true; }
      else if (inDoubts) doubts.push(piece);
    }
  }
  if (conclusion === null && doubts.length === 0) return null;
  const real = doubts.filter((d) => d !== '无' && d !== '没有' && d !== '无。');
  return {conclusion: conclusion === null ? null : units(conclusion), doubts: real.length ? units(real.join('\n')) : null};
});
process.stdout.write(JSON.stringify(out));
)js";

TEST(UnattendedRunner, ClosingLinesReadAsNodeReadsThem) {
  // Later conclusions replace earlier ones, so the text with 部分完成 and then 失败 gives 失败 along with
  // both doubts between them. A conclusion line also closes the list of doubts, which is why
  // "这行不算" is not one. Other rows try separators and spaces on which the two regular expression
  // engines might differ.
  const QStringList texts = {
      u""_s,
      u"还在查。"_s,
      u"- 结 论 ：完成  不确定：无"_s,
      u"结论：\n"_s,
      u"结论：部分完成\n不确定的地方：\n* 路径是猜的\n• 没有备份\n\n结论：失败"_s,
      u"### 结论: done\n不确定之处: 无。\n没有"_s,
      u"不确定：第一条\n第二条\n结论：完成\n这行不算"_s,
      u"做完了\t不确定：a 不确定的地方 ：b"_s,
      u"结论：完成\r\n不确定：\r\n- 格式可能不对\r"_s,
      u"结论：完成\u2028不确定：换行符不同"_s,
      u"---\n#-* 结论：完成\n  -  不确定：  只有一条  "_s,
      u"结论:完成 不确定 : 表头\u3000不确定：全角空格\u00a0不确定：不换行空格"_s,
      u"不确定：无\n无\n没有"_s,
      u"结论：好 😀\n不确定：emoji 🧪 后面"_s,
      u"结论完成\n不确定\n结  论  ：  有空格  "_s,
  };
  Json input = Json::array();
  // Texts cross over as lists of UTF-16 units, so that emoji and unusual line separators reach the
  // script unchanged.
  for (const QString &text : texts) input.push_back(test::units(text));
  const Json answer = test::runNodeScript(kNodeClosing, input);
  ASSERT_EQ(answer.size(), size_t(texts.size()));

  int closings = 0;
  for (qsizetype k = 0; k < texts.size(); ++k) {
    const Json &expected = answer[size_t(k)];
    const std::optional<UnattendedClosing> closing = UnattendedRunner::closingOf(texts[k]);
    // Null from the script means that the text has no closing at all. A text whose doubts all say
    // none still has a closing, with both fields empty.
    ASSERT_EQ(closing.has_value(), !expected.is_null()) << texts[k].toStdString();
    if (!closing) continue;
    ++closings;
    auto field = [](const Json &j) { return j.is_null() ? std::nullopt : std::optional<QString>(test::fromUnits(j)); };
    EXPECT_EQ(closing->conclusion, field(expected["conclusion"])) << texts[k].toStdString();
    EXPECT_EQ(closing->doubts, field(expected["doubts"])) << texts[k].toStdString();
  }
  // Guards against a test that agrees about nothing: if both readers found no closing anywhere,
  // the comparisons above would all pass.
  EXPECT_GE(closings, 10);

  // The bullet line with a spaced head, a full-width colon and an inline
  // "无" doubt.
  const std::optional<UnattendedClosing> bullet = UnattendedRunner::closingOf(u"- 结 论 ：完成  不确定：无"_s);
  ASSERT_TRUE(bullet.has_value());
  EXPECT_EQ(bullet->conclusion, u"完成"_s);
  EXPECT_EQ(bullet->doubts, std::nullopt);
}

}  // namespace
}  // namespace q7
