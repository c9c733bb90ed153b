// A search that matches nothing over the system include folder (the walk
// stops at 20,000 files), beside grep -rniI and a single-threaded ripgrep
// over the same folder in the same run. The search must stay within 1.5
// times grep's time.

#include "core/tools/builtin/grep_tool.h"

#include <QProcess>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace Qt::StringLiterals;

const QString kRoot = u"/usr/include"_s;
const QString kPattern = u"zq7_nothing_matches_this"_s;

void grepTool(benchmark::State &state) {
  q7::GrepTool::Options options;
  options.pattern = kPattern;
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    const q7::ToolResult result = q7::GrepTool::search(kRoot, options, stop);
    if (!result.ok) throw std::runtime_error(result.content.toStdString());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(grepTool)->Unit(benchmark::kMillisecond)->UseRealTime();

void runProgram(benchmark::State &state, const QString &program, const QStringList &arguments) {
  for (auto _ : state) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(600'000)) throw std::runtime_error("peer did not finish");
    benchmark::DoNotOptimize(process.readAllStandardOutput());
  }
}

void grepRniI(benchmark::State &state) { runProgram(state, u"grep"_s, {u"-rniI"_s, kPattern, kRoot}); }
BENCHMARK(grepRniI)->Unit(benchmark::kMillisecond)->UseRealTime();

void ripgrepOneThread(benchmark::State &state) {
  runProgram(state, u"rg"_s, {u"-j1"_s, u"-i"_s, u"--no-ignore"_s, u"--hidden"_s, kPattern, kRoot});
}
BENCHMARK(ripgrepOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
