// A streaming answer is parsed again each time it grows (every 32 ms), and
// the file pane renders Markdown files up to 256 KiB: how long one parse of
// ordinary and adversarial texts takes.

#include "core/view/markdown.h"

#include <QString>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

QString ordinaryAnswer(qsizetype units) {
  const QString piece =
      u"## 第一步：检查配置\n\n先打开 `config.yaml`，确认 **端口** 没有被占用，详见 "
      u"https://example.com/docs/setup。然后：\n\n1. 运行 *一次* 构建\n2) 看 ~~旧的~~ 日志\n"
      u"  继续说明 [链接](http://x.y)\n- 要点一\n- 要点二\n\n> 注意：别在生产环境试。\n\n"
      u"```bash\nmake -j4 && ./run --port 8080\n```\n\n---\n\n"_s;
  QString text;
  while (text.size() < units) text += piece;
  return text.left(units);
}

QString adversarial(qsizetype units) {
  QString text;
  while (text.size() < units) text += u"[*_`~h**~~ (http"_s;
  return text.left(units);
}

void parseAnswer(benchmark::State &state, QString (*make)(qsizetype)) {
  const QString text = make(state.range(0));
  for (auto _ : state) {
    const QList<q7::markdown::Block> blocks = q7::markdown::parse(text);
    for (const auto &block : blocks)
      if (const auto *para = std::get_if<q7::markdown::Para>(&block))
        benchmark::DoNotOptimize(q7::markdown::parseInline(para->text));
  }
  state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void ordinary(benchmark::State &state) { parseAnswer(state, ordinaryAnswer); }
void worstCase(benchmark::State &state) { parseAnswer(state, adversarial); }
BENCHMARK(ordinary)->Arg(40000)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(worstCase)->Arg(40000)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);

void singleLineOfBrackets(benchmark::State &state) {
  const QString text = QString(state.range(0), u'[') + u"]"_s;
  for (auto _ : state) benchmark::DoNotOptimize(q7::markdown::parseInline(text));
}
BENCHMARK(singleLineOfBrackets)->Arg(40000)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);

// The growing answer of a stream: 20 units more at each step.
void streamingSteps(benchmark::State &state) {
  const QString full = ordinaryAnswer(20000);
  for (auto _ : state)
    for (qsizetype end = 20; end <= full.size(); end += 20 * 50)
      benchmark::DoNotOptimize(q7::markdown::parse(full.left(end)));
}
BENCHMARK(streamingSteps)->Unit(benchmark::kMillisecond);

}  // namespace
