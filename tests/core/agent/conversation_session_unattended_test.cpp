// Unattended runs of the chat's engine over the booted runtime: the report,
// the log and the desktop armed and released, the hot key, interrupted
// reports, the queue, reloads, hand-overs, and the real hot key on a
// private X display.

#include "core/agent/conversation_session.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/desktop/desktop_shell.h"
#include "services/desktop/desktop_factories.h"
#include "services/logs/local_unattended_log.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"
#include "support/headless_desktop.h"
#include "support/hotkey_recording_shell.h"
#include "session_runtime_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::waitFor;
using test::toolCallAnswer;

using RecordingShell = test::HotkeyRecordingShell;

const char *const kClosing = "都整理好了。\n结论：完成\n不确定：无";

class SessionUnattendedTest : public test::SessionRuntimeTest {
 protected:
  void configure(PlatformFactories &factories) override {
    factories.desktopShell = [recorder = shell] { return recorder; };
  }

  static test::ScriptedResponse closing() { return test::chatAnswer({test::chatText(QString::fromUtf8(kClosing))}); }
  QList<ReportItem> reports() const { return itemsOf<ReportItem>(); }
  QList<QueueSummaryItem> summaries() const { return itemsOf<QueueSummaryItem>(); }
  QList<Json> logLines() {
    QFile file(runtime->unattendedLog()->path());
    QList<Json> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) lines.append(Json::parse(line.toStdString()));
    return lines;
  }

  // In place of the fixture's shell: this one offers the hot key.
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
};

// Three rounds ending with the model's closing lines: the report, the
// notice, the shell armed then released, the log; an approval passes with
// the unattended flag and a question gets the note for the model.
TEST_F(SessionUnattendedTest, ARunReportsLogsAndReleasesTheDesktop) {
  QTemporaryDir scratch;
  const QString victim = scratch.filePath(u"old.log"_s);
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  server.enqueue(toolCallAnswer(u"run_command"_s, Json{{"command", toStd(u"rm "_s + victim)}}));
  server.enqueue(toolCallAnswer(u"ask_user"_s, Json{{"question", "留哪个？"},
                                                   {"options", Json::array({Json{{"label", "新的"}}, Json{{"label", "旧的"}}})}}));
  server.enqueue(closing());
  auto &c = make(&clock);
  bool registeredMeanwhile = false;
  QString runId;
  QObject::connect(&server, &test::ScriptedHttpServer::requestArrived, &c, [&](int) {
    registeredMeanwhile = c.hotkeyRegistered() && c.unattendedRun();
    if (c.unattendedRun()) runId = c.unattendedRun()->id;
  });

  EXPECT_TRUE(await(c.submit(op::StartUnattended{u"  清理日志  "_s}), test::kLongWait).taken);
  ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
  EXPECT_TRUE(runId.startsWith(u"un"_s));

  EXPECT_TRUE(registeredMeanwhile);
  EXPECT_FALSE(c.hotkeyRegistered());
  EXPECT_FALSE(c.unattendedRun());
  EXPECT_FALSE(QFile::exists(victim));
  EXPECT_FALSE(c.pendingApproval().has_value());
  EXPECT_TRUE(server.requests()[2].body.contains("现在是无人值守模式，没人在电脑前"));
  ASSERT_EQ(server.requestCount(), 3);

  const QList<ReportItem> found = reports();
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].report.conclusion, UnattendedConclusion::done);
  EXPECT_EQ(found[0].report.goal, u"清理日志"_s);
  EXPECT_EQ(std::get<UserItem>(itemList()[0]).text, u"清理日志"_s);
  ASSERT_TRUE(waitFor([&] { return shell->calls.size() == 4 && shell->notices.size() == 1; }));
  EXPECT_EQ(shell->calls, (QStringList{u"awake"_s, u"register"_s, u"unregister"_s, u"asleep"_s}));
  EXPECT_EQ(shell->notices[0].first, u"无人值守 · 完成"_s);
  EXPECT_EQ(shell->notices[0].second, u"清理日志。点这里看报告。"_s);

  ASSERT_TRUE(waitFor([&] { return logLines().size() == 5; }));
  const QList<Json> lines = logLines();
  QStringList kinds;
  for (const Json &line : lines) {
    kinds.append(QString::fromStdString(line["kind"].get<std::string>()));
    EXPECT_EQ(line["run"], toStd(runId));
  }
  EXPECT_EQ(kinds, (QStringList{u"begin"_s, u"round"_s, u"round"_s, u"round"_s, u"finish"_s}));
}

