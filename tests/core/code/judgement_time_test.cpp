#include "core/code/danger_judge.h"
#include "core/code/judgement_worker.h"
#include "core/code/shell_reading.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString ruleOf(const DangerVerdict &v) { return v.rule.value_or(QString()); }

// A limit for "it ends at all", far above any judgement's deadline: the
// benchmark measures how fast.
constexpr qint64 kEndsAtAllMs = 30'000;

QString sumOf(int terms) { return u"1"_s + u"+1"_s.repeated(terms - 1); }
QString doubleBracketOf(int terms) { return u"[[ -n a"_s + u" && -n a"_s.repeated(terms - 1) + u" ]]"_s; }

struct PlantedEndlessWalk {
  PlantedEndlessWalk() { plantEndlessWalk(true); }
  ~PlantedEndlessWalk() { plantEndlessWalk(false); }
  PlantedEndlessWalk(const PlantedEndlessWalk &) = delete;
  PlantedEndlessWalk &operator=(const PlantedEndlessWalk &) = delete;
};

// Lines whose every operator sat on a walk up the parents: each ends with a
// verdict, the destructive tail still asks.
TEST(JudgementTime, LongArithmeticAndTestLinesEnd) {
  struct Case {
    QString line;
    QStringList rules;  // any of these; none for any verdict at all
  } cases[] = {
      // Past 1 KiB the parse has its own budget: on a loaded machine even
      // these may be read as text only.
      {u"echo $(("_s + sumOf(1000) + u"))"_s, {}},
      // Past the parse's budget the text is read as text ("1+1+…" looks
      // like base64 there): any verdict, as long as there is one.
      {u"echo $(("_s + sumOf(4000) + u"))"_s, {}},
      {u"echo $(("_s + sumOf(20000) + u"))"_s, {}},
      {u"echo $(("_s + sumOf(20000) + u")); rm -rf ~/Documents"_s, {u"delete"_s, u"unreadable-command"_s}},
      {u"(( "_s + sumOf(20000) + u" ))"_s, {}},
      {u"[[ 1 -eq "_s + sumOf(5000) + u" ]] && echo ok"_s, {}},
      {doubleBracketOf(1000), {}},
      {doubleBracketOf(20000), {u""_s, u"unreadable-command"_s}},
      // Past 65,535 characters the grammar reads nothing: asked all the same.
      {doubleBracketOf(20000) + u"; rm -rf ~/Documents"_s, {u"delete"_s, u"unreadable-command"_s}},
  };
  for (const Case &c : cases) {
    QElapsedTimer clock;
    clock.start();
    const QString rule = ruleOf(judgeCommand(c.line));
    EXPECT_LT(clock.elapsed(), kEndsAtAllMs) << c.line.left(40).toStdString();
    EXPECT_TRUE(c.rules.isEmpty() || c.rules.contains(rule)) << c.line.left(40).toStdString() << " gave " << rule.toStdString();
  }
}

// Without any deadline the reading of a long sum still ends and reads the
// whole line: the walk itself is linear, not cut short by the clock.
TEST(JudgementTime, TheWalkIsLinearWithoutADeadline) {
  for (const QString &line : {u"echo $(("_s + sumOf(8000) + u"))"_s, doubleBracketOf(8000),
                              u"bash -c 'echo $(("_s + sumOf(8000) + u"))'"_s,
                              u"bash -c '[[ 1 -eq "_s + sumOf(8000) + u" ]]'"_s}) {
    QElapsedTimer clock;
    clock.start();
    const ShellReading reading = readShellLine(line);
    EXPECT_LT(clock.elapsed(), kEndsAtAllMs);
    EXPECT_FALSE(reading.unreadable) << line.left(40).toStdString();
    EXPECT_FALSE(reading.unknownCommand) << line.left(40).toStdString();
  }
}

TEST(JudgementTime, AReadingPastTheDeadlineIsUnreadable) {
  const PlantedEndlessWalk planted;
  for (const QString &line : {u"ls"_s, u"git status"_s, u"echo hi | wc -c"_s}) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ruleOf(judgeCommand(line)), u"unreadable-command"_s) << line.toStdString();
    EXPECT_LT(clock.elapsed(), kEndsAtAllMs);
  }
  // A past deadline stops the reading before anything is cleared.
  EXPECT_TRUE(readShellLine(u"ls"_s, JudgementClock::now() + 50ms).unreadable);
  // A walk that never reaches the command still asks.
  EXPECT_EQ(ruleOf(judgeCommandBy(u"rm -rf build"_s, JudgementClock::now() + 50ms)), u"unreadable-command"_s);
}

TEST(JudgementTime, ADeadlineAlreadyPastClearsNothing) {
  EXPECT_EQ(ruleOf(judgeCommandBy(u"ls"_s, JudgementClock::now() - 1s)), u"unreadable-command"_s);
  EXPECT_EQ(ruleOf(judgeScriptBy(u"print(1)"_s, JudgementClock::now() - 1s)), u"unreadable-command"_s);
}

// The event loop goes on while the worker judges a line that takes the
// whole deadline; without a worker the same judgement runs inline and
// gives the same verdict.
TEST(JudgementTime, TheWorkerKeepsTheEventLoopRunning) {
  ASSERT_TRUE(startJudgementWorker());
  ASSERT_TRUE(startJudgementWorker());  // once only
  EXPECT_TRUE(judgementWorkerRunning());
  {
    const PlantedEndlessWalk planted;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(20);
    const DangerVerdict verdict = test::await(judgeCommandOffThread(u"ls"_s), int(kEndsAtAllMs));
    EXPECT_EQ(ruleOf(verdict), u"unreadable-command"_s);
    // The judgement took about the deadline; the loop ticked through it.
    EXPECT_GE(ticks, 5);
  }
  EXPECT_EQ(ruleOf(test::await(judgeCommandOffThread(u"rm -rf build"_s))), u"delete"_s);
  EXPECT_EQ(ruleOf(test::await(judgeCommandOffThread(u"git status"_s))), u""_s);
  EXPECT_EQ(ruleOf(test::await(judgeScriptOffThread(u"import shutil; shutil.rmtree(p)"_s))), u"script-delete"_s);
  stopJudgementWorker();
  EXPECT_FALSE(judgementWorkerRunning());
  EXPECT_EQ(ruleOf(test::await(judgeCommandOffThread(u"rm -rf build"_s))), u"delete"_s);
  EXPECT_EQ(ruleOf(test::await(judgeCommandOffThread(u"git status"_s))), u""_s);
}

}  // namespace
}  // namespace q7
