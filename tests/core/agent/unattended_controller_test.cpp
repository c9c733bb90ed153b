// The unattended controller on its own: a host that records its log lines,
// a desktop shell that records what it is asked and whose hot key the test
// presses, plain rows, the test's clock, and a session stand-in that starts
// a queued goal by beginning its run.

#include "core/agent/unattended_controller.h"

#include <gtest/gtest.h>

#include "core/desktop/desktop_shell.h"
#include "core/util/clock.h"
#include "support/hotkey_recording_shell.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

using Shell = test::HotkeyRecordingShell;

class Host final : public UnattendedHost {
 public:
  bool desktopAvailable() const override { return true; }
  std::shared_ptr<DesktopShell> desktopShell() const override { return shell; }
  std::optional<double> unattendedPrice() const override { return 2.0; }
  QCoro::Task<> logUnattendedBegin(qint64, UnattendedBudget, QString goal, QString) override {
    lines.append(u"begin:"_s + goal);
    co_return;
  }
  QCoro::Task<> logUnattendedRound(UnattendedRoundRecord, QString) override {
    lines.append(u"round"_s);
    co_return;
  }
  QCoro::Task<> logUnattendedFinish(qint64, UnattendedReport report, QString) override {
    lines.append(u"finish:"_s + report.goal);
    co_return;
  }

  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  QStringList lines;
};

class UnattendedControllerTest : public ::testing::Test {
 protected:
  UnattendedControllerTest() {
    controller = std::make_unique<UnattendedController>(
        host, &rows, &clock,
        UnattendedController::Hooks{
            .busy = [this] { return busy; },
            .stop = [this] { ++stops; },
            .start = [this](QString goal) -> QCoro::Task<bool> {
              started.append(goal);
              if (!startWorks) co_return false;
              busy = true;
              controller->begin(goal, true);
              co_return true;
            },
            .changed = [this] { ++changes; },
            .figuresChanged = {},
        });
  }

  // The run in progress ends as the session ends it.
  void endRun(std::optional<UnattendedReport> report = std::nullopt) {
    if (report) controller->onReport(*report);
    busy = false;
    controller->close(std::nullopt);
  }
  static UnattendedReport doneReport(const QString &goal) {
    UnattendedReport report;
    report.goal = goal;
    report.conclusion = UnattendedConclusion::done;
    return report;
  }
  template <class Item>
  QList<Item> itemsOf() const {
    QList<Item> found;
    for (const ChatItem &item : rows.items())
      if (const auto *wanted = std::get_if<Item>(&item)) found.append(*wanted);
    return found;
  }

  ManualClock clock;
  ChatItemList rows;
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::unique_ptr<UnattendedController> controller;
  bool busy = false;
  bool startWorks = true;
  int stops = 0;
  int changes = 0;
  QStringList started;
};

