#pragma once
// What the interface benchmarks share: the application made as the program
// makes it (style, fonts, theme), a window whose frames are timed from the
// change that asked for them until they are on screen, and the process's
// private memory. Run them on a display of their own (run_on_xvfb.sh).
//
// Benchmark: `benchmarks/app` (`app_bench`, not run by ctest) starts a copy of
// the real program on a private Xvfb and session bus, with an empty data folder
// and with a 2,000-message conversation, beside `minimal_window` (the smallest
// Qt Quick Controls window, built with it) started the same way, and reports
// exec → first frame, → application page ready, → shell frame and → splash done
// (from the scene graph's timing log, stamped on the monotonic clock), frames
// drawn at rest, and private memory from `smaps_rollup` with its dirty part by
// mapping (heap, anonymous, libraries) from `smaps`, with a warm and an empty
// shader cache.
//
// Interface benchmarks (`benchmarks/widgets`, `widgets_bench`, linked to `app`)
// time the real views in a window: `bench_window.h`'s `TimedWindow::frameAfter`
// measures from a change to the first frame whose synchronisation began once
// the change was made (render thread stamps; a change that waits lets earlier
// motion draw frames that do not show it), `stream` paces changes every 32 ms.
// `markdown_stream_bench` streams a 20,000-unit answer into `MarkdownText`;
// `message_list_bench` opens a 2,000-message conversation from a real SQLite
// file (first frame, private memory over the empty chat, delegates alive),
// streams an answer at its bottom and opens the conversation again in the same
// window (`again_first_frame_ms`: a window's first rows pay once for what its
// render thread keeps, its own font engines, the glyph caches and the
// pipelines). Its newest messages are opened both in a window that has drawn no
// text yet (`/1`) and from a short conversation (`/2`), as a user switches: the
// program's window has drawn text from its splash on, so `/2` holds the goal.
// `manyExchanges` puts 200 exchanges at the list's bottom (a question, an
// answer streamed in four steps) and reports what memory grew from the 20th to
// the 200th: private dirty memory and the allocator's live bytes (all arenas,
// and the interface thread's alone: llvmpipe's pools on the render thread move
// by megabytes whatever the list does), with the list on screen (`/0`) and for
// the items alone (`/1`); the interface thread's growth with the list holds the
// goal (the items' own plus 0.5 MiB). `longAnswer` streams one answer of
// 100,000, 300,000 and 1,000,000 units into the list at 40,000 a second,
// told as the chat state tells it, and reports the interface thread's
// processor time per thousand units (the 1,000,000 one within 1.5 times the
// 100,000 one) and the private dirty memory the answer left (at most 30 MiB;
// the libraries' clean pages, private only while no other process maps
// them, are left out). Run them on a display of their own:
// `benchmarks/widgets/run_on_xvfb.sh build/release/benchmarks/widgets_bench`
// (Xvfb `-displayfd`, own bus).

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/ui_engine.h"
#include "core/platform/desktop_appearance.h"
#include "design/theme.h"

namespace q7::bench {

using namespace Qt::StringLiterals;

inline qint64 nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double msBetween(qint64 from, qint64 to) { return static_cast<double>(to - from) / 1e6; }

inline void ensureGuiApp() {
  static int argc = 1;
  static char name[] = "widgets_bench";
  static char *argv[] = {name, nullptr};
  if (QCoreApplication::instance()) return;
  ui::applyRenderingDefaults();
  auto *app = new QGuiApplication(argc, argv);
  QQuickStyle::setStyle(u"Basic"_s);
  ui::registerInterfaceFonts();
  auto *appearance = new FixedDesktopAppearance(app);
  ui::Theme::install(new ui::Theme(appearance, app));
}

// Runs the event loop for `ms`, or until `done` answers true when given.
inline void pumpFor(double ms, const std::function<bool()> &done = {}) {
  const qint64 until = nowNs() + static_cast<qint64>(ms * 1e6);
  while (nowNs() < until && !(done && done())) {
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::max(1, static_cast<int>(std::min<qint64>((until - nowNs()) / 1'000'000, done ? 5 : 1'000'000))));
    loop.exec();
  }
}

// The private memory of this process in MiB (what it alone holds: its heap,
// the driver's buffers, its textures in system memory). `dirtyOnly` keeps
// what the process itself wrote and leaves out clean library pages, which
// come and go with the page cache.
inline double privateMiB(bool dirtyOnly = false) {
  QFile file(u"/proc/self/smaps_rollup"_s);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  double kib = 0;
  for (const QByteArray &line : file.readAll().split('\n'))
    if ((!dirtyOnly && line.startsWith("Private_Clean:")) || line.startsWith("Private_Dirty:"))
      kib += line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
  return kib / 1024;
}

// One window with one QML scene, and the time from a change to the first
// frame on screen that was synchronised after it. The render thread stamps
// each frame as its synchronisation starts and as it is swapped.
class TimedWindow {
 public:
  struct Frame {
    double total = 0;   // change made → frame swapped
    double render = 0;  // synchronisation started → frame swapped
  };

  TimedWindow(const QByteArray &qml, QSize size) {
    ui::prepareEngine(engine_);
    QQmlComponent component(&engine_);
    component.setData(qml, QUrl(u"file:///bench.qml"_s));
    root_.reset(qobject_cast<QQuickItem *>(component.create()));
    if (!root_) throw std::runtime_error(component.errorString().toStdString());
    root_->setParentItem(window_.contentItem());
    root_->setSize(size);
    window_.resize(size);
    QObject::connect(
        &window_, &QQuickWindow::beforeSynchronizing, &window_, [this] { syncAt_ = nowNs(); },
        Qt::DirectConnection);
    QObject::connect(
        &window_, &QQuickWindow::frameSwapped, &window_,
        [this] {
          const qint64 at = nowNs();
          std::lock_guard lock(mutex_);
          frames_.push_back({syncAt_.load(), at});
        },
        Qt::DirectConnection);
    window_.show();
    pumpFor(20'000, [this] { return window_.isExposed(); });
    if (!window_.isExposed()) throw std::runtime_error("the window was never shown");
    if (!frameAfter([] {})) throw std::runtime_error("the window never drew a frame");
  }

  ~TimedWindow() {
    root_.reset();
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }

  QQuickItem *root() const { return root_.get(); }
  QQmlEngine &engine() { return engine_; }
  QQuickWindow &window() { return window_; }

  // Makes the change, asks for a frame and waits for the first frame
  // synchronised after it; none when no frame came within 20 s.
  std::optional<Frame> frameAfter(const std::function<void()> &change) {
    QEventLoop loop;
    QObject::connect(&window_, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    const qint64 start = nowNs();
    change();
    // A change that waits (a store read runs an event loop) lets frames of
    // what was already moving through; they do not show it.
    const qint64 changed = nowNs();
    window_.update();
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(20'000);
    std::optional<Stamp> seen;
    while (!(seen = swappedAfter(changed)) && deadline.isActive()) loop.exec();
    if (!seen) return std::nullopt;
    return Frame{msBetween(start, seen->swapped), msBetween(seen->synced, seen->swapped)};
  }

  // Lets a few frames pass (positions settled, late bindings run).
  void settle(int frames = 3) {
    for (int i = 0; i < frames; ++i) frameAfter([] {});
  }

 private:
  struct Stamp {
    qint64 synced;
    qint64 swapped;
  };

  std::optional<Stamp> swappedAfter(qint64 start) {
    std::lock_guard lock(mutex_);
    for (const Stamp &stamp : frames_)
      if (stamp.synced >= start) {
        const Stamp found = stamp;
        frames_.clear();
        return found;
      }
    return std::nullopt;
  }

  // The application exists before the window member is made.
  bool appReady_ = (ensureGuiApp(), true);
  // The stamps outlive the window: its render thread stamps until the
  // window is gone.
  std::atomic<qint64> syncAt_{0};
  std::mutex mutex_;
  std::vector<Stamp> frames_;
  QQuickWindow window_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickItem> root_;
};

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Streams: every `stepMs` one change, each timed to its frame; a change
// whose frame is late delays the next one, as the event loop would.
struct StreamTimes {
  std::vector<double> total;
  std::vector<double> render;
  std::vector<double> apply;  // the change itself, on the interface thread
  int missing = 0;
};

inline StreamTimes stream(TimedWindow &window, int steps, double stepMs, const std::function<void(int)> &step) {
  StreamTimes times;
  const qint64 start = nowNs();
  for (int i = 0; i < steps; ++i) {
    const double wait = msBetween(nowNs(), start + static_cast<qint64>(i * stepMs * 1e6));
    if (wait > 0) pumpFor(wait);
    double apply = 0;
    const std::optional<TimedWindow::Frame> frame = window.frameAfter([&] {
      const qint64 before = nowNs();
      step(i);
      apply = msBetween(before, nowNs());
    });
    times.apply.push_back(apply);
    if (!frame) {
      ++times.missing;
      continue;
    }
    times.total.push_back(frame->total);
    times.render.push_back(frame->render);
  }
  return times;
}

inline void report(benchmark::State &state, const StreamTimes &times, const char *prefix = "") {
  const std::string p = prefix;
  auto put = [&](const std::string &name, double value) { state.counters[p + name] = value; };
  put("frames", static_cast<double>(times.total.size()));
  put("missing", times.missing);
  put("frame_p50_ms", percentile(times.total, 0.5));
  put("frame_p95_ms", percentile(times.total, 0.95));
  put("frame_max_ms", times.total.empty() ? 0 : *std::max_element(times.total.begin(), times.total.end()));
  put("over16", static_cast<double>(std::count_if(times.total.begin(), times.total.end(), [](double v) { return v > 16; })));
  put("render_p95_ms", percentile(times.render, 0.95));
  put("apply_p50_ms", percentile(times.apply, 0.5));
  put("apply_p95_ms", percentile(times.apply, 0.95));
}

}  // namespace q7::bench
