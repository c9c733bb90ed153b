#pragma once
// Blocking waits for tests. Unlike QCoro::waitFor these rethrow what the
// task threw, and give up after a wall-clock limit instead of hanging the
// whole run.
//
// Await tasks in tests with `q7::test::await(task)` (`tests/support/wait.h`):
// unlike `QCoro::waitFor` it rethrows the task's exception and gives up after a
// wall-clock limit instead of hanging. Its waits (`await`, `pumpUntil`, `pump`,
// `waitForEvents`) sleep until an event or a short wake-up timer:
// `processEvents(flags, ms)` ignores `WaitForMoreEvents` and returns at once,
// so a loop over it would burn a core for as long as a peer takes.
//
// A test that waits on an outside program (an interpreter's start, a browser, a
// run that probes the interpreters before it asks the model) waits for the
// state it means with a budget that a machine loaded several times over its
// cores meets (`await`'s 60 s, the chat runs' `waitFor` of 180 s), or moves the
// product's own wait on a `ManualClock`, so that "too slow" is the test's
// choice and "answered" comes whenever the program does; never a second that
// races a start. The whole RelWithDebInfo suite is run at a load of three times
// the cores (for example `nice stress-ng --cpu 24` beside it on 8 cores).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace q7::test {

// Handles what is pending, or sleeps until an event comes or ms pass.
// processEvents(flags, ms) ignores WaitForMoreEvents and returns at once when
// nothing is pending, so a wait loop built on it spins a core for as long as
// the peer takes; the wake-up timer bounds a real blocking wait instead, for
// conditions that another thread changes without posting an event.
inline void waitForEvents(int ms) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

namespace detail {
template <typename T>
struct WaitState {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct WaitState<void> {
  bool done = false;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<WaitState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      T value = co_await task;
      state->value = std::move(value);
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
}
}  // namespace detail

template <typename T>
T await(QCoro::Task<T> &&task, int limitMs = 60'000) {
  auto state = std::make_shared<detail::WaitState<T>>();
  detail::capture<T>(std::move(task), state);
  QElapsedTimer timer;
  timer.start();
  while (!state->done) {
    if (timer.elapsed() > limitMs) throw std::runtime_error("test wait ran out of time");
    waitForEvents(20);
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

template <typename T>
T await(QCoro::Task<T> &task, int limitMs = 60'000) {
  return await<T>(std::move(task), limitMs);
}

// Runs the event loop for ms of wall time.
inline void pump(int ms) {
  QElapsedTimer timer;
  timer.start();
  for (qint64 left = ms; left > 0; left = ms - timer.elapsed()) waitForEvents(int(std::min<qint64>(left, 10)));
}

// Runs the event loop until condition holds; false after limitMs of wall
// time (a failure guard, never a measured time: as long as await's, which a
// machine loaded several times over its cores meets).
inline bool pumpUntil(const std::function<bool()> &condition, int limitMs = 60'000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limitMs) return false;
    waitForEvents(10);
  }
  return true;
}

}  // namespace q7::test