// The hot key stops the run and empties the queue; the run's report says
// the user stopped it. A hot key that cannot be held does not keep the run
// from starting.
TEST_F(SessionUnattendedTest, TheHotKeyStopsTheRunAndATakenKeyDoesNotBlockIt) {
  for (const bool free : {true, false}) {
    SCOPED_TRACE(free);
    shell->hotkeyFree = free;
    shell->calls.clear();
    server.enqueue(test::heldAnswer(u"先看看"_s));
    auto &c = make(&clock);
    EXPECT_TRUE(await(c.submit(op::StartUnattended{u"整理桌面"_s}), test::kLongWait).taken);
    ASSERT_TRUE(waitFor([&] { return c.busy() && lastAnswer() && !lastAnswer()->text.isEmpty(); }));
    EXPECT_EQ(c.hotkeyRegistered(), free);
    EXPECT_TRUE(await(c.submit(op::EnqueueUnattended{u"再整理邮箱"_s})).taken);
    EXPECT_EQ(c.queuedGoals(), QStringList{u"再整理邮箱"_s});
    if (free) {
      ASSERT_TRUE(waitFor([&] { return shell->listening(); }));
      shell->press();
      ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    } else {
      c.submit(op::Stop{});
    }
    EXPECT_TRUE(c.queuedGoals().isEmpty());
    EXPECT_FALSE(c.unattendedRun());
    const QList<ReportItem> found = reports();
    ASSERT_EQ(found.size(), 1);
    ASSERT_TRUE(found[0].report.stop);
    EXPECT_EQ(found[0].report.stop->reason, UnattendedStopReason::userStopped);
    EXPECT_EQ(found[0].report.stop->detail, u"你按了停"_s);
    EXPECT_EQ(found[0].report.conclusion, UnattendedConclusion::failed);
    ASSERT_TRUE(waitFor([&] { return shell->calls.contains(u"asleep"_s); }));
    EXPECT_EQ(shell->calls.contains(u"unregister"_s), free);
    clock.advance(UnattendedController::kQueueGapMs * 2);
    EXPECT_FALSE(c.busy());
  }
}

