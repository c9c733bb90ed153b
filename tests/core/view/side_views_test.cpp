#include <gtest/gtest.h>

#include "core/view/side_views.h"

namespace q7::view {
namespace {

using namespace Qt::StringLiterals;

TEST(SideViews, TokensAndRunningTimes) {
  // Below 10000 the number is printed as it is; from there it is counted in units of 10000. An
  // exact multiple has no decimal, as in 800000, but a value that merely rounds to a whole keeps
  // it: 19999 gives 2.0.
  const std::pair<qint64, const char *> tokens[] = {
      {0, "0"}, {9999, "9999"}, {10000, "1 万"}, {15000, "1.5 万"}, {85000, "8.5 万"},
      {800000, "80 万"}, {10049, "1.0 万"}, {10050, "1.0 万"}, {19999, "2.0 万"}, {123456, "12.3 万"}};
  for (const auto &[count, text] : tokens) EXPECT_EQ(tokenCount(count), QString::fromUtf8(text)) << count;
  EXPECT_EQ(runningTime(0), u"0 秒"_s);
  EXPECT_EQ(runningTime(59), u"59 秒"_s);
  EXPECT_EQ(runningTime(60), u"1 分 0 秒"_s);
  EXPECT_EQ(runningTime(61), u"1 分 1 秒"_s);
  // Minutes are not folded into hours: 3725 = 62 * 60 + 5.
  EXPECT_EQ(runningTime(3725), u"62 分 5 秒"_s);
}

TEST(SideViews, TodoProgress) {
  using S = TodoStatus;
  // Two items are in progress, and the line takes the first of them, c.
  const TodoProgress mixed = todoProgress({{u"a"_s, S::completed}, {u"b"_s, S::completed}, {u"c"_s, S::inProgress},
                                           {u"d"_s, S::inProgress}, {u"e"_s, S::pending}});
  EXPECT_EQ(mixed.done, 2);
  EXPECT_EQ(mixed.total, 5);
  EXPECT_EQ(mixed.line, u"c"_s);
  EXPECT_TRUE(mixed.current);
  const TodoProgress all = todoProgress({{u"a"_s, S::completed}, {u"b"_s, S::completed}});
  EXPECT_EQ(all.line, u"全部做完了"_s);
  EXPECT_FALSE(all.current);
  // Pending items are not named: with nothing in progress and something left to do, a fixed text
  // is shown.
  EXPECT_EQ(todoProgress({{u"a"_s, S::pending}, {u"b"_s, S::pending}, {u"c"_s, S::pending}}).line, u"还没开始下一步"_s);
}

BackgroundTask task(const char *id, QString command, bool running, std::optional<int> code = std::nullopt,
                    qint64 elapsedMs = 0, bool timedOut = false) {
  BackgroundTask t;
  t.id = QString::fromLatin1(id);
  t.command = std::move(command);
  // A fixed start shared by all tasks, so that the tests can choose now relative to it.
  t.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  t.running = running;
  t.exitCode = code;
  t.elapsed = std::chrono::milliseconds(elapsedMs);
  t.timedOut = timedOut;
  return t;
}

TEST(SideViews, BackgroundStripTexts) {
  // 61.9 seconds after the start; the fraction is cut, which gives 1 minute 1 second below.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + 61'900);
  const QString longCommand = u"npm run build -- --watch --verbose --xy=1"_s;
  // One character over the limit of 40, the shortest command that still gets cut.
  ASSERT_EQ(longCommand.size(), 41);
  // The finished task comes first and two running ones follow, so the strip has to skip bg-1 and
  // settle on bg-2.
  const QList<BackgroundTask> tasks{task("bg-1", u"sleep 5"_s, false, 0, 5000),
                                    task("bg-2", longCommand, true), task("bg-3", u"tail -f log"_s, true)};
  const BackgroundSummary summary = backgroundSummary(tasks, now);
  EXPECT_TRUE(summary.anyRunning);
  EXPECT_EQ(summary.summary, u"后台 2 个在跑 · 1 个已结束"_s);
  EXPECT_EQ(summary.current, u"· "_s + longCommand.left(40) + u"… · 1 分 1 秒"_s) << "cut to 40 and an ellipsis";

  const BackgroundSummary done = backgroundSummary({task("bg-1", u"ls"_s, false, 0)}, now);
  EXPECT_FALSE(done.anyRunning);
  // With nothing running, the counts give way to a fixed text.
  EXPECT_EQ(done.summary, u"后台任务 · 都结束了"_s);
  EXPECT_TRUE(done.current.isEmpty());

  struct Case {
    BackgroundTask task;
    const char *word;
    StatusTone tone;
  };
  // A running task shows its time instead of a code. Among finished ones a timeout outranks the
  // exit code, since bg-5 has code 0 and is still red; a missing code is a danger too, and only a
  // plain 0 is calm.
  const Case cases[] = {
      {task("bg-1", u"x"_s, true), "1 分 1 秒", StatusTone::accent},
      {task("bg-2", u"x"_s, false, 0, 59'000), "退出码 0", StatusTone::tertiary},
      {task("bg-3", u"x"_s, false, 3), "退出码 3", StatusTone::danger},
      {task("bg-4", u"x"_s, false), "没了", StatusTone::danger},
      {task("bg-5", u"x"_s, false, 0, 0, true), "超时", StatusTone::danger},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.task.id.toStdString());
    const TaskStatus status = taskStatus(c.task, now);
    EXPECT_EQ(status.word, QString::fromUtf8(c.word));
    EXPECT_EQ(status.tone, c.tone);
  }
  // Measured against now it would be 61; the recorded 59,999 ms are cut to 59.
  EXPECT_EQ(taskSeconds(task("bg-2", u"x"_s, false, 0, 59'999), now), 59) << "a finished task keeps its recorded time";
}

TEST(SideViews, UnattendedBannerStatus) {
  EXPECT_EQ(unattendedStatus(0, 0, 0), u"无人值守：准备中…"_s);
  // The limits of 80 rounds and 800000 tokens come from the function, not from the caller. Round 0
  // means that the run is still preparing, and the queue part is added in either state once
  // something is waiting.
  EXPECT_EQ(unattendedStatus(3, 85000, 0), u"无人值守 · 第 3/80 轮 · 8.5 万 / 80 万 token"_s);
  EXPECT_EQ(unattendedStatus(1, 9999, 2), u"无人值守 · 第 1/80 轮 · 9999 / 80 万 token · 队列还有 2 件"_s);
  EXPECT_EQ(unattendedStatus(0, 0, 1), u"无人值守：准备中… · 队列还有 1 件"_s);
}

}  // namespace
}  // namespace q7::view
