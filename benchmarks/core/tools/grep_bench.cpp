// The grep tool over the system include folder (the walk stops at 20,000
// files) beside grep -rI and a single-threaded ripgrep over the very same
// files in the same run, once without case (the tool's default) and once
// with it. Each row prints the tool's time and its ratios to the two peers
// (per_grep, per_rg: below 1 is faster); the goal is per_grep <= 1. All
// three meet the files in the page cache.

#include "core/tools/builtin/grep_tool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace Qt::StringLiterals;

const QString kRoot = u"/usr/include"_s;

// The files the tool's walk reaches, in a file xargs hands to the peers.
const QString &fileList() {
  static QTemporaryFile list;
  static const bool written = [] {
    if (!list.open()) throw std::runtime_error("no temporary file");
    q7::FileToolBase::walkFiles(kRoot, [](const QString &file) {
      list.write(QFile::encodeName(file) + '\n');
      return true;
    });
    list.flush();
    return true;
  }();
  (void)written;
  static const QString name = list.fileName();
  return name;
}

qint64 timePeer(const QStringList &command) {
  QElapsedTimer timer;
  timer.start();
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(u"xargs"_s, QStringList{u"-d"_s, u"\n"_s, u"-a"_s, fileList()} + command);
  if (!process.waitForFinished(600'000)) throw std::runtime_error("peer did not finish");
  return timer.nsecsElapsed();
}

void againstPeers(benchmark::State &state, const QString &pattern, bool caseSensitive) {
  q7::GrepTool::Options options;
  options.pattern = pattern;
  options.caseSensitive = caseSensitive;
  const std::atomic<bool> stop{false};
  QStringList grep{u"grep"_s, u"-nIH"_s};
  QStringList rg{u"rg"_s, u"-j1"_s, u"-n"_s, u"--no-ignore"_s, u"--hidden"_s};
  if (!caseSensitive) {
    grep << u"-i"_s;
    rg << u"-i"_s;
  }
  grep << u"--"_s << pattern;
  rg << u"--"_s << pattern;
  // One pass untimed: whoever went first would otherwise read the files
  // from the disk and the others from the page cache.
  benchmark::DoNotOptimize(q7::GrepTool::search(kRoot, options, stop));
  double tool = 0, grepTime = 0, rgTime = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const q7::ToolResult result = q7::GrepTool::search(kRoot, options, stop);
    const qint64 spent = timer.nsecsElapsed();
    if (!result.ok) throw std::runtime_error(result.content.toStdString());
    benchmark::DoNotOptimize(result);
    state.SetIterationTime(double(spent) / 1e9);
    tool += double(spent);
    grepTime += double(timePeer(grep));
    rgTime += double(timePeer(rg));
  }
  state.counters["per_grep"] = tool / grepTime;
  state.counters["per_rg"] = tool / rgTime;
}

void noMatchWithoutCase(benchmark::State &state) { againstPeers(state, u"zq7_nothing_matches_this"_s, false); }
BENCHMARK(noMatchWithoutCase)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void noMatchWithCase(benchmark::State &state) { againstPeers(state, u"zq7_nothing_matches_this"_s, true); }
BENCHMARK(noMatchWithCase)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A pattern that matches rarely, so matches are printed but the search
// still reads every file before max_results is reached.
void rareMatches(benchmark::State &state) { againstPeers(state, u"pthread_mutex_consistent"_s, false); }
BENCHMARK(rareMatches)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