// The report of an interrupted run is put together from the recorded rounds.
TEST_F(SessionUnattendedTest, AnInterruptedReportFromTheRecordedRounds) {
  struct Case {
    const char *name;
    bool anyToolSucceeded;
    std::optional<QString> error;
    UnattendedConclusion conclusion;
    UnattendedStopReason reason;
    QString detail;
  };
  const std::vector<Case> cases = {
      {"stopped after a success", true, std::nullopt, UnattendedConclusion::partial, UnattendedStopReason::userStopped,
       u"你按了停"_s},
      {"stopped with nothing done", false, std::nullopt, UnattendedConclusion::failed,
       UnattendedStopReason::userStopped, u"你按了停"_s},
      {"an error shown", true, u"连不上模型服务"_s, UnattendedConclusion::partial, UnattendedStopReason::error,
       u"出错了，这次运行中断：连不上模型服务"_s},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    UnattendedController::Run run;
    run.goal = u"整理"_s;
    run.turns = 2;
    run.promptTokens = 100;
    run.completionTokens = 20;
    run.startedAt = 1'000'000;
    UnattendedRoundRecord round;
    round.turn = 1;
    round.tools = {UnattendedToolRecord{.name = u"run_command"_s, .ok = row.anyToolSucceeded, .detail = u"ls"_s}};
    run.rounds = {round};
    const UnattendedReport report = UnattendedController::interruptedReport(run, row.error, 61'000'000, 2.5);
    EXPECT_EQ(report.conclusion, row.conclusion);
    ASSERT_TRUE(report.stop);
    EXPECT_EQ(report.stop->reason, row.reason);
    EXPECT_EQ(report.stop->detail, row.detail);
    EXPECT_EQ(report.doings.size(), 1);
    EXPECT_EQ(report.elapsed, std::chrono::milliseconds(60'000));
    EXPECT_EQ(report.turns, 2);
    EXPECT_EQ(report.promptTokens, 100);
    EXPECT_EQ(report.pricePerMillion, 2.5);
    EXPECT_TRUE(report.note->contains(u"unattended-tasks.jsonl"_s));
    EXPECT_TRUE(report.doubtful->startsWith(u"这次没跑完"_s));
  }
}

// Queued goals run one after another, 400 virtual ms apart; two or more end
// with one summary and the queue's notice, a single one without.
TEST_F(SessionUnattendedTest, QueuedGoalsRunOneAfterAnother) {
  for (const int goals : {3, 1}) {
    SCOPED_TRACE(goals);
    shell->notices.clear();
    for (int i = 0; i < goals; ++i) server.enqueue(closing());
    const int before = server.requestCount();
    auto &c = make(&clock);
    for (int i = 0; i < goals; ++i) EXPECT_TRUE(await(c.submit(op::EnqueueUnattended{u"目标 %1"_s.arg(i + 1)})).taken);
    EXPECT_FALSE(await(c.submit(op::EnqueueUnattended{u"   "_s})).taken);
    for (int i = 0; i < goals; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(waitFor([&] { return server.requestCount() - before == i + 1 && !c.busy(); }));
      if (i + 1 == goals) break;
      clock.advance(UnattendedController::kQueueGapMs - 1);
      settleEvents();
      EXPECT_FALSE(c.busy());
      clock.advance(1);
      ASSERT_TRUE(waitFor([&] { return c.busy() || server.requestCount() - before == i + 2; }));
    }
    EXPECT_EQ(reports().size(), goals);
    const QList<QueueSummaryItem> found = summaries();
    ASSERT_EQ(found.size(), goals >= 2 ? 1 : 0);
    ASSERT_TRUE(waitFor([&] { return shell->notices.size() == goals + (goals >= 2 ? 1 : 0); }));
    if (goals >= 2) {
      EXPECT_EQ(found[0].outcomes.size(), goals);
      EXPECT_EQ(found[0].outcomes[1].goal, u"目标 2"_s);
      EXPECT_EQ(shell->notices.back().first, u"队列跑完了"_s);
      EXPECT_EQ(shell->notices.back().second, u"3 件：完成 3。点开这里看汇总。"_s);
    }
  }
}

// A goal queued during an unattended run waits out a chat message sent in
// the gap after it, then starts.
TEST_F(SessionUnattendedTest, AQueuedGoalStartsAfterAMessageSentInTheGap) {
  server.enqueue(closing());
  server.enqueue(test::chatAnswer({test::chatText(u"在呢。"_s)}));
  server.enqueue(closing());
  auto &c = make(&clock);
  EXPECT_TRUE(await(c.submit(op::StartUnattended{u"目标一"_s}), test::kLongWait).taken);
  EXPECT_TRUE(await(c.submit(op::EnqueueUnattended{u"目标二"_s})).taken);
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1 && !c.busy(); }));

  QCoro::Task<OpResult> sending = c.submit(op::Send{u"在吗"_s});
  clock.advance(UnattendedController::kQueueGapMs);
  await(std::move(sending), test::kLongWait);
  EXPECT_EQ(server.requestCount(), 2);
  EXPECT_EQ(c.queuedGoals(), QStringList{u"目标二"_s});
  clock.advance(UnattendedController::kQueueGapMs);
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 3 && !c.busy(); }));
  EXPECT_TRUE(c.queuedGoals().isEmpty());
  EXPECT_EQ(reports().size(), 2);
  EXPECT_TRUE(server.requests()[2].body.contains("目标二"));
}

// Live, an unattended run is one answer whose rounds are paragraphs, and
// its report card. What is stored is the goal and every round's messages:
// a reload shows one answer per round and no card, since the report is not
// kept with the conversation (the unattended log holds it).
TEST_F(SessionUnattendedTest, AReloadShowsEachRoundButNotTheReport) {
  const Json call = Json{{"index", 0}, {"id", "call_look"}, {"function", {{"name", "get_time"}, {"arguments", "{}"}}}};
  server.enqueue(test::chatAnswer({test::chatText(u"先看看时间。"_s), test::chatDelta(Json{{"tool_calls", Json::array({call})}})},
                                  "tool_calls"));
  server.enqueue(closing());
  auto &c = make(&clock);
  EXPECT_TRUE(await(c.submit(op::StartUnattended{u"清理日志"_s}), test::kLongWait).taken);
  ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
  const auto shown = [](const QList<ChatItem> &items) {
    QStringList list;
    for (const ChatItem &item : items) {
      if (const auto *user = std::get_if<UserItem>(&item)) list << u"user:"_s + user->text;
      else if (const auto *answer = std::get_if<std::shared_ptr<AssistantItem>>(&item))
        list << u"assistant:"_s + (*answer)->text + u" ["_s + QString::number((*answer)->traces.size()) + u"]"_s;
      else if (std::holds_alternative<ReportItem>(item)) list << u"report"_s;
    }
    return list;
  };
  const QString closingText = QString::fromUtf8(kClosing);
  EXPECT_EQ(shown(itemList()),
            (QStringList{u"user:清理日志"_s, u"assistant:先看看时间。\n\n"_s + closingText + u" [1]"_s, u"report"_s}));

  ASSERT_TRUE(waitFor([&] { return storedMessages().size() == c.history().size(); }));
  const QList<ChatMessage> stored = await(runtime->messageStore()->recent(c.conversationId()));
  EXPECT_EQ(shown(ConversationNavigator::rebuildItems(stored)),
            (QStringList{u"user:清理日志"_s, u"assistant:先看看时间。 [1]"_s, u"assistant:"_s + closingText + u" [0]"_s}));
}

