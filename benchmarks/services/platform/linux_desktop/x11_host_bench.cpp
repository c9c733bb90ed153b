// Whole-screen capture and the typing rate of characters off the keyboard
// map, against a private Xvfb of 1600 x 900 (started with -displayfd, stopped
// by pid).

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QRandomGenerator>

#include <signal.h>

#include "core/desktop/input_bytes.h"
#include "services/platform/linux_desktop/injection_window.h"
#include "services/platform/linux_desktop/x11_operations.h"

namespace {

class PrivateXvfb {
 public:
  PrivateXvfb() {
    server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1600x900x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server_.waitForStarted(10'000)) return;
    while (!server_.canReadLine() && server_.waitForReadyRead(10'000)) {
    }
    display_ = ":" + server_.readLine().trimmed();
  }
  ~PrivateXvfb() {
    if (server_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(server_.processId()), SIGTERM);
    server_.waitForFinished(3000);
  }
  const QByteArray &display() const { return display_; }

 private:
  QProcess server_;
  QByteArray display_;
};

void BM_CaptureWholeScreen(benchmark::State &state) {
  PrivateXvfb xvfb;
  const auto connection = q7::x11::Connection::open(xvfb.display());
  if (!connection) {
    state.SkipWithError("no Xvfb");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(q7::x11::capture(*connection));
}
BENCHMARK(BM_CaptureWholeScreen)->Unit(benchmark::kMillisecond);

void BM_TypeCjkCharacters(benchmark::State &state) {
  PrivateXvfb xvfb;
  const auto connection = q7::x11::Connection::open(xvfb.display());
  if (!connection) {
    state.SkipWithError("no Xvfb");
    return;
  }
  QRandomGenerator random(7);
  QString text;
  for (int i = 0; i < 158; ++i) text += QChar(char16_t(0x4e00 + random.bounded(0x5000)));
  const QByteArray records = q7::InputBytes::text(text);
  q7::x11::InjectionWindow window;
  for (auto _ : state) benchmark::DoNotOptimize(q7::x11::send(*connection, records, window));
  state.SetItemsProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_TypeCjkCharacters)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
