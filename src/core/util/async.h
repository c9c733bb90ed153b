#pragma once
// Small async building blocks over QCoro tasks, all on the one event loop.
//
// Rules they are built for:
// - a waiter is always resumed from the event loop (a posted call), never
//   from inside the code that completes it, so completing never re-enters;
// - work that may outlive its caller (withTimeout's loser) keeps its own
//   state alive through shared pointers.
//
// Everything runs on one event loop; there are no locks. Waits are `co_await`,
// streams are `QCoro::AsyncGenerator`s, never callback chains. The one
// exception is heavy pure work over bytes (PDF text extraction,
// `readPdfInBackground`): it runs on a `QtConcurrent` worker that owns copies
// of its inputs and shares nothing, and the caller awaits its `QFuture`.
//
// Cancellation is cooperative: a `StopSource` hands out `StopToken`s; code
// checks `stopRequested()` after each await and registers `onStop` callbacks
// (RAII `StopCallback`) to abort a network reply or kill a process group.
//
// Never destroy a generator or task that is suspended inside an inner await (a
// QCoro 0.8 use-after-free). To stop a stream, request the stop and let the
// stream finish its current await.
//
// QCoro tasks start eagerly; a discarded task runs to its end and frees itself.
// Work that can outlive its caller (a timed-out tool call, a fire-and-forget
// digest) owns its state through `shared_ptr`s and checks a liveness flag
// before touching anything else.
//
// Coroutine parameters are taken by value; no capturing lambda is a coroutine
// (its captures die with the lambda object).
//
// `co_return member_;` moves the member out in QCoro 0.8 (its `return_value(U
// &&)` moves from lvalues): return a local copy.
//
// Kits in `core/util/async.h`: `OneShot<T>` (set once, awaited by many, waiters
// resumed from the event loop, `wait(stop)` gives nothing on a stop),
// `withTimeout` (the loser runs on and owns its state), `whenAll`,
// `AsyncSemaphore`.
//
// Disk work that may take long (a backup copy of a large file, the pruning of
// old copies) runs on a `QtConcurrent` worker like PDF reading.
//
// `qCoro(process).start()` on a missing program waits its whole time-out in
// QCoro 0.8: start processes through the process seam, which reports a failed
// start at once.
//
// `QCoro::waitFor` never returns when its task throws (QCoro 0.8 quits its loop
// only on a return; a database that cannot be opened hung the start): the waits
// before the window use `waitForTask` (`core/util/async.h`), which gives the
// value or rethrows.
//
// Invariants: one event loop and no locks; a `OneShot` resumes its waiters from
// the event loop, never inside `set`; a `withTimeout` loser runs on and owns
// its state; nothing here destroys a task suspended in an inner await.

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/util/stop_token.h"

namespace q7 {

namespace detail {
// Resumes a coroutine from the event loop.
void postResume(std::coroutine_handle<> handle);
}  // namespace detail

// A value that is set once and awaited by any number of waiters.
template <typename T>
class OneShot {
  struct State {
    std::optional<T> value;
    quint64 nextId = 1;
    std::vector<std::pair<quint64, std::coroutine_handle<>>> waiters;

    quint64 add(std::coroutine_handle<> handle) {
      waiters.emplace_back(nextId, handle);
      return nextId++;
    }
    bool remove(quint64 id) {
      return std::erase_if(waiters, [id](const auto &w) { return w.first == id; }) > 0;
    }
  };

 public:
  OneShot() : state_(std::make_shared<State>()) {}

  bool isSet() const { return state_->value.has_value(); }

  // The first value wins; later ones are dropped and give false.
  bool set(T value) {
    if (state_->value) return false;
    state_->value = std::move(value);
    auto waiters = std::move(state_->waiters);
    state_->waiters.clear();
    for (auto &entry : waiters) detail::postResume(entry.second);
    return true;
  }

  const std::optional<T> &peek() const { return state_->value; }
  bool sameAs(const OneShot &other) const { return state_ == other.state_; }

  // co_await shot.wait() gives a copy of the value.
  auto wait() const {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return state->value.has_value(); }
      void await_suspend(std::coroutine_handle<> handle) { state->add(handle); }
      T await_resume() const { return *state->value; }
    };
    return Awaiter{state_};
  }

  // co_await shot.wait(stop) gives the value, or nothing once stop is
  // requested first; the waiter is unhooked either way, so nothing dangles.
  auto wait(StopToken stop) const {
    struct Awaiter {
      std::shared_ptr<State> state;
      StopToken stop;
      StopCallback onStop{};
      quint64 id = 0;
      bool await_ready() const noexcept { return state->value.has_value() || stop.stopRequested(); }
      void await_suspend(std::coroutine_handle<> handle) {
        id = state->add(handle);
        onStop = stop.onStop([this, handle] {
          if (state->remove(id)) detail::postResume(handle);
        });
      }
      std::optional<T> await_resume() {
        onStop.reset();
        return state->value;
      }
    };
    return Awaiter{state_, std::move(stop)};
  }

 private:
  std::shared_ptr<State> state_;
};

// Outcome of a task raced against a time limit.
template <typename T>
struct Timed {
  bool timedOut = false;
  std::optional<T> value;  // set when the task finished in time
};

template <>
struct Timed<void> {
  bool timedOut = false;
};

// Awaits every task (they already run: QCoro tasks start eagerly) and gives
// their results in order.
template <typename T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks) {
  std::vector<T> results;
  results.reserve(tasks.size());
  for (auto &task : tasks) {
    T value = co_await task;
    results.push_back(std::move(value));
  }
  co_return results;
}

QCoro::Task<> whenAllDone(std::vector<QCoro::Task<>> tasks);

namespace detail {
template <typename T>
struct BlockingWait {
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> finishInto(QCoro::Task<T> task, std::shared_ptr<BlockingWait<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      T value = co_await task;
      state->value.emplace(std::move(value));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
}
}  // namespace detail

// Runs the event loop until the task has ended: its value, or what it
// threw, rethrown here. For the few waits before the application's own
// loop runs. QCoro 0.8's waitFor quits its loop only when the task returns,
// so a task that throws (a database that cannot be opened) leaves it
// turning for ever.
template <typename T>
T waitForTask(QCoro::Task<T> task) {
  auto state = std::make_shared<detail::BlockingWait<T>>();
  detail::finishInto<T>(std::move(task), state);
  // Events are handled one batch at a time rather than in a loop of our
  // own: once someone asks every loop to end (QCoreApplication::exit),
  // each new loop returns at once without handling anything, and the
  // task could never finish.
  while (!state->done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Counts permits; acquire waits in order of arrival.
class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(int permits) : state_(std::make_shared<State>()) { state_->permits = permits; }

  auto acquire() {
    struct Awaiter {
      std::shared_ptr<typename AsyncSemaphore::State> state;
      bool await_ready() const noexcept {
        if (state->permits > 0 && state->waiters.empty()) {
          --state->permits;
          return true;
        }
        return false;
      }
      void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
      void await_resume() const noexcept {}
    };
    return Awaiter{state_};
  }

  void release() {
    if (!state_->waiters.empty()) {
      auto handle = state_->waiters.front();
      state_->waiters.pop_front();
      detail::postResume(handle);  // the permit passes straight to it
    } else {
      ++state_->permits;
    }
  }

  int available() const { return state_->permits; }

 private:
  struct State {
    int permits = 0;
    std::deque<std::coroutine_handle<>> waiters;
  };
  std::shared_ptr<State> state_;
};

}  // namespace q7
