/*
 * Queues a coroutine's resumption on the application's event loop, and awaits already running
 * tasks one after another.
 */
#include "core/util/async.h"

#include <QMetaObject>

namespace q7 {

namespace detail {
void postResume(std::coroutine_handle<> handle) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}
}  // namespace detail

QCoro::Task<> whenAllDone(std::vector<QCoro::Task<>> tasks) {
  for (auto &task : tasks) co_await task;
}

}  // namespace q7
