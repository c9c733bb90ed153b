#pragma once
// Fire-and-forget coroutines. A discarded task that throws would lose its
// exception silently; runDetached hands it to the uncaught-error sink (the
// error log once it is installed) and the program goes on.
//
// Fire-and-forget work goes through `runDetached(task)`
// (`core/util/detached.h`): an exception escaping it reaches the error log
// ("errors.log") instead of vanishing with the discarded task. A `Q7Error`
// notes its call stack when made (glibc `backtrace`, symbolised only when
// written), so such entries, and those of the terminate handler, carry the
// stack of the throw site.

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <utility>

#include "core/util/errors.h"

namespace q7 {

using UncaughtErrorSink = std::function<void(const QString &error, const QString &stack)>;

// An empty sink restores the default, a debug line.
void setUncaughtErrorSink(UncaughtErrorSink sink);
void reportUncaught(const QString &error, const QString &stack = {});

namespace detail {
template <typename T>
QCoro::Task<> guardDetached(QCoro::Task<T> task) {
  try {
    co_await task;
  } catch (...) {
    reportUncaught(describeException(std::current_exception()), exceptionStack(std::current_exception()));
  }
}
}  // namespace detail

template <typename T>
void runDetached(QCoro::Task<T> task) {
  detail::guardDetached<T>(std::move(task));
}

}  // namespace q7
