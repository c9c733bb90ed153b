// Whole-screen capture on a private Xvfb of 1600 x 900, and typing off the
// keyboard map as the user waits for it: 2,500 CJK characters (the longest
// batch) into a Qt line edit and a GTK entry under openbox, with session
// and accessibility buses (the tests' headless desktop; everything it
// starts is stopped by pid). Beside the time: the keyboard-map changes
// every X client is told of, the window manager's work for them, and how
// soon after the answer a new window shows and the window manager rests.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "core/desktop/desktop_channel.h"
#include "core/desktop/input_bytes.h"
#include "services/platform/linux_desktop/injection_ledger.h"
#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/x11_operations.h"
#include "services/platform/linux_desktop/x11_typing.h"
#include "support/headless_desktop.h"
#include "support/map_change_counter.h"

namespace {

using q7::test::HeadlessDesktop;

QString lineStartingWith(QProcess &process, const QString &prefix, int limitMs = 60'000) {
  const std::optional<QString> line =
      q7::test::waitForLine(process, [&](const QString &l) { return l.startsWith(prefix); }, limitMs);
  return line.value_or(QString());
}

QString randomCjk(int count, quint32 seed) {
  QRandomGenerator random(seed);
  QString text;
  for (int i = 0; i < count; ++i) text += QChar(char16_t(0x4e00 + random.bounded(0x5000)));
  return text;
}

// The CPU time a process has used, in seconds.
double cpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // Fields after the command's closing parenthesis; utime and stime are
  // the 14th and 15th of the whole line.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// How long after now the process goes on working: the time of its last
// CPU tick before it has rested half a second (given up after a minute).
double busyForSeconds(qint64 pid) {
  QElapsedTimer clock;
  clock.start();
  double last = cpuSeconds(pid);
  qint64 lastWork = 0, restingSince = 0;
  while (clock.elapsed() - restingSince < 500 && clock.elapsed() < 60'000) {
    QThread::msleep(20);
    const double now = cpuSeconds(pid);
    if (now > last) {
      last = now;
      lastWork = restingSince = clock.elapsed();
    }
  }
  return double(lastWork) / 1000.0;
}

// The desktop, a connection and what a batch needs; a failure to start
// skips the benchmark.
struct Desk {
  HeadlessDesktop desktop{HeadlessDesktop::Options{.accessibility = true}};
  std::unique_ptr<q7::x11::Connection> connection;
  q7::x11::InjectionLedger ledger;
  q7::x11::TypingControl typing{q7::x11input::kBatchBudgetMs};

