// Whole-screen capture and the typing rate of characters off the keyboard
// map into a real Qt window, against a private Xvfb of 1600 x 900 (started
// with -displayfd, stopped by pid).

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <signal.h>

#include <cstdio>

#include "core/desktop/desktop_channel.h"
#include "core/desktop/input_bytes.h"
#include "services/platform/linux_desktop/injection_ledger.h"
#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/x11_operations.h"

namespace {

QString lineStartingWith(QProcess &process, const QString &prefix) {
  do {
    while (process.canReadLine()) {
      const QString line = QString::fromUtf8(process.readLine()).trimmed();
      if (line.startsWith(prefix)) return line;
    }
  } while (process.waitForReadyRead(20'000));
  return {};
}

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

// 2,500 characters off the keyboard map (the most one batch takes) typed
// into the Qt test window, which has the focus, until it has handled every
// key; checked against what its line edit holds afterwards.
void BM_TypeCjkCharacters(benchmark::State &state) {
  PrivateXvfb xvfb;
  const auto connection = q7::x11::Connection::open(xvfb.display());
  if (!connection) {
    state.SkipWithError("no Xvfb");
    return;
  }
  QProcess fixture;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xvfb.display()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  fixture.setProcessEnvironment(environment);
  fixture.start(QStringLiteral(Q7_DESKTOP_FIXTURE), {});
  const QString ready = lineStartingWith(fixture, QStringLiteral("ready "));
  const QRegularExpressionMatch edit = QRegularExpression(QStringLiteral("edit=(\\d+),(\\d+)")).match(ready);
  const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("id=(\\d+)")).match(ready);
  if (!edit.hasMatch() || !id.hasMatch()) {
    state.SkipWithError("the test window did not start");
    return;
  }
  // No window manager here: the focus is given, and the click picks the
  // line edit.
  xcb_set_input_focus(connection->raw(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(id.captured(1).toUInt()), XCB_CURRENT_TIME);
  q7::x11::InjectionLedger ledger;
  q7::x11::TypingControl typing({}, q7::x11input::kBatchBudgetMs);
  q7::x11::setCursor(*connection, edit.captured(1).toInt(), edit.captured(2).toInt(), ledger);
  q7::x11::send(*connection,
                q7::InputBytes::mouseButton(q7::InputMouseButton::left, true) +
                    q7::InputBytes::mouseButton(q7::InputMouseButton::left, false),
                ledger, typing);
  lineStartingWith(fixture, QStringLiteral("pressed:edit"));

  QRandomGenerator random(7);
  QString text;
  for (int i = 0; i < 2500; ++i) text += QChar(char16_t(0x4e00 + random.bounded(0x5000)));
  const QByteArray records = q7::InputBytes::text(text);
  const QByteArray enter = q7::InputBytes::combo({13});
  // A failed batch ends the run, not the process: the server and the
  // window must still be stopped.
  for (auto _ : state) try {
    q7::x11::send(*connection, records, ledger, typing);
    state.PauseTiming();
    q7::x11::send(*connection, enter, ledger, typing);
    const QString typed = lineStartingWith(fixture, QStringLiteral("text:")).mid(5);
    q7::x11::send(*connection, q7::InputBytes::combo({17, 65}) + q7::InputBytes::combo({8}), ledger, typing);
    state.ResumeTiming();
    if (typed != text) {
      qsizetype at = 0;
      while (at < typed.size() && at < text.size() && typed[at] == text[at]) ++at;
      std::fprintf(stderr, "typed %lld of %lld, first difference at %lld\n", (long long)typed.size(), (long long)text.size(), (long long)at);
      state.SkipWithError("the window received other text");
    }
  } catch (const q7::ChannelPlatformError &error) {
    state.SkipWithError(error.message().toStdString().c_str());
    break;
  }
  state.SetItemsProcessed(state.iterations() * text.size());
  fixture.kill();
  fixture.waitForFinished(3000);
}
BENCHMARK(BM_TypeCjkCharacters)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