// A run stopped before its own report, with or without words of its
// answer: the next start shows the run as it stopped (the report written at
// the stop), not the goal as a question left unanswered.
TEST_F(SessionUnattendedTest, AStoppedRunIsNotOfferedAsUnansweredAfterARestart) {
  for (const bool words : {false, true}) {
    SCOPED_TRACE(words);
    reboot();
    const int requests = server.requestCount();
    server.enqueue(words ? test::heldAnswer(u"先看看"_s) : test::ScriptedResponse::sse({}).hold());
    auto &c = make(&clock);
    await(c.submit(op::Load{}));
    EXPECT_TRUE(await(c.submit(op::StartUnattended{u"整理桌面"_s}), test::kLongWait).taken);
    ASSERT_TRUE(waitFor([&] {
      return server.requestCount() > requests && (!words || (lastAnswer() && !lastAnswer()->text.isEmpty()));
    }));
    c.submit(op::Stop{});
    ASSERT_EQ(reports().size(), 1);
    ASSERT_TRUE(waitFor([&] { return storedMessages().size() == c.history().size(); }));
    await(c.shutdownAsync());

    reboot();
    auto &again = make(&clock);
    await(again.submit(op::Load{}));
    EXPECT_FALSE(again.error().has_value()) << again.error().value_or(QString()).toStdString();
    EXPECT_FALSE(again.canRetry());
    ASSERT_TRUE(lastAnswer());
    EXPECT_TRUE(lastAnswer()->text.contains(u"为什么停：你按了停"_s)) << lastAnswer()->text.toStdString();
    // One goal per run, the runs one after the other in the same conversation.
    EXPECT_EQ(userItems().size(), words ? 2 : 1);
    await(again.shutdownAsync());
  }
}

TEST_F(SessionUnattendedTest, TheHandOverGoalTable) {
  auto user = [](const QString &text, MessageOrigin origin = MessageOrigin::chat) {
    UserMessageOptions options;
    options.origin = origin;
    return ChatMessage::user(text, options);
  };
  const QList<ChatMessage> history{user(u"整理照片"_s), ChatMessage::assistant(u"好"_s),
                                   user(u"继续"_s, MessageOrigin::autoContinue), user(u"   "_s)};
  struct Case {
    const char *name;
    std::optional<UserItem> carryOver;
    QList<ChatMessage> history;
    QString goal;
  };
  const std::vector<Case> cases = {
      {"the pending message", UserItem{u"m"_s, u"  写周报 "_s, {}, {}}, history, u"写周报"_s},
      {"a continuation", UserItem{u"m"_s, u"继续"_s, {}, {}, MessageOrigin::autoContinue}, history, u"整理照片"_s},
      {"a blank message", UserItem{u"m"_s, u" "_s, {}, {}}, history, u"整理照片"_s},
      {"nothing asked", UserItem{u"m"_s, u"继续"_s, {}, {}, MessageOrigin::autoContinue}, {}, QString()},
      {"no carry-over", std::nullopt, {ChatMessage::assistant(u"好"_s)}, QString()},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(UnattendedController::handoverGoal(row.carryOver, row.history), row.goal);
  }
}

