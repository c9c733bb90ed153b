// The first whole-screen capture of a program, on a private Xvfb of each
// size: every iteration is a process of its own (first_capture), so
// nothing of an earlier capture is in memory. The figure is the capture's
// own time, from the connection to the answer, without the process's
// start.

#include <benchmark/benchmark.h>

#include <QProcess>

#include <algorithm>
#include <vector>

#include "support/headless_desktop.h"

namespace {

using q7::test::HeadlessDesktop;

void BM_FirstCapture(benchmark::State &state, const char *screen) {
  HeadlessDesktop desktop(HeadlessDesktop::Options{.windowManager = false, .screen = QString::fromLatin1(screen)});
  if (!desktop.ok()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    QProcess probe;
    probe.setProcessEnvironment(desktop.environment());
    probe.start(QStringLiteral(Q7_FIRST_CAPTURE), {});
    if (!probe.waitForFinished(60'000) || probe.exitCode() != 0) {
      state.SkipWithError("the capture failed");
      break;
    }
    const QByteArray line = probe.readAllStandardOutput().trimmed();
    if (!line.startsWith("ms ")) {
      state.SkipWithError("the probe said nothing");
      break;
    }
    const double ms = line.mid(3).toDouble();
    times.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["max_ms"] = times.back();
}
BENCHMARK_CAPTURE(BM_FirstCapture, 1280x800, "1280x800x24")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK_CAPTURE(BM_FirstCapture, 2560x1440, "2560x1440x24")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace
