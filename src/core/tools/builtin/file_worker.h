#pragma once
// Disk work of the file tools (a walk of thousands of files, a read of
// megabytes) runs on a worker thread so the event loop never waits on it.

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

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

}  // namespace q7
