/*
 * A timer that runs on the process Clock, built from one detached wait at a time. arm() cancels
 * the current wait and starts another with its own stop source; wait_ names the one in force, and
 * a wait that ends fires only if it is still that one.
 */
#include "design/clock_timer.h"

#include <QPointer>

#include "core/util/clock.h"
#include "core/util/detached.h"

namespace q7::ui {

namespace {

// Outlives the timer when it is destroyed mid-wait: it owns the stop source
// it watches, and `fire` reaches the timer only through a guarded pointer.
QCoro::Task<> waitAndFire(std::shared_ptr<StopSource> source, qint64 ms, std::function<void()> fire) {
  auto slept = Clock::instance().sleep(ms, source->token());
  const bool elapsed = co_await std::move(slept);
  if (!elapsed || source->stopRequested()) co_return;
  fire();
}

}  // namespace

ClockTimer::ClockTimer(QObject *parent) : QObject(parent) {}

ClockTimer::~ClockTimer() { disarm(); }

void ClockTimer::setInterval(int ms) {
  ms = qMax(0, ms);
  if (ms == interval_) return;
  interval_ = ms;
  Q_EMIT intervalChanged();
  // A new interval while running starts the whole wait over; time already waited is not counted.
  if (running_) arm();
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

void ClockTimer::setRepeat(bool repeat) {
  if (repeat == repeat_) return;
  repeat_ = repeat;
  Q_EMIT repeatChanged();
}

void ClockTimer::restart() {
  if (running_)
    arm();
  else
    setRunning(true);
}

void ClockTimer::arm() {
  disarm();
  auto source = std::make_shared<StopSource>();
  wait_ = source;
  QPointer<ClockTimer> self(this);
  runDetached(waitAndFire(source, interval_, [self, source] {
    if (self.isNull() || self->wait_ != source) return;
    // The state is settled before `triggered` is emitted, so a handler has the last word: it can
    // stop a repeating timer, which cancels the wait just armed, or start a single-shot one again.
    if (self->repeat_) {
      self->arm();
    } else {
      self->wait_.reset();
      self->running_ = false;
      Q_EMIT self->runningChanged();
    }
    Q_EMIT self->triggered();
  }));
}

void ClockTimer::disarm() {
  if (wait_) wait_->requestStop();
  wait_.reset();
}

}  // namespace q7::ui
