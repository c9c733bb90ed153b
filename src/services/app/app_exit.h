#pragma once
// The end of the application: the chat's run is ended and stored first,
// then the runtime shuts down, once, whatever asked for the exit (the
// window's close button, log-out, kill, Ctrl+C in a terminal). Failures are
// logged and the application ends all the same.
//
// Exit (`services/app/app_exit`): `ShutdownSequence` runs once, the chat's
// shutdown first (its answer is stored while the database is open), then
// `Q7Runtime::dispose`; failures are logged ("退出前收尾失败（照样退）：…"). A shutdown that
// has not settled after `kLimitMs` (15 s on the process clock) is given up with
// the same line, so closing the window always ends the program; a step that
// ends later still runs the rest. Behind it, the program (`enableExitDeadline`
// in `q7AppMain`; tests that ask for an exit in their own process never enable
// it) makes the deadline's thread when it is enabled at start, waiting;
// the first request only arms it (nothing on the way out makes a thread or
// a process, which the user's process limit could refuse), and it ends the
// process with code 0 `kExitDeadlineMs` (20 s) after that request, whatever holds the
// main thread by then (a boot that never settles, a teardown waiting on a
// keyring or a peer). `ExitGuard` refuses a window's close event, runs the
// sequence, then `QCoreApplication::exit(0)` (`quit()` would send the windows
// another close event); SIGTERM, SIGINT and SIGHUP reach it through
// `services/platform/termination_signals` (a socket pair read by a
// `QSocketNotifier`). `services/app/app_start` holds what `main` does before
// the window: the data folder and error log, and the boot with its failure
// line.
//
// Invariants: every exit request, however it comes (the window, SIGTERM,
// SIGINT, SIGHUP), runs one shutdown sequence, once: the chat's store first,
// then the runtime; closing the window always ends the program (the sequence
// gives up after its limit, and the exit deadline ends the process whatever
// holds the main thread).

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/util/async.h"
#include "core/util/stop_token.h"

namespace q7 {

class Clock;
class Q7Runtime;

class ShutdownSequence {
 public:
  // The chat state's shutdown (ends a running answer and stores it); none
  // when there is no chat state.
  using ChatShutdown = std::function<QCoro::Task<>()>;

  // A shutdown that has not settled after this long is given up: whatever
  // a run, a command or a service left hanging, the program ends.
  static constexpr qint64 kLimitMs = 15'000;

  // `clock` times the limit (the process's clock when none).
  ShutdownSequence(std::shared_ptr<Q7Runtime> runtime, ChatShutdown chatShutdown = {}, Clock *clock = nullptr);
  ~ShutdownSequence();

  // The first call runs both steps; every call waits for that one run, or
  // for the limit. Never throws: a failure or the limit writes
  // "退出前收尾失败（照样退）：…".
  QCoro::Task<> run();
  bool started() const { return done_.has_value(); }

 private:
  static QCoro::Task<> runSteps(std::shared_ptr<Q7Runtime> runtime, ChatShutdown chatShutdown, OneShot<bool> done,
                                StopSource limit, std::shared_ptr<QString> step);
  // The line given up with names the step still under way, so a slow end
  // seen in a log says where it hung.
  static QCoro::Task<> giveUpAfter(Clock *clock, OneShot<bool> done, StopToken stop,
                                   std::shared_ptr<Q7Runtime> runtime, std::shared_ptr<const QString> step);

  std::shared_ptr<Q7Runtime> runtime_;
  ChatShutdown chatShutdown_;
  Clock *clock_;
  StopSource limit_;
  std::optional<OneShot<bool>> done_;
};

// However the end goes on once it was asked for (a keyring that holds a
// call open, a destructor that waits on a peer, a boot that never settles),
// the process is gone this long after the first request: the shutdown's own
// limit and a little for the teardown after it. The program enables it at
// its start (tests that ask for an exit in their own process never do);
// every request then arms it, once. A normal end comes first and the
// deadline never fires. Enabling makes the thread that waits for the
// deadline, so arming it makes nothing: at the user's process limit a
// thread made on the way out would fail, and the exit with it. False (and
// a debug line) when that thread could not be made.
constexpr qint64 kExitDeadlineMs = ShutdownSequence::kLimitMs + 5'000;
bool enableExitDeadline(qint64 ms = kExitDeadlineMs);
// Async-signal-safe: the termination signals' handler arms it too.
void armExitDeadline();
// From now on SIGTERM, SIGINT and SIGHUP arm the deadline in their handler,
// before the event loop hears of them: however long the window's thread
// is busy, the process is gone within the deadline of the signal.
void armExitDeadlineOnTerminationSignals();

// Turns every way of asking the application to end into one run of the
// shutdown, then ends the event loop with code 0. A request while the
// shutdown runs is ignored.
class ExitGuard : public QObject {
  Q_OBJECT

 public:
  explicit ExitGuard(std::shared_ptr<ShutdownSequence> sequence, QObject *parent = nullptr);
  ~ExitGuard() override;

  // SIGTERM, SIGINT and SIGHUP from now on reach requestExit through a
  // socket pair read on the event loop. Once per process.
  void watchTerminationSignals();
  // A window's close request is refused and becomes requestExit: the window
  // stays until the shutdown has run.
  void guardWindow(QObject *window);

  void requestExit();
  bool exiting() const { return exiting_; }

  bool eventFilter(QObject *watched, QEvent *event) override;

 Q_SIGNALS:
  // Emitted when the shutdown has run, right before the event loop ends.
  void shutDown();

 private:
  static QCoro::Task<> exitAfter(QPointer<ExitGuard> guard, std::shared_ptr<ShutdownSequence> sequence);

  std::shared_ptr<ShutdownSequence> sequence_;
  bool exiting_ = false;
};

}  // namespace q7
