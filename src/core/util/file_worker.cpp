/*
 * Raises a shared stop flag when a deadline passes, the caller stops or the application quits. The
 * watch's constructor sets up all three triggers and its destructor takes them down.
 */
#include "core/util/file_worker.h"

namespace q7::detail {

QCoro::Task<> raiseAfter(std::shared_ptr<std::atomic<bool>> flag, Clock *clock, qint64 ms, StopToken stop) {
  QCoro::Task<bool> sleeping = clock->sleep(ms, stop);
  const bool fired = co_await sleeping;
  if (fired) flag->store(true);
}

StopFlagWatch::StopFlagWatch(std::shared_ptr<std::atomic<bool>> flag, Clock *clock, qint64 ms,
                             const StopToken &callerStop) {
  callerStopped_ = callerStop.onStop([flag] { flag->store(true); });
  // The detached task holds its own share of the flag, so the flag outlives the watch if the task
  // does.
  runDetached(raiseAfter(flag, clock, ms, deadline_.token()));
  if (QCoreApplication *app = QCoreApplication::instance()) {
    quitting_ = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [flag] { flag->store(true); });
  }
}

StopFlagWatch::~StopFlagWatch() {
  callerStopped_.reset();
  deadline_.requestStop();
  QObject::disconnect(quitting_);
}

}  // namespace q7::detail
