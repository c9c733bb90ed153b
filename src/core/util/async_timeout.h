#pragma once
// withTimeout, kept apart because it needs the clock.

#include "core/util/async.h"
#include "core/util/clock.h"

namespace q7 {

namespace detail {

template <typename T>
struct TimeoutShared {
  OneShot<bool> finished;  // true: the task ended; false: time ran out
  std::optional<T> value;
  std::exception_ptr error;
};

template <>
struct TimeoutShared<void> {
  OneShot<bool> finished;
  std::exception_ptr error;
};

// Owns the task to its end, whoever stopped waiting for it.
template <typename T>
QCoro::Task<> driveToEnd(QCoro::Task<T> task, std::shared_ptr<TimeoutShared<T>> shared) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      T value = co_await task;
      shared->value = std::move(value);
    }
  } catch (...) {
    shared->error = std::current_exception();
  }
  shared->finished.set(true);
}

template <typename T>
QCoro::Task<> timeLimit(Clock *clock, qint64 ms, StopToken stop, std::shared_ptr<TimeoutShared<T>> shared) {
  const bool fired = co_await clock->sleep(ms, stop);
  if (fired) shared->finished.set(false);
}

}  // namespace detail

// Races task against ms of clock time (the process clock when none is
// given). On a time-out the task keeps running to its end on its own and its
// result is dropped; an exception it throws in time is rethrown here.
template <typename T>
QCoro::Task<Timed<T>> withTimeout(QCoro::Task<T> task, qint64 ms, Clock *clock = nullptr) {
  if (clock == nullptr) clock = &Clock::instance();
  auto shared = std::make_shared<detail::TimeoutShared<T>>();
  StopSource limitStop;
  detail::driveToEnd<T>(std::move(task), shared);
  detail::timeLimit<T>(clock, ms, limitStop.token(), shared);
  const bool finished = co_await shared->finished.wait();
  limitStop.requestStop();
  Timed<T> result;
  if (!finished) {
    result.timedOut = true;
    co_return result;
  }
  if (shared->error) std::rethrow_exception(shared->error);
  if constexpr (!std::is_void_v<T>) result.value = std::move(shared->value);
  co_return result;
}

}  // namespace q7
