// The danger judge runs on every command the model sends: how long one
// judgement takes over a corpus of everyday and risky command lines.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/code/danger_judge.h"
#include "support/paths.h"

namespace {

using namespace Qt::StringLiterals;

const QStringList &corpus() {
  static const QStringList lines = [] {
    QFile file(q7::test::fixturePath(u"danger_judge/commands.txt"_s));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing danger_judge/commands.txt");
    QStringList out;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n'))
      if (!line.isEmpty() && !line.startsWith(u'#')) out.append(line);
    return out;
  }();
  return lines;
}

void judgeEveryCommand(benchmark::State &state) {
  q7::judgeCommand(u"warm up");
  for (auto _ : state)
    for (const QString &line : corpus()) benchmark::DoNotOptimize(q7::judgeCommand(line));
  state.SetItemsProcessed(state.iterations() * corpus().size());
}
BENCHMARK(judgeEveryCommand);

void judgeLongScript(benchmark::State &state) {
  const QString script = corpus().join(u"\nprint('x')\n"_s).repeated(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(q7::judgeScript(script));
  state.SetBytesProcessed(state.iterations() * script.size() * 2);
}
BENCHMARK(judgeLongScript)->Arg(1)->Arg(10);

void normalizeEveryCommand(benchmark::State &state) {
  for (auto _ : state)
    for (const QString &line : corpus()) benchmark::DoNotOptimize(q7::normalizeCommand(line));
  state.SetItemsProcessed(state.iterations() * corpus().size());
}
BENCHMARK(normalizeEveryCommand);

// Lines written to make a reader slow or make it run out of memory: deep
// nesting, long runs of openers and quotes, and the forms that make the
// grammar's error recovery work hardest. Each must be judged within a
// click's 100 ms and a few megabytes (the tests say what each is judged).
QString hostileLine(int which) {
  switch (which) {
    case 0:
      return u"find . -exec "_s.repeated(10000) + u"ls"_s;
    case 1:
      return u"sudo "_s.repeated(100000) + u"ls"_s;
    case 2:
      return QString(200000, u'"');
    case 3:
      return u"cmd /c "_s.repeated(100000) + u"ls"_s;
    case 4:
      return u"echo "_s + u"$("_s.repeated(20000);
    case 5:
      return u"x() { "_s.repeated(10000);
    case 6:
      return QString(60000, u'`');
    case 7:
      return u"a <<E\n"_s.repeated(8000);
    case 8:
      return u"x=("_s.repeated(20000);
    case 9:
      return u"bash -c \"bash -c \\\"eval "_s.repeated(2000);
    case 10:
      return u"echo $((+"_s.repeated(16000) + u"1"_s;
    // The same kinds just short of the length the grammar reads.
    case 11:
      return u"find . -exec "_s.repeated(5000) + u"ls"_s;
    case 12:
      return u"sudo "_s.repeated(13000) + u"ls"_s;
    case 13:
      return QString(65000, u'"');
    case 14:
      return u"cmd /c "_s.repeated(9000) + u"ls"_s;
    // A long value named again and again; a written file run again and again.
    case 15:
      return u"a="_s + QString(30000, u'x') + u"; echo"_s + u" $a"_s.repeated(10000);
    case 16:
      return u"echo ls > a; "_s + u"sh a; . a; "_s.repeated(5000);
    case 17:
      return u"echo ls >> a; "_s.repeated(4000) + u"sh a"_s;
    // What the shell evaluates: here-document bodies, arithmetic names, globs, awk's redirections.
    case 18:
      return u"cat <<E\n"_s + u"`ls` $((x)) \\$y\n"_s.repeated(3000) + u"E"_s;
    case 19:
      return u"x=1; "_s.repeated(10000) + u"(( x ))"_s;
    case 20:
      return u"ls "_s + u"~/.s?h "_s.repeated(5000);
    case 21:
      return u"awk '"_s + u"{ print > (\"a\" \"b\") } "_s.repeated(1500) + u"'"_s;
    case 22:
      return u"echo $((1"_s + u"+1"_s.repeated(1999) + u"))"_s;
    case 23:
      return u"echo $((1"_s + u"+1"_s.repeated(19999) + u")); rm -rf ~/Documents"_s;
    case 24:
      return u"[[ -n a"_s + u" && -n a"_s.repeated(6999) + u" ]]"_s;
    case 25:
      return u"[[ -n a"_s + u" && -n a"_s.repeated(19999) + u" ]]"_s;
    // Files written and run, and what programs read as their program.
    case 26:
      return u"cat > a.sh <<'E'\n"_s + QString(60000, u'x') + u"\nE\nsh a.sh"_s;
    case 27:
      return u"awk"_s + u" -f -"_s.repeated(2000) + u" <<'E'\n"_s + u"{ print $1 }\n"_s.repeated(3000) + u"E"_s;
    case 28:
      return u"make -E '"_s + u"$(shell "_s.repeated(7000) + u")"_s.repeated(7000) + u"'"_s;
    case 29: {
      QString line;
      for (int i = 0; i < 1000; ++i) line += u"echo 'echo %1' > a; sh a; "_s.arg(i);
      return line;
    }
    // Arithmetic around a command around arithmetic, 5,000 times (60 KB).
    case 30:
      return u"echo "_s + u"$(( $( "_s.repeated(5000) + u"echo 1"_s + u" ) ))"_s.repeated(5000);
    // Brackets whose every "]" a class takes: each "[" would scan to the end.
    case 31:
      return u"ls ~/.s"_s + u"["_s.repeated(30000) + u"[:a:]*"_s;
    // Backticks inside backticks, each level's backslashes doubled: 14
    // levels (32 K) are the deepest that fit in a line the grammar reads;
    // and 50 levels written with one backslash each, as by hand.
    case 32: {
      QString line = u"rm -rf ~/Documents"_s;
      for (int level = 0; level < 14; ++level)
        line = u"echo `"_s +
               line.replace(u"\\"_s, u"\\\\"_s).replace(u"`"_s, u"\\`"_s).replace(u"$"_s, u"\\$"_s) + u'`';
      return line;
    }
    case 33:
      return u"echo `"_s + u"echo \\`"_s.repeated(49) + u"rm -rf ~/Documents"_s + u"\\`"_s.repeated(49) + u'`';
    default: {
      QString tee = u"tee -a"_s;
      for (int i = 0; i < 700; ++i) tee += u" f%1"_s.arg(i);
      tee += u" <<'E' >/dev/null\n"_s + u"echo 1234567\n"_s.repeated(1900) + u"E\n"_s;
      return tee + tee + u"sh f699"_s;
    }
  }
}

const char *const kHostileNames[] = {"findExec10000",     "sudo100000",       "quotes200000",   "cmdC100000",
                                     "substitution20000", "functions10000",   "backticks60000", "heredocs8000",
                                     "arrays20000",       "nestedShells2000", "unary16000",     "findExec5000",
                                     "sudo13000",         "quotes65000",      "cmdC9000",       "valueNamed10000",
                                     "fileRun10000",      "appends4000",      "heredocBackticks3000",
                                     "arithmetic10000",   "globs5000",        "awkRedirections1500",
                                     "sum2000",           "sum20000",         "doubleBracket7000",
                                     "doubleBracket20000", "heredocLine60000", "awkStdin2000",
                                     "makeShell7000",      "writtenOver1000",  "nestedArithmetic5000",
                                     "globBrackets30000",  "backticksNested14", "backticksNaive50",
                                     "teeAppends700"};

long residentKiB(const char *field) {
  FILE *status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long value = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, std::strlen(field)) == 0) value = std::atol(line + std::strlen(field));
  std::fclose(status);
  return value;
}

// The memory one judgement adds at its peak, measured in a child process
// so that the peaks of earlier benchmarks do not count.
double peakMiB(const QString &line) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const long before = residentKiB("VmRSS:");
    benchmark::DoNotOptimize(q7::judgeCommand(line));
    const long added = residentKiB("VmHWM:") - before;
    (void)!write(fds[1], &added, sizeof added);
    _exit(0);
  }
  close(fds[1]);
  long added = -1024;
  (void)!read(fds[0], &added, sizeof added);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return double(added) / 1024.0;
}

void judgeHostileLine(benchmark::State &state, int which) {
  const QString line = hostileLine(which);
  for (auto _ : state) benchmark::DoNotOptimize(q7::judgeCommand(line));
  state.counters["peak_MiB"] = peakMiB(line);
}

const bool registered = [] {
  for (int which = 0; which < int(std::size(kHostileNames)); ++which)
    benchmark::RegisterBenchmark((std::string("judgeHostile/") + kHostileNames[which]).c_str(), judgeHostileLine, which)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
