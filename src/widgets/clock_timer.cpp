/*
 * Runs a timer as a detached coroutine sleeping on the process clock. Each arming stops the
 * previous wait and makes a new stop source, so a superseded wait ends without firing.
 */
#include "widgets/clock_timer.h"

#include <QPointer>

#include "core/util/clock.h"
#include "core/util/detached.h"

namespace q7::ui {

namespace {

QCoro::Task<void> waitThenFire(QPointer<ClockTimer> timer, qint64 ms, StopToken stop,
                               std::function<void()> fire) {
  QCoro::Task<bool> sleeping = Clock::instance().sleep(ms, stop);
  const bool elapsed = co_await sleeping;
  // The timer can be destroyed during the sleep, so the guarded pointer is tested only after it.
  if (!elapsed || stop.stopRequested() || !timer) co_return;
  fire();
}

}  // namespace

ClockTimer::~ClockTimer() { disarm(); }

void ClockTimer::setInterval(int ms) {
  if (ms == interval_) return;
  interval_ = ms;
  // A running timer waits the full new interval from now; time already waited is dropped.
  if (running_) arm();
  Q_EMIT intervalChanged();
}

void ClockTimer::setRepeat(bool repeat) {
  if (repeat == repeat_) return;
  repeat_ = repeat;
  Q_EMIT repeatChanged();
}

void ClockTimer::setRunning(bool running) {
  if (running == running_) return;
  running_ = running;
  if (running_)
    arm();
  else
    disarm();
  Q_EMIT runningChanged();
}

void ClockTimer::restart() {
  if (!running_) {
    setRunning(true);
    return;
  }
  arm();
}

void ClockTimer::disarm() {
  if (wait_) wait_->requestStop();
  wait_.reset();
}

void ClockTimer::arm() {
  disarm();
  wait_ = std::make_unique<StopSource>();
  QPointer<ClockTimer> self(this);
  const StopToken token = wait_->token();
  runDetached(waitThenFire(self, std::max(0, interval_), token, [self, token] {
    // The next wait, or the stopped state, is set before triggered goes out, so a handler's stop
    // or restart has the last word.
    if (!self || token.stopRequested()) return;
    if (self->repeat_)
      self->arm();
    else {
      self->running_ = false;
      self->wait_.reset();
      Q_EMIT self->runningChanged();
    }
    Q_EMIT self->triggered();
  }));
}

}  // namespace q7::ui
