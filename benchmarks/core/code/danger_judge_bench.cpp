// The danger judge runs on every command the model sends: how long one
// judgement takes over a corpus of everyday and risky command lines.

#include "core/code/danger_judge.h"
#include "support/paths.h"

#include <QFile>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <stdexcept>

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

}  // namespace