// The interrupted answer is stored below the message it answers, and a
// hand-over that cannot start (the key was cleared) keeps that message.
TEST_F(SessionUnattendedTest, AHandOverKeepsTheMessageAboveItsPartialAnswer) {
  for (const bool keyKept : {true, false}) {
    SCOPED_TRACE(keyKept);
    await(runtime->messageStore()->clear(u"c_legacy"_s));
    fixture.useModelAt(server.url(u"/v1"_s));
    server.enqueue(test::heldAnswer(u"周报开头"_s));
    server.enqueue(closing());
    auto &c = make(&clock);
    QCoro::Task<OpResult> sending = c.submit(op::Send{u"写周报"_s});
    ASSERT_TRUE(waitFor([&] { return lastAnswer() && !lastAnswer()->text.isEmpty(); }));
    const QString userId = userItems().first().id;
    if (!keyKept) fixture.secrets->entries.clear();

    EXPECT_EQ(await(c.submit(op::HandOver{}), test::kLongWait).taken, keyKept);
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    await(std::move(sending), test::kLongWait);
    // The items keep the question above the answer in both cases; the
    // history of a started run has the answer first, as the run sees it.
    EXPECT_EQ(std::get<UserItem>(itemList()[0]).id, userId);
    ASSERT_GE(c.history().size(), 2);
    if (keyKept) {
      EXPECT_EQ(c.history()[0].content, u"周报开头"_s);
      EXPECT_EQ(c.history()[1].id, userId);
      EXPECT_EQ(reports().size(), 1);
    } else {
      EXPECT_EQ(c.history()[0].id, userId);
      EXPECT_EQ(c.history()[1].content, u"周报开头"_s);
      EXPECT_EQ(errorText(), QString::fromUtf16(ConversationSession::kNoKey));
    }

    ASSERT_TRUE(waitFor([&] { return storedMessages().size() >= 2; }));
    const QList<Json> stored = storedMessages();
    EXPECT_EQ(stored[0]["id"], toStd(userId));
    EXPECT_EQ(stored[0]["content"], "写周报");
    EXPECT_EQ(stored[1]["content"], "周报开头");
    if (keyKept) {
      ASSERT_TRUE(waitFor([&] { return storedMessages().size() == 3; }));
      EXPECT_EQ(storedMessages()[2]["content"], toStd(QString::fromUtf8(kClosing)));
      EXPECT_EQ(storedMessages(u"WHERE id = '"_s + userId + u"'"_s).size(), 1);
    }
  }
}

// The real shell of this platform on a private X display: Ctrl+Alt+Esc
// typed by xdotool stops the unattended run.
class SessionUnattendedX11Test : public test::SessionRuntimeTest {
 protected:
  void configure(PlatformFactories &factories) override {
    factories.desktopShell = [channel = host] { return createDesktopShell(channel); };
  }
  void SetUp() override {
    desktop = std::make_unique<test::HeadlessDesktop>(test::HeadlessDesktop::Options{.windowManager = false});
    ASSERT_TRUE(desktop->ok()) << desktop->error().toStdString();
    host = std::make_shared<LinuxDesktopHost>(LinuxDesktopEnvironment{desktop->display(), false});
    SessionRuntimeTest::SetUp();
  }
  void TearDown() override {
    SessionRuntimeTest::TearDown();
    host.reset();
    desktop.reset();
  }

  std::unique_ptr<test::HeadlessDesktop> desktop;
  std::shared_ptr<LinuxDesktopHost> host;
};

TEST_F(SessionUnattendedX11Test, CtrlAltEscOnTheDesktopStopsTheRun) {
  server.enqueue(test::heldAnswer(u"先看看"_s));
  auto &c = make();
  EXPECT_TRUE(await(c.submit(op::StartUnattended{u"整理桌面"_s}), test::kLongWait).taken);
  ASSERT_TRUE(c.hotkeyRegistered());
  ASSERT_TRUE(waitFor([&] { return lastAnswer() && !lastAnswer()->text.isEmpty(); }));
  ASSERT_TRUE(desktop->run(u"xdotool"_s, {u"key"_s, u"ctrl+alt+Escape"_s}));
  ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
  EXPECT_FALSE(c.hotkeyRegistered());
  const QList<ChatItem> items = itemList();
  ASSERT_TRUE(std::holds_alternative<ReportItem>(items.back()));
  EXPECT_EQ(std::get<ReportItem>(items.back()).report.stop->detail, u"你按了停"_s);
  ASSERT_TRUE(waitFor([&] { return server.clientCloses() >= 1; }));
}

}  // namespace
}  // namespace q7
