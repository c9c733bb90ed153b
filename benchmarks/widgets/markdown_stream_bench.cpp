// An answer streams into its Markdown view: a 20,000-unit answer grows by
// 20 units every 32 ms, and each growth is parsed again, diffed against the
// blocks shown and drawn. Timed per growth: from the new text to its frame
// on screen, by quarter of the answer (the parse grows with the text).

#include <QFile>

#include "bench_window.h"
#include "support/paths.h"

namespace {

using namespace Qt::StringLiterals;
using namespace q7::bench;

// The fixture answer (headings, lists, a quote, code, a rule, CJK), numbered
// and repeated to the length wanted.
QString longAnswer(qsizetype units) {
  QFile file(q7::test::fixturePath(u"markdown/answer.md"_s));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("tests/fixtures/markdown/answer.md is missing");
  const QString piece = QString::fromUtf8(file.readAll());
  QString text;
  for (int part = 1; text.size() < units; ++part) text += u"\n\n## 第 %1 部分\n\n"_s.arg(part) + piece;
  return text.left(units);
}

// The answer's view as the chat shows it, following the newest line.
const QByteArray kScene = R"(
import QtQuick
import Q7
Rectangle {
    property alias text: answer.text
    color: Theme.colors.background
    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 24
        contentHeight: answer.height
        contentY: Math.max(0, contentHeight - height)
        MarkdownText {
            id: answer
            width: flick.width
        }
    }
}
)";

void streamAnswer(benchmark::State &state) {
  constexpr int kUnits = 20'000;
  constexpr int kStep = 20;
  const QString answer = longAnswer(kUnits);
  for (auto _ : state) {
    TimedWindow window(kScene, {800, 900});
    const int steps = kUnits / kStep;
    const StreamTimes times = stream(window, steps, 32, [&](int i) {
      window.root()->setProperty("text", answer.left(static_cast<qsizetype>(i + 1) * kStep));
    });
    report(state, times);
    // The same frames by quarter of the answer: the last quarter parses
    // the longest texts.
    const size_t quarter = times.total.size() / 4;
    for (size_t q = 0; q < 4 && quarter > 0; ++q) {
      const std::vector<double> part(times.total.begin() + static_cast<std::ptrdiff_t>(q * quarter),
                                     times.total.begin() + static_cast<std::ptrdiff_t>((q + 1) * quarter));
      state.counters["q" + std::to_string(q + 1) + "_p95_ms"] = percentile(part, 0.95);
    }
  }
}
BENCHMARK(streamAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
