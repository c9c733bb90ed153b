// The real program while a long answer streams into its window: a local
// chat-completions server (tests/support/paced_answer_server.h) streams a
// 1,000,000-character Markdown answer at 40,000 characters a second, and
// the program, started as a user starts it on an X server, window manager,
// session bus and keyring of its own (tests/support/program_scene.h), is
// watched and acted on from outside. One start per benchmark.
//
//   streamLongAnswer     the whole answer: max_gap_ms, the longest time
//                        between two frames drawn while it streamed (the
//                        scene graph's own timing lines); frames;
//                        stored_after_end_ms, from the last piece to the
//                        finished answer in the SQLite file (given two
//                        minutes: caught_up says whether it came). With
//                        Q7_BENCH_KEEP_LOG=<file> the program's log (the
//                        frames' sync, render and swap times) is kept there.
//   stopDuringAnswer/N   the stop button clicked once N % of the answer was
//                        written: stop_ms, from the click (xdotool started,
//                        the window found before, the server heard while
//                        the tool still runs) to the client's close of the
//                        connection.
//   escDuringAnswer/50   the same with Esc.
//   closeDuringAnswer    the window closed through the window manager at
//                        50 %: exit_ms, to the end of the process (heard_ms
//                        of it until the window's thread logged the request,
//                        shutdown_ms from there);
//                        stored_behind_chars, what was written to the
//                        socket but is not in the stored answer; cut, its
//                        stored cut cause (1: the program ended).
//   sigtermDuringAnswer  the same with SIGTERM; sigtermAtRest beside it.
//   killDuringAnswer     kill -9 at 50 %: behind_s, how far the stored text
//                        was behind what had been written, in seconds of
//                        the stream; most_behind_s, the most it was behind
//                        at any look at the file every 100 ms from 10 %.
//                        killDuringAnswerAtLoad the same with two spinning
//                        threads per core beside it.
// Build in a Release tree to measure (scripts/bench).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/headless_desktop.h"
#include "support/paced_answer_server.h"
#include "support/program_scene.h"
#include "support/wait.h"