  bool start(benchmark::State &state) {
    if (!desktop.ok()) {
      state.SkipWithError(desktop.error().toStdString().c_str());
      return false;
    }
    connection = q7::x11::Connection::open(desktop.display());
    if (!connection) state.SkipWithError("no X connection");
    return connection != nullptr;
  }
  qint64 send(const QByteArray &records) { return q7::x11::send(*connection, records, ledger, typing); }
  // Waits until the window manager has made a window of the process the
  // active one (GTK keeps the X focus on a child window of its own).
  // The window manager names the active window before the program takes
  // the input focus (GTK takes it itself when asked): keys go where the
  // server's focus is, so that is what a batch must find in the window.
  bool inputFocusIn(xcb_window_t window) {
    xcb_connection_t *c = connection->raw();
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
    xcb_window_t at = focus ? focus->focus : XCB_WINDOW_NONE;
    for (int depth = 0; depth < 32 && at != XCB_WINDOW_NONE && at != connection->root(); ++depth) {
      if (at == window) return true;
      std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
          xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr), &std::free);
      at = tree ? tree->parent : XCB_WINDOW_NONE;
    }
    return false;
  }
  bool waitForFocusOn(qint64 pid) {
    const QDeadlineTimer limit(30'000);
    while (!limit.hasExpired()) {
      const auto active =
          connection->property(connection->root(), connection->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
      if (active && xcb_get_property_value_length(active.get()) >= 4) {
        const xcb_window_t window = *static_cast<const xcb_window_t *>(xcb_get_property_value(active.get()));
        const auto owner = connection->property(window, connection->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
        if (owner && xcb_get_property_value_length(owner.get()) >= 4 &&
            *static_cast<const std::uint32_t *>(xcb_get_property_value(owner.get())) == pid && inputFocusIn(window))
          return true;
      }
      QThread::msleep(20);
    }
    return false;
  }
  // A zenity entry with the focus, ready for keys; none (the run
  // skipped) when it never gets there.
  QProcess *entry(benchmark::State &state) {
    QProcess *zenity = desktop.spawn(QStringLiteral("zenity"), {QStringLiteral("--entry")});
    if (!zenity || !waitForFocusOn(zenity->processId())) {
      state.SkipWithError("zenity did not get the focus");
      return nullptr;
    }
    // GTK draws and sets its input context up just after the focus comes.
    QThread::msleep(300);
    return zenity;
  }
};

// What each batch records beside its time: the map changes every client
// was told of, the group changes a layout indicator saw, the window
// manager's CPU time and the typed program's (a batch goes no faster than
// the program takes its keys), how long after the answer a window opened
// then is on the screen (the window manager maps it once it has caught up
// with the map changes) and until the window manager rests.
struct BatchCounters {
  double mapChanges = 0, xkbNotices = 0, groupChanges = 0, wmCpu = 0, windowMapAfter = 0, wmBusyAfter = 0,
         programCpu = 0;
  void report(benchmark::State &state) const {
    const double n = double(state.iterations());
    state.counters["map_changes"] = mapChanges / n;
    state.counters["group_changes"] = groupChanges / n;
    state.counters["xkb_notices"] = xkbNotices / n;
    state.counters["wm_cpu_s"] = wmCpu / n;
    state.counters["window_map_after_s"] = windowMapAfter / n;
    state.counters["wm_busy_after_s"] = wmBusyAfter / n;
    state.counters["program_cpu_s"] = programCpu / n;
  }
};

// Whether a managed window titled title is viewable.
bool windowShown(Desk &desk, const QString &title) {
  q7::x11::Connection &connection = *desk.connection;
  const auto clients = connection.property(connection.root(), connection.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  if (!clients || clients->format != 32) return false;
  const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(clients.get()));
  for (int i = 0; i < xcb_get_property_value_length(clients.get()) / 4; ++i) {
    if (connection.textProperty(windows[i], XCB_ATOM_WM_NAME) != title) continue;
    xcb_connection_t *c = connection.raw();
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, windows[i]), nullptr), &std::free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }
  return false;
}

// One timed batch; the window manager's work is measured around it. The
// window opened after the answer takes the focus; it is closed again, and
// the batch's program has the focus back, before this returns.
bool typeBatch(benchmark::State &state, Desk &desk, const QByteArray &records, BatchCounters &counters,
               qint64 programPid) {
  q7::test::MapChangeCounter changes(desk.desktop.display());
  q7::test::GroupChangeCounter indicator(desk.desktop.display());
  const int told = changes.count(), noticed = changes.xkbNotices(), switched = indicator.changes();
  const qint64 wm = desk.desktop.windowManagerPid();
  const double wmBefore = cpuSeconds(wm), programBefore = cpuSeconds(programPid);
  try {
    desk.send(records);
  } catch (const q7::ChannelPlatformError &error) {
    state.SkipWithError(error.message().toStdString().c_str());
    return false;
  }
  state.PauseTiming();
  counters.programCpu += cpuSeconds(programPid) - programBefore;
  QElapsedTimer sinceAnswer;
  sinceAnswer.start();
  QProcess *probe = desk.desktop.spawn(QStringLiteral("xev"), {QStringLiteral("-name"), QStringLiteral("Q7 probe")});
  const QDeadlineTimer limit(60'000);
  while (probe && !windowShown(desk, QStringLiteral("Q7 probe")) && !limit.hasExpired()) QThread::msleep(5);
  counters.windowMapAfter += double(sinceAnswer.elapsed()) / 1000.0;
  counters.mapChanges += changes.count() - told;
  counters.xkbNotices += changes.xkbNotices() - noticed;
  counters.groupChanges += indicator.changes() - switched;
  counters.wmCpu += cpuSeconds(wm) - wmBefore;
  counters.wmBusyAfter += double(sinceAnswer.elapsed()) / 1000.0 + busyForSeconds(wm);
  if (probe) {
    probe->kill();
    probe->waitForFinished(5'000);
  }
  if (!probe || limit.hasExpired() || !desk.waitForFocusOn(programPid)) {
    state.SkipWithError("the window opened after the batch never showed, or the focus did not come back");
    return false;
  }
  return true;
}

void BM_CaptureWholeScreen(benchmark::State &state) {
  HeadlessDesktop desktop(HeadlessDesktop::Options{.windowManager = false});
  const auto connection = desktop.ok() ? q7::x11::Connection::open(desktop.display()) : nullptr;
  if (!connection) {
    state.SkipWithError("no Xvfb");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(q7::x11::capture(*connection));
}
BENCHMARK(BM_CaptureWholeScreen)->Unit(benchmark::kMillisecond);

// The tests' Qt window with the focus in its line edit; none (the run
// skipped) when it never gets there.
QProcess *qtField(benchmark::State &state, Desk &desk) {
  QProcess *fixture = desk.desktop.spawn(QStringLiteral(Q7_DESKTOP_FIXTURE), {});
  const QString ready = fixture ? lineStartingWith(*fixture, QStringLiteral("ready ")) : QString();
  const QRegularExpressionMatch edit = QRegularExpression(QStringLiteral("edit=(\\d+),(\\d+)")).match(ready);
  const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("id=(\\d+)")).match(ready);
  if (!edit.hasMatch() || !id.hasMatch() || !desk.waitForFocusOn(fixture->processId())) {
    state.SkipWithError("the test window did not start or get the focus");
    return nullptr;
  }
  try {
    q7::x11::setCursor(*desk.connection, edit.captured(1).toInt(), edit.captured(2).toInt(), desk.ledger);
    desk.send(q7::InputBytes::mouseButton(q7::InputMouseButton::left, true) +
              q7::InputBytes::mouseButton(q7::InputMouseButton::left, false));
  } catch (const q7::ChannelPlatformError &error) {
    state.SkipWithError(error.message().toStdString().c_str());
    return nullptr;
  }
  lineStartingWith(*fixture, QStringLiteral("pressed:edit"));
  return fixture;
}

// Into the tests' Qt window, which has the focus, until it has handled
// every key; checked against what its line edit holds afterwards.
void BM_TypeCjkIntoQtField(benchmark::State &state) {
  Desk desk;
  if (!desk.start(state)) return;
  QProcess *fixture = qtField(state, desk);
  if (!fixture) return;
  BatchCounters counters;
  quint32 seed = 7;
  for (auto _ : state) {
    const QString text = randomCjk(2500, seed++);
    if (!typeBatch(state, desk, q7::InputBytes::text(text), counters, fixture->processId())) break;
    desk.send(q7::InputBytes::combo({13}));
    const QString typed = lineStartingWith(*fixture, QStringLiteral("text:")).mid(5);
    desk.send(q7::InputBytes::combo({17, 65}) + q7::InputBytes::combo({8}));
    state.ResumeTiming();
    if (typed != text) {
      state.SkipWithError("the window received other text");
      break;
    }
  }
  counters.report(state);
  state.SetItemsProcessed(state.iterations() * 2500);
}
BENCHMARK(BM_TypeCjkIntoQtField)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Into a GTK entry (zenity, a new one each time: it prints its text on
// Return and ends).
void BM_TypeCjkIntoGtkEntry(benchmark::State &state) {
  Desk desk;
  if (!desk.start(state)) return;
  BatchCounters counters;
  quint32 seed = 11;
  for (auto _ : state) {
    state.PauseTiming();
    QProcess *zenity = desk.entry(state);
    if (!zenity) break;
    state.ResumeTiming();
    const QString text = randomCjk(2500, seed++);
    if (!typeBatch(state, desk, q7::InputBytes::text(text), counters, zenity->processId())) break;
    desk.send(q7::InputBytes::combo({13}));
    const bool ended = zenity->waitForFinished(60'000);
    const QString typed = QString::fromUtf8(zenity->readAllStandardOutput()).trimmed();
    state.ResumeTiming();
    if (!ended || typed != text) {
      state.SkipWithError("the entry received other text");
      break;
    }
  }
  counters.report(state);
  state.SetItemsProcessed(state.iterations() * 2500);
}
BENCHMARK(BM_TypeCjkIntoGtkEntry)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A window another program maps on its own connection, timed from its
// map request to its MapNotify (the window manager has framed and mapped
// it). It asks not to be focused (_NET_WM_USER_TIME 0, no input): a batch
// keeps its window.
class MapProbe {
 public:
  explicit MapProbe(const QByteArray &display) : c_(xcb_connect(display.constData(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    userTime_ = atom("_NET_WM_USER_TIME");
  }
  ~MapProbe() { xcb_disconnect(c_); }
  MapProbe(const MapProbe &) = delete;
  MapProbe &operator=(const MapProbe &) = delete;

  // Milliseconds, or a negative number when it never mapped in 30 s.
  double mapMs() {
    const xcb_window_t window = xcb_generate_id(c_);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, 300, 300, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const std::uint32_t never = 0;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, userTime_, XCB_ATOM_CARDINAL, 32, 1, &never);
    // WM_HINTS: the input hint given, and no input.
    const std::uint32_t hints[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    QElapsedTimer clock;
    clock.start();
    xcb_map_window(c_, window);
    xcb_flush(c_);
    bool mapped = false;
    while (!mapped && clock.elapsed() < 30'000 && xcb_connection_has_error(c_) == 0) {
      xcb_generic_event_t *event = xcb_poll_for_event(c_);
      if (!event) {
        pollfd socket{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&socket, 1, 5);
        continue;
      }
      mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
               reinterpret_cast<xcb_map_notify_event_t *>(event)->window == window;
      std::free(event);
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    xcb_destroy_window(c_, window);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    while (xcb_generic_event_t *event = xcb_poll_for_event(c_)) std::free(event);
    return mapped ? ms : -1;
  }

 private:
  xcb_atom_t atom(const char *name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> answer(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return answer ? answer->atom : XCB_ATOM_NONE;
  }

  xcb_connection_t *c_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t userTime_ = XCB_ATOM_NONE;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Windows another program maps, one after another, 20 with no batch and
// 20 while 2,500-character batches type into the Qt field (as many
// batches as that takes), in one session at one load: a window the user
// opens meanwhile should not wait for the batch. The medians, and their
// ratio (the time itself is the whole run's).
void BM_MapAWindowWhileTyping(benchmark::State &state) {
  constexpr std::size_t kWindows = 20;
  Desk desk;
  if (!desk.start(state)) return;
  QProcess *fixture = qtField(state, desk);
  if (!fixture) return;
  MapProbe probe(desk.desktop.display());
  std::vector<double> quiet, typing;
  quint32 seed = 21;
  for (auto _ : state) {
    while (quiet.size() < kWindows) {
      const double ms = probe.mapMs();
      if (ms < 0) break;
      quiet.push_back(ms);
      QThread::msleep(50);
    }
    while (typing.size() < kWindows) {
      std::atomic<bool> done{false};
      QString failure;
      const QByteArray records = q7::InputBytes::text(randomCjk(2500, seed++));
      std::thread typist([&] {
        try {
          desk.send(records);
        } catch (const q7::ChannelPlatformError &error) {
          failure = error.code();
        }
        done = true;
      });
      QThread::msleep(200);
      while (!done && typing.size() < kWindows) {
        const double ms = probe.mapMs();
        if (ms < 0) break;
        // Asked for while the batch ran.
        typing.push_back(ms);
        QThread::msleep(50);
      }
      typist.join();
      if (!failure.isEmpty()) {
        state.SkipWithError(("the batch answered " + failure.toStdString()).c_str());
        return;
      }
      desk.send(q7::InputBytes::combo({17, 65}) + q7::InputBytes::combo({8}));
    }
  }
  if (quiet.size() < kWindows || typing.size() < kWindows) {
    state.SkipWithError("a window never mapped");
    return;
  }
  state.counters["map_quiet_ms"] = median(quiet);
  state.counters["map_typing_ms"] = median(typing);
  state.counters["map_ratio"] = median(typing) / std::max(median(quiet), 0.001);
}
BENCHMARK(BM_MapAWindowWhileTyping)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The program typed into is killed a second into the batch: how long until
// the batch answers that its window is gone (manual time: from the kill).
void BM_AnswerWhenTheTargetIsKilled(benchmark::State &state) {
  Desk desk;
  if (!desk.start(state)) return;
  quint32 seed = 13;
  for (auto _ : state) {
    state.PauseTiming();
    QProcess *zenity = desk.entry(state);
    if (!zenity) break;
    const QByteArray records = q7::InputBytes::text(randomCjk(2500, seed++));
    std::promise<QString> answered;
    std::future<QString> answer = answered.get_future();
    std::thread typist([&] {
      try {
        desk.send(records);
        answered.set_value(QString());
      } catch (const q7::ChannelPlatformError &error) {
        answered.set_value(error.code());
      }
    });
    QThread::msleep(1000);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(zenity->processId()), SIGKILL);
    const QString code = answer.get();
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    typist.join();
    zenity->waitForFinished(3000);
    state.ResumeTiming();
    if (code != QStringLiteral("target_gone")) {
      state.SkipWithError(("the batch answered " + code.toStdString()).c_str());
      break;
    }
  }
}
BENCHMARK(BM_AnswerWhenTheTargetIsKilled)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
