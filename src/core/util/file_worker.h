#pragma once
// Disk work of the file tools (a walk of thousands of files, a read of
// megabytes) runs on a worker thread so the event loop never waits on it.
//
// Disk work (reads, listings, walks) runs through `onWorker`
// (`core/util/file_worker.h`): a QtConcurrent worker that owns copies of its
// inputs and builds the whole answer; the coroutine only notes the result in
// the session's file ledger.

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/stop_token.h"

namespace q7 {

namespace detail {
template <typename T>
struct WorkerOutcome {
  std::optional<T> value;
  std::exception_ptr error;
};
}  // namespace detail

// Runs work on a QtConcurrent worker and hands back its value, or rethrows
// what it threw. work must own copies of everything it reads: it runs to its
// end even when the awaiting task has gone.
template <typename Work, typename T = std::invoke_result_t<const Work &>>
QCoro::Task<T> onWorker(Work work) {
  QFuture<detail::WorkerOutcome<T>> future = QtConcurrent::run([work = std::move(work)] {
    detail::WorkerOutcome<T> outcome;
    try {
      outcome.value.emplace(work());
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  detail::WorkerOutcome<T> outcome = co_await future;
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.value);
}

namespace detail {
QCoro::Task<> raiseAfter(std::shared_ptr<std::atomic<bool>> flag, Clock *clock, qint64 ms, StopToken stop);

// Ends the deadline, the exit watch and the caller's stop watch when the
// search ends, however it ends.
class StopFlagWatch {
 public:
  StopFlagWatch(std::shared_ptr<std::atomic<bool>> flag, Clock *clock, qint64 ms, const StopToken &callerStop = {});
  ~StopFlagWatch();
  StopFlagWatch(const StopFlagWatch &) = delete;
  StopFlagWatch &operator=(const StopFlagWatch &) = delete;

 private:
  StopSource deadline_;
  QMetaObject::Connection quitting_;
  StopCallback callerStopped_;
};
}  // namespace detail

// onWorker for work that may run long (a search of thousands of files):
// work(stop) reads the flag, which is raised after ms of clock time (the
// tool's time-out; the registry has answered by then), when the
// application quits and when `callerStop` is stopped (the run the work is
// for), and then ends early with whatever it has.
template <typename Work, typename T = std::invoke_result_t<const Work &, const std::atomic<bool> &>>
QCoro::Task<T> onStoppableWorker(Work work, qint64 ms, Clock *clock = nullptr, StopToken callerStop = {}) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  detail::StopFlagWatch watch(flag, clock != nullptr ? clock : &Clock::instance(), ms, callerStop);
  QCoro::Task<T> running = onWorker([work = std::move(work), flag] { return work(*flag); });
  T value = co_await running;
  co_return value;
}

}  // namespace q7
