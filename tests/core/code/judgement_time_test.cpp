#include "core/code/danger_judge.h"
#include "core/code/judgement_worker.h"
#include "core/code/shell_reading.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString ruleOf(const DangerVerdict &v) { return v.rule.value_or(QString()); }

// A limit for "it ends at all", far above the wall-clock backstop that ends
// a judgement the machine starves: the benchmark measures how fast.
constexpr qint64 kEndsAtAllMs = 4 * std::chrono::milliseconds(kJudgementBackstop).count();

QString sumOf(int terms) { return u"1"_s + u"+1"_s.repeated(terms - 1); }
QString doubleBracketOf(int terms) { return u"[[ -n a"_s + u" && -n a"_s.repeated(terms - 1) + u" ]]"_s; }

// Every core kept busy three times over while it lives.
class BusyCores {
 public:
  BusyCores() {
    const unsigned busy = 3 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < busy; ++i)
      threads.emplace_back([this] {
        while (!stopping.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyCores() {
    stopping = true;
    for (std::thread &t : threads) t.join();
  }
  BusyCores(const BusyCores &) = delete;
  BusyCores &operator=(const BusyCores &) = delete;

 private:
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;
};

// The verdict of `judge` on a thread of its own, as the judgement worker
// judges: beside busy cores it gets a share of a core, so its judgement takes
// several times its CPU time on the wall clock.
QString judgedOnThread(const std::function<DangerVerdict()> &judge) {
  QString rule;
  std::thread([&] { rule = ruleOf(judge()); }).join();
  return rule;
}

// Spends this thread's CPU time until `work` more of it is used.
void burn(JudgementBudget::Work work) {
  const JudgementBudget::Work until = threadWorkNow() + work;
  while (threadWorkNow() < until) {
  }
}

struct PlantedEndlessWalk {
  PlantedEndlessWalk() { plantEndlessWalk(true); }
  ~PlantedEndlessWalk() { plantEndlessWalk(false); }
  PlantedEndlessWalk(const PlantedEndlessWalk &) = delete;
  PlantedEndlessWalk &operator=(const PlantedEndlessWalk &) = delete;
};

// The bound is the thread's own work: time the thread does not run (asleep,
// or waiting for a core) spends none of it; the wall clock's backstop ends
// it all the same.
TEST(JudgementBudget, CountsTheThreadsWorkAndStopsAtTheBackstop) {
  const JudgementBudget unbounded;
  EXPECT_FALSE(unbounded.over());
  EXPECT_EQ(unbounded.safeFor(), JudgementBudget::Work::max());

  const JudgementBudget work = JudgementBudget::fromNow(50ms, 1h);
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(work.over()) << "asleep, the thread spent none of its work";
  ASSERT_TRUE(work.safeFor());
  EXPECT_LE(*work.safeFor(), 50ms);
  burn(60ms);
  EXPECT_TRUE(work.over());
  EXPECT_FALSE(work.safeFor());

  const JudgementBudget backstop = JudgementBudget::fromNow(1h, 50ms);
  EXPECT_FALSE(backstop.over());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(backstop.over());

  // A part counts from the whole's start, what the whole spent before too.
  const JudgementBudget whole = JudgementBudget::fromNow(1h, 1h);
  burn(30ms);
  const JudgementBudget part = whole.firstOf(20ms);
  EXPECT_TRUE(part.over());
  EXPECT_FALSE(whole.over());
  EXPECT_FALSE(whole.firstOf(1s).over());
  EXPECT_FALSE(unbounded.firstOf(1ms).over());
}

// A line's verdict is the line's: a 2,000-line everyday script and lines of
// 1,000 terms (whose parse has the reading's own budget) are judged alike
// quiet and on a thread that gets a small share of the cores.
TEST(JudgementTime, VerdictsAtLoadAreTheVerdictsQuiet) {
  const QString everyday = u"echo 日志 line with words and/paths\n"_s.repeated(2000);
  const struct {
    const char *name;
    std::function<DangerVerdict()> judge;
    QString rule;  // quiet
  } cases[] = {
      {"2,000-line script", [&] { return judgeScript(everyday); }, u""_s},
      {"2,000-line script, a delete last", [&] { return judgeScript(everyday + u"rm -rf out\n"_s); }, u"delete"_s},
      {"sum of 1,000 terms", [] { return judgeCommand(u"echo $(("_s + sumOf(1000) + u"))"_s); }, u""_s},
      // dash runs "((" as two subshells, and "1+1+…" as a command.
      {"(( )) of 1,000 terms", [] { return judgeCommand(u"(( "_s + sumOf(1000) + u" ))"_s); }, u"base64-blob"_s},
      {"[[ ]] of 1,000 tests", [] { return judgeCommand(doubleBracketOf(1000)); }, u""_s},
      {"bash -c of 1,000 terms", [] { return judgeCommand(u"bash -c 'echo $(("_s + sumOf(1000) + u"))'"_s); }, u""_s},
  };
  // Each verdict is printed too, so a run beside outside load shows them.
  const auto judged = [](const auto &c, const char *when) {
    const QString rule = judgedOnThread(c.judge);
    std::cout << when << ": " << c.name << " -> " << (rule.isEmpty() ? "-" : rule.toStdString()) << "\n";
    EXPECT_EQ(rule, c.rule) << when << ": " << c.name;
  };
  for (const auto &c : cases) judged(c, "quiet");
  const BusyCores load;
  for (int round = 0; round < 2; ++round)
    for (const auto &c : cases) judged(c, "at load");
}

// Lines whose every operator sat on a walk up the parents: each ends with a
// verdict, the destructive tail still asks.
TEST(JudgementTime, LongArithmeticAndTestLinesEnd) {
  struct Case {
    QString line;
    QStringList rules;  // any of these; none for any verdict at all
  } cases[] = {
      // Past 1 KiB the reading has a budget of its own, which this one fits
      // in any build at any load.
      {u"echo $(("_s + sumOf(1000) + u"))"_s, {u""_s}},
      // Past the parse's budget the text is read as text ("1+1+…" looks
      // like base64 there): any verdict, as long as there is one.
      {u"echo $(("_s + sumOf(4000) + u"))"_s, {}},
      {u"echo $(("_s + sumOf(20000) + u"))"_s, {}},
      {u"echo $(("_s + sumOf(20000) + u")); rm -rf ~/Documents"_s, {u"delete"_s, u"unreadable-command"_s}},
      {u"(( "_s + sumOf(20000) + u" ))"_s, {}},
      {u"[[ 1 -eq "_s + sumOf(5000) + u" ]] && echo ok"_s, {}},
      {doubleBracketOf(1000), {u""_s}},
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

QString filesWrittenAndRun(int files) {
  QString line;
  for (int i = 0; i < files; ++i) line += u"echo ls > f%1; sh f%1; "_s.arg(i);
  return line + u"echo 'rm -rf ~/Documents' > last; sh last"_s;
}
// One file written and run under its aliases: "a", "./a", "././a"…
QString oneFileByAliases(int writes) {
  QString line;
  for (int i = 0; i < writes; ++i) {
    const QString name = u"./"_s.repeated(i % 3) + u"a"_s;
    line += u"echo ls >> %1; sh %1; "_s.arg(name);
  }
  return line + u"echo 'rm -rf ~/Documents' >> ././a; sh ./a"_s;
}
// One file written over with a new text a thousand times, run each time.
QString oneFileWrittenOver(int times) {
  QString line;
  for (int i = 0; i < times; ++i) line += u"echo 'echo %1' > a; sh a; "_s.arg(i);
  return line;
}
QString heredocOfOneLine(qsizetype characters) {
  return u"cat > a.sh <<'E'\n"_s + QString(characters, u'x') + u"\nE\nsh a.sh; rm -rf ~/Documents"_s;
}
QString heredocOfShortLines(qsizetype characters) {
  return u"cat > a.sh <<'E'\n"_s + u"echo 12345678\n"_s.repeated(characters / 14) + u"E\nsh a.sh"_s;
}
// Every "-f -" reads the same here-document as the program again.
QString oneInputReadOften(int times, qsizetype characters) {
  return u"awk"_s + u" -f -"_s.repeated(times) + u" <<'E'\n"_s + u"{ print $1 }\n"_s.repeated(characters / 13) + u"E"_s;
}
// Appended to hundreds of files twice: each would hold a copy of its own.
QString appendedToManyFiles(int files, qsizetype characters) {
  QString tee = u"tee -a"_s;
  for (int i = 0; i < files; ++i) tee += u" f%1"_s.arg(i);
  tee += u" <<'E' >/dev/null\n"_s + u"echo 1234567\n"_s.repeated(characters / 13) + u"E\n"_s;
  return tee + tee + u"sh f%1"_s.arg(files - 1);
}

// Files written on the line and then run, and what programs read as their
// program: lines built to make either work for ever or grow. Each ends with
// a verdict; a line not read in time asks.
TEST(JudgementTime, FilesWrittenAndRunAndProgramInputsEnd) {
  struct Case {
    QString line;
    QStringList rules;  // any of these
  } cases[] = {
      // Over the parse's length: not read, asked.
      {filesWrittenAndRun(10000), {u"unreadable-command"_s}},
      {filesWrittenAndRun(2500), {u"delete"_s, u"unreadable-command"_s}},
      {oneFileByAliases(1000), {u"delete"_s, u"unreadable-command"_s}},
      {oneFileWrittenOver(1000), {u"unknown-command"_s, u"unreadable-command"_s}},
      // Past the judge's length, nothing is read at all.
      {heredocOfOneLine(50'000'000), {u"unreadable-command"_s}},
      {heredocOfOneLine(60'000), {u"unreadable-command"_s}},
      {heredocOfShortLines(60'000), {u""_s, u"unreadable-command"_s}},
      {u"echo 'rm -rf ~/Documents' > a; cat a"_s + u" | sh"_s.repeated(5000), {u"pipe-to-shell"_s, u"unreadable-command"_s}},
      {oneInputReadOften(2000, 40'000), {u"unreadable-command"_s}},
      {appendedToManyFiles(700, 25'000), {u"unknown-command"_s, u"unreadable-command"_s}},
      // make's "$(shell …)" nested thousands deep, closed and not.
      {u"make -E '"_s + u"$(shell "_s.repeated(7000) + u")"_s.repeated(7000) + u"'"_s, {u"unreadable-command"_s}},
      {u"make -E '"_s + u"$(shell"_s.repeated(8000) + u"'"_s, {u"unreadable-command"_s}},
  };
  for (const Case &c : cases) {
    QElapsedTimer clock;
    clock.start();
    const QString rule = ruleOf(judgeCommand(c.line));
    EXPECT_LT(clock.elapsed(), kEndsAtAllMs) << c.line.left(40).toStdString();
    EXPECT_TRUE(c.rules.contains(rule)) << c.line.left(40).toStdString() << " gave " << rule.toStdString();
  }
}

// Without a deadline the same readings stop at their bounds, not at the
// clock's.
TEST(JudgementTime, FilesAndProgramInputsStopAtTheirBounds) {
  // Every alias reaches the one file; all of it is read.
  const ShellReading aliases = readShellLine(oneFileByAliases(1000));
  EXPECT_FALSE(aliases.unreadable);
  EXPECT_TRUE(aliases.commands.contains(u"rm -rf ~/Documents"_s));
  // A file keeps at most 64 texts; past them it is only known when run.
  EXPECT_TRUE(readShellLine(oneFileWrittenOver(1000)).unknownCommand);
  EXPECT_FALSE(readShellLine(oneFileWrittenOver(64)).unknownCommand);
  // A long line in a here-document is not parsed; short lines are.
  EXPECT_TRUE(readShellLine(heredocOfOneLine(60'000)).unreadable);
  EXPECT_TRUE(readShellLine(u"cat <<'E'\n"_s + QString(5'000, u'x') + u"\nE"_s).unreadable);
  EXPECT_FALSE(readShellLine(u"cat <<'E'\n"_s + QString(4'000, u'x') + u"\nE"_s).unreadable);
  EXPECT_FALSE(readShellLine(heredocOfShortLines(60'000)).unreadable);
  // The same input read as a program over and over: a quarter megabyte in all.
  EXPECT_TRUE(readShellLine(oneInputReadOften(2000, 40'000)).unreadable);
  EXPECT_FALSE(readShellLine(oneInputReadOften(5, 40'000)).unreadable);
  // Past a quarter megabyte of written text, a file is only known when run.
  EXPECT_TRUE(readShellLine(appendedToManyFiles(700, 25'000)).unknownCommand);
  EXPECT_FALSE(readShellLine(appendedToManyFiles(3, 25'000)).unknownCommand);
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
  // Arithmetic around a command around arithmetic: dash evaluates no
  // value there, bash runs the commands inside its arithmetic.
  const QString nested = u"echo "_s + u"$(( $( "_s.repeated(3000) + u"echo 1"_s + u" ) ))"_s.repeated(3000);
  const ShellReading asDash = readShellLine(nested, JudgementBudget(), ShellDialect::dash);
  EXPECT_FALSE(asDash.unreadable);
  EXPECT_FALSE(asDash.unknownCommand);
  EXPECT_TRUE(readShellLine(nested, JudgementBudget(), ShellDialect::bash).unknownCommand);
}

TEST(JudgementTime, AReadingPastTheDeadlineIsUnreadable) {
  const PlantedEndlessWalk planted;
  for (const QString &line : {u"ls"_s, u"git status"_s, u"echo hi | wc -c"_s}) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(ruleOf(judgeCommand(line)), u"unreadable-command"_s) << line.toStdString();
    EXPECT_LT(clock.elapsed(), kEndsAtAllMs);
  }
  // A spent budget stops the reading before anything is cleared, by the
  // thread's work or by the wall clock's backstop.
  EXPECT_TRUE(readShellLine(u"ls"_s, JudgementBudget::fromNow(50ms, kJudgementBackstop)).unreadable);
  EXPECT_TRUE(readShellLine(u"ls"_s, JudgementBudget::fromNow(kJudgementWork, 50ms)).unreadable);
  // Past the first short lines the walk spends the reading's own budget,
  // not the whole judgement's: with a minute of work left it ends.
  const QString longLine = u"ls"_s + u" a"_s.repeated(1000);
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(readShellLine(longLine, JudgementBudget::fromNow(60s, 120s)).unreadable);
  EXPECT_LT(clock.elapsed(), kEndsAtAllMs);
  // A walk that never reaches the command still asks.
  EXPECT_EQ(ruleOf(judgeCommandBy(u"rm -rf build"_s, JudgementBudget::fromNow(50ms, kJudgementBackstop))),
            u"unreadable-command"_s);
}

TEST(JudgementTime, ABudgetAlreadySpentClearsNothing) {
  for (const JudgementBudget &spent :
       {JudgementBudget::fromNow(-1s, kJudgementBackstop), JudgementBudget::fromNow(kJudgementWork, -1s)}) {
    EXPECT_EQ(ruleOf(judgeCommandBy(u"ls"_s, spent)), u"unreadable-command"_s);
    EXPECT_EQ(ruleOf(judgeScriptBy(u"print(1)"_s, spent)), u"unreadable-command"_s);
  }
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