// A goal starts at once when nothing runs; one queued behind a run starts
// the gap after that run closed, and not a moment before.
TEST_F(UnattendedControllerTest, TheQueueStartsAtOnceOrTheGapAfterARun) {
  EXPECT_FALSE(controller->enqueue(u"  "_s));
  EXPECT_TRUE(controller->enqueue(u"整理桌面"_s));
  EXPECT_EQ(started, QStringList{u"整理桌面"_s});
  ASSERT_TRUE(controller->active());
  EXPECT_EQ(controller->run()->goal, u"整理桌面"_s);

  EXPECT_TRUE(controller->enqueue(u"备份照片"_s));
  EXPECT_EQ(controller->queuedGoals(), QStringList{u"备份照片"_s});
  EXPECT_EQ(started.size(), 1) << "a run goes: the goal waits";
  endRun(doneReport(u"整理桌面"_s));
  EXPECT_FALSE(controller->active());
  clock.advance(UnattendedController::kQueueGapMs - 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(started.size(), 1);
  clock.advance(1);
  ASSERT_TRUE(pumpUntil([this] { return started.size() == 2; }));
  EXPECT_EQ(started.last(), u"备份照片"_s);
  EXPECT_TRUE(controller->queuedGoals().isEmpty());
}

// A goal that could not start (no key, a run claimed meanwhile) goes back
// to the front of the queue.
TEST_F(UnattendedControllerTest, AGoalThatCouldNotStartGoesBackToTheFront) {
  busy = true;
  EXPECT_TRUE(controller->enqueue(u"甲"_s));
  EXPECT_TRUE(controller->enqueue(u"乙"_s));
  busy = false;
  startWorks = false;
  controller->startNextSoon();
  clock.advance(UnattendedController::kQueueGapMs);
  ASSERT_TRUE(pumpUntil([this] { return started.size() == 1; }));
  EXPECT_EQ(controller->queuedGoals(), (QStringList{u"甲"_s, u"乙"_s}));
}

// Two queued runs end with one summary of both and a notice of its own;
// a single one ends with its report only.
TEST_F(UnattendedControllerTest, QueuedRunsEndWithOneSummary) {
  struct Case {
    const char *name;
    QStringList goals;
    int summaries;
  };
  const Case cases[] = {{"one", {u"甲"_s}, 0}, {"two", {u"甲"_s, u"乙"_s}, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rows.replaceAll({});
    host->shell->notices.clear();
    started.clear();
    busy = true;
    for (const QString &goal : c.goals) EXPECT_TRUE(controller->enqueue(goal));
    busy = false;
    controller->startNextSoon();
    for (const QString &goal : c.goals) {
      clock.advance(UnattendedController::kQueueGapMs);
      ASSERT_TRUE(pumpUntil([&] { return controller->active() && controller->run()->goal == goal; }));
      endRun(doneReport(goal));
    }
    EXPECT_EQ(started, c.goals);
    EXPECT_EQ(itemsOf<ReportItem>().size(), c.goals.size());
    const QList<QueueSummaryItem> summaries = itemsOf<QueueSummaryItem>();
    ASSERT_EQ(summaries.size(), c.summaries);
    if (c.summaries) {
      EXPECT_EQ(summaries[0].outcomes.size(), 2);
      EXPECT_EQ(host->shell->notices.last().first, u"队列跑完了"_s);
    }
    EXPECT_EQ(host->shell->notices.size(), c.goals.size() + c.summaries);
  }
}

// A run closed before its runner wrote a report gets one from its rounds,
// shown once and logged once; a run with its own report adds no second.
TEST_F(UnattendedControllerTest, AClosedRunIsReportedAndLoggedOnce) {
  struct Case {
    const char *name;
    bool ownReport;
    std::optional<QString> error;
    UnattendedStopReason stop;
  };
  const Case cases[] = {
      {"stopped", false, std::nullopt, UnattendedStopReason::userStopped},
      {"failed", false, u"服务出错了"_s, UnattendedStopReason::error},
      {"reported", true, std::nullopt, UnattendedStopReason::userStopped},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rows.replaceAll({});
    host->lines.clear();
    controller->begin(u"清理日志"_s, false);
    controller->onTurn();
    if (c.ownReport) controller->onReport(doneReport(u"清理日志"_s));
    controller->close(c.error);
    controller->close(c.error);
    ASSERT_TRUE(pumpUntil([&] { return host->lines.size() == 1; }));
    EXPECT_EQ(host->lines, QStringList{u"finish:清理日志"_s});
    const QList<ReportItem> reports = itemsOf<ReportItem>();
    ASSERT_EQ(reports.size(), 1);
    if (c.ownReport) {
      EXPECT_EQ(reports[0].report.conclusion, UnattendedConclusion::done);
    } else {
      ASSERT_TRUE(reports[0].report.stop);
      EXPECT_EQ(reports[0].report.stop->reason, c.stop);
      EXPECT_EQ(reports[0].report.turns, 1);
    }
  }
}

// Armed, the shell keeps the computer awake and the hot key stops a busy
// run; the close gives both back. A registration that lands after the
// controller is gone is given back at once.
TEST_F(UnattendedControllerTest, TheHotKeyIsHeldOnlyWhileARunIsArmed) {
  controller->begin(u"整理桌面"_s, false);
  await(controller->arm());
  EXPECT_TRUE(controller->hotkeyRegistered());
  EXPECT_EQ(host->shell->calls, (QStringList{u"awake"_s, u"register"_s}));
  ASSERT_TRUE(pumpUntil([this] { return !host->shell->presses.empty(); }));
  busy = true;
  host->shell->press();
  ASSERT_TRUE(pumpUntil([this] { return stops == 1; }));
  endRun();
  EXPECT_FALSE(controller->hotkeyRegistered());
  ASSERT_TRUE(pumpUntil([this] { return host->shell->calls.size() == 4; }));
  EXPECT_EQ(host->shell->calls.mid(2), (QStringList{u"unregister"_s, u"asleep"_s}));

  host->shell->calls.clear();
  const OneShot<bool> gate;
  host->shell->registration = gate;
  controller->begin(u"再来"_s, false);
  QCoro::Task<> arming = controller->arm();
  ASSERT_TRUE(pumpUntil([this] { return host->shell->calls.contains(u"register"_s); }));
  controller.reset();
  OneShot<bool>(gate).set(true);
  await(std::move(arming));
  ASSERT_TRUE(pumpUntil([this] { return host->shell->calls.contains(u"unregister"_s); }));
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace q7