namespace {

using namespace Qt::StringLiterals;
using q7::test::HeadlessDesktop;
using q7::test::PacedAnswerServer;
using q7::test::ProgramScene;
using q7::test::pumpUntil;

constexpr qint64 kAnswerChars = 1'000'000;
constexpr int kRate = 40'000;
constexpr int kLimitMs = 600'000;  // "never", not "slow"
constexpr int kCatchUpMs = 120'000;
constexpr char kMarker[] = "long-answer-please";

void ensureApp() {
  static int argc = 1;
  static char name[] = "app_bench";
  static char *argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

double monotonicMs() { return double(QDeadlineTimer::current().deadline()); }

// Spinning threads, at the program's own priority, for as long as it lives.
class Load {
 public:
  explicit Load(int threads) {
    for (int i = 0; i < threads; ++i)
      spinners_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~Load() {
    stop_ = true;
    for (std::thread &spinner : spinners_) spinner.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// A desktop, the server and the program, started and asked the long
// question; throws when something would not start.
struct Scene {
  HeadlessDesktop desktop{{.windowManager = true, .screen = u"1600x1000x24"_s}};
  PacedAnswerServer server;
  std::unique_ptr<ProgramScene> program;
  double streamFromMs = 0;  // the monotonic clock when the answer began

  explicit Scene(PacedAnswerServer::Script script) : server(std::move(script)) {
    if (!desktop.ok()) throw std::runtime_error(desktop.error().toStdString());
    if (!server.listening()) throw std::runtime_error("the server does not listen");
    program = std::make_unique<ProgramScene>(desktop, server.url(u"/v1"_s));
    if (!program->ok()) throw std::runtime_error(program->error().toStdString());
    // The frames' timing lines only: the render loop's debug category also
    // writes a line for every item that changes (24,000 a second while an
    // answer streams), and the program then waits on the pipe to write them.
    program->environment().insert(u"QT_LOGGING_RULES"_s, u"qt.scenegraph.time.renderloop.debug=true"_s);
    program->environment().insert(u"QT_MESSAGE_PATTERN"_s, u"%{time boot} %{message}"_s);
    program->start();
    if (!program->logged("[app] splash done")) throw std::runtime_error("the program never showed its page");
  }

  void ask() {
    const double before = monotonicMs();
    if (!program->send(QString::fromLatin1(kMarker), [&] { return server.answering(); }))
      throw std::runtime_error("the model was never asked:\n" + program->log().toStdString());
    streamFromMs = before;
    pumpUntil([&] { return server.firstPieceMs().has_value(); }, kLimitMs);
    streamFromMs = monotonicMs();
  }

  // Waits until share of the answer was written.
  void waitForShare(int percent) {
    const qint64 chars = kAnswerChars * percent / 100;
    if (!pumpUntil([&] { return server.written() >= chars || !server.answering(); }, kLimitMs))
      throw std::runtime_error("the answer never got that far");
  }

  // The stamp of the first log line holding text, on the monotonic clock.
  std::optional<double> stampOf(const QByteArray &text) const {
    for (const QByteArray &raw : program->log().split('\n')) {
      const QByteArray line = raw.trimmed();
      if (!line.contains(text)) continue;
      bool number = false;
      const double seconds = line.left(line.indexOf(' ')).toDouble(&number);
      if (number) return seconds * 1000.0;
    }
    return std::nullopt;
  }

  // The stamps of the frames drawn, on the monotonic clock. A pass that
  // draws nothing logs a timing line too, but only while the window is not
  // shown, never during the answer.
  QList<double> frames() const {
    QList<double> stamps;
    for (const QByteArray &raw : program->log().split('\n')) {
      const QByteArray line = raw.trimmed();
      const qsizetype space = line.indexOf(' ');
      if (space <= 0 || !line.contains("rame rendered")) continue;
      bool number = false;
      const double seconds = line.left(space).toDouble(&number);
      if (number) stamps.append(seconds * 1000.0);
    }
    return stamps;
  }

  // How long the program took to end once asked, and (from its log) how
  // long its window's thread took to hear the request and how long the
  // shutdown ran after that.
  struct Exit {
    double ms = 0;
    double heardMs = -1;
    double afterMs = -1;
  };
  Exit exitAfter(const std::function<void()> &ask) {
    const double from = monotonicMs();
    ask();
    if (!pumpUntil([&] { return !program->running(); }, kLimitMs)) throw std::runtime_error("the program did not end");
    const double to = monotonicMs();
    Exit exit{to - from};
    if (const std::optional<double> heard = stampOf("[app] exit requested")) {
      exit.heardMs = *heard - from;
      exit.afterMs = to - *heard;
    }
    return exit;
  }
};

void fail(benchmark::State &state, const std::exception &error) { state.SkipWithError(error.what()); }

void streamLongAnswer(benchmark::State &state) {
  ensureApp();
  for (auto _ : state) {
    try {
      Scene scene({.marker = kMarker, .answerChars = kAnswerChars, .charsPerSecond = kRate});
      scene.ask();
      pumpUntil([&] { return scene.server.answerEnded() || !scene.program->running(); }, kLimitMs);
      const double lastPiece = monotonicMs();
      QElapsedTimer stored;
      stored.start();
      // A window that falls far behind is given two minutes to catch up;
      // the figure then says only that it did not.
      const bool caughtUp = pumpUntil(
          [&] {
            const auto answer = scene.program->storedAnswer();
            return !scene.program->running() || (answer && answer->chars >= kAnswerChars && answer->cut == 0);
          },
          kCatchUpMs);
      state.counters["stored_after_end_ms"] = double(stored.elapsed());
      state.counters["caught_up"] = caughtUp && scene.program->running() ? 1 : 0;
      // A second more for the frames of the last pieces.
      q7::test::pump(1'000);
      const QList<double> frames = scene.frames();
      double gap = 0;
      int drawn = 0;
      double previous = scene.streamFromMs;
      for (const double at : frames) {
        if (at < scene.streamFromMs) continue;
        if (at > lastPiece) break;
        gap = std::max(gap, at - previous);
        previous = at;
        ++drawn;
      }
      gap = std::max(gap, lastPiece - previous);
      state.counters["max_gap_ms"] = gap;
      state.counters["frames"] = drawn;
      state.counters["stream_s"] = (lastPiece - scene.streamFromMs) / 1000.0;
      state.SetIterationTime(gap / 1000.0);
      if (const QByteArray keep = qgetenv("Q7_BENCH_KEEP_LOG"); !keep.isEmpty()) {
        QFile out(QString::fromLocal8Bit(keep));
        if (out.open(QIODevice::WriteOnly)) out.write(scene.program->log());
      }
      // Ended by the signal whose deadline its handler arms: a window still
      // catching up may not hear a close for minutes.
      scene.exitAfter([&] { ::kill(pid_t(scene.program->process().processId()), SIGTERM); });
    } catch (const std::exception &error) {
      fail(state, error);
    }
  }
}
BENCHMARK(streamLongAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

enum class StopBy { button, esc };

void stopAt(benchmark::State &state, StopBy by) {
  ensureApp();
  for (auto _ : state) {
    try {
      // Held open after its last piece: a stop that comes late still ends it.
      Scene scene({.marker = kMarker, .answerChars = kAnswerChars, .charsPerSecond = kRate, .hold = true});
      scene.ask();
      scene.waitForShare(int(state.range(0)));
      // Found first: the capture is no part of the time the stop takes.
      const std::optional<QPoint> button = scene.program->stopButton();
      if (by == StopBy::button && !button) throw std::runtime_error("no stop button on the screen");
      const QStringList action = by == StopBy::button
                                     ? ProgramScene::clickArguments(scene.program->windowId(), button->x(), button->y())
                                     : QStringList{u"key"_s, u"Escape"_s};
      const qint64 from = scene.server.nowMs();
      // Not waited for: the server hears the close while the tool still runs.
      const std::unique_ptr<QProcess> tool = scene.program->start(u"xdotool"_s, action);
      if (!pumpUntil([&] { return scene.server.clientClosedMs().has_value() || !scene.program->running(); }, kLimitMs) ||
          !scene.server.clientClosedMs())
        throw std::runtime_error("the stop never closed the connection");
      tool->waitForFinished(60'000);
      const double ms = double(*scene.server.clientClosedMs() - from);
      state.counters["stop_ms"] = ms;
      state.SetIterationTime(ms / 1000.0);
      scene.exitAfter([&] { scene.program->closeWindow(); });
    } catch (const std::exception &error) {
      fail(state, error);
    }
  }
}

void stopDuringAnswer(benchmark::State &state) { stopAt(state, StopBy::button); }
BENCHMARK(stopDuringAnswer)->Arg(10)->Arg(50)->Arg(90)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void escDuringAnswer(benchmark::State &state) { stopAt(state, StopBy::esc); }
BENCHMARK(escDuringAnswer)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

enum class EndBy { close, sigterm, kill };

void endAt(benchmark::State &state, EndBy by, int loadThreads = 0) {
  ensureApp();
  for (auto _ : state) {
    try {
      Scene scene({.marker = kMarker, .answerChars = kAnswerChars, .charsPerSecond = kRate});
      std::unique_ptr<Load> load;
      if (loadThreads > 0) load = std::make_unique<Load>(loadThreads);
      scene.ask();
      // While it streams, the stored answer is sampled: the most it was
      // behind at any sample, beside what the kill finds.
      double mostBehind = 0;
      const qint64 half = kAnswerChars / 2;
      while (by == EndBy::kill && scene.server.written() < half && scene.server.answering()) {
        q7::test::pump(100);
        const qint64 written = scene.server.written();
        const auto stored = scene.program->storedAnswer();
        if (written < kAnswerChars / 10) continue;
        mostBehind = std::max(mostBehind, double(written - (stored ? stored->chars : 0)) / kRate);
      }
      scene.waitForShare(50);
      qint64 written = 0;
      const Scene::Exit exit = scene.exitAfter([&] {
        written = scene.server.written();
        switch (by) {
          case EndBy::close: scene.program->closeWindow(); break;
          case EndBy::sigterm: ::kill(pid_t(scene.program->process().processId()), SIGTERM); break;
          case EndBy::kill: ::kill(pid_t(scene.program->process().processId()), SIGKILL); break;
        }
      });
      load.reset();
      const auto answer = scene.program->storedAnswer();
      if (!answer) throw std::runtime_error("no answer stored");
      if (by == EndBy::kill) {
        const double behind = double(written - answer->chars) / kRate;
        state.counters["behind_s"] = behind;
        state.counters["most_behind_s"] = mostBehind;
        state.SetIterationTime(std::max(behind, 0.0));
      } else {
        state.counters["exit_ms"] = exit.ms;
        state.counters["heard_ms"] = exit.heardMs;
        state.counters["shutdown_ms"] = exit.afterMs;
        state.counters["stored_behind_chars"] = double(scene.server.written() - answer->chars);
        state.SetIterationTime(exit.ms / 1000.0);
      }
      state.counters["stored_chars"] = double(answer->chars);
      state.counters["cut"] = answer->cut;
    } catch (const std::exception &error) {
      fail(state, error);
    }
  }
}

void closeDuringAnswer(benchmark::State &state) { endAt(state, EndBy::close); }
BENCHMARK(closeDuringAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void sigtermDuringAnswer(benchmark::State &state) { endAt(state, EndBy::sigterm); }
BENCHMARK(sigtermDuringAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void sigtermAtRest(benchmark::State &state) {
  ensureApp();
  for (auto _ : state) {
    try {
      Scene scene({.marker = kMarker});
      q7::test::pump(1'000);
      const Scene::Exit exit =
          scene.exitAfter([&] { ::kill(pid_t(scene.program->process().processId()), SIGTERM); });
      state.counters["exit_ms"] = exit.ms;
      state.counters["heard_ms"] = exit.heardMs;
      state.counters["shutdown_ms"] = exit.afterMs;
      state.SetIterationTime(exit.ms / 1000.0);
    } catch (const std::exception &error) {
      fail(state, error);
    }
  }
}
BENCHMARK(sigtermAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void killDuringAnswer(benchmark::State &state) { endAt(state, EndBy::kill); }
BENCHMARK(killDuringAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void killDuringAnswerAtLoad(benchmark::State &state) {
  endAt(state, EndBy::kill, 2 * int(std::thread::hardware_concurrency()));
}
BENCHMARK(killDuringAnswerAtLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
