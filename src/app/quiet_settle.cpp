/*
 * Chains detached sleeps, one pending at a time: start() makes the first, and check() then either
 * sleeps again or runs the step, while frame() only records a time.
 */
#include "app/quiet_settle.h"

#include <QPointer>

#include "core/util/clock.h"
#include "core/util/detached.h"

namespace q7::ui {

namespace {

// Outlives the object when it goes mid-wait: it owns the stop source it
// watches and reaches the object only through a guarded pointer.
QCoro::Task<> sleepThen(std::shared_ptr<StopSource> source, qint64 ms, QPointer<QuietSettle> self,
                        std::function<void(QuietSettle *)> then) {
  auto slept = Clock::instance().sleep(ms, source->token());
  const bool elapsed = co_await std::move(slept);
  // The object may have gone during the sleep, so it is reached only after these checks.
  if (!elapsed || source->stopRequested() || self.isNull()) co_return;
  then(self.data());
}

}  // namespace

QuietSettle::QuietSettle(int afterMs, int quietMs, std::function<void()> step, std::function<bool()> busy,
                         QObject *parent)
    : QObject(parent), afterMs_(afterMs), quietMs_(quietMs), step_(std::move(step)), busy_(std::move(busy)) {}

QuietSettle::~QuietSettle() {
  if (wait_) wait_->requestStop();
}

void QuietSettle::start() {
  if (started_) return;
  started_ = true;
  wait(afterMs_);
}

void QuietSettle::frame() { lastFrameMs_ = Clock::instance().nowMillis(); }

void QuietSettle::wait(qint64 ms) {
  auto source = std::make_shared<StopSource>();
  // The replaced source needs no stop: its sleep has already ended when check() calls this.
  wait_ = source;
  runDetached(sleepThen(source, ms, QPointer<QuietSettle>(this), [](QuietSettle *self) { self->check(); }));
}

void QuietSettle::check() {
  // No frame yet counts as quiet. With quietMs_ 1000 and a frame 300 ms ago, the next wait is 700.
  const qint64 since = lastFrameMs_ < 0 ? quietMs_ : Clock::instance().nowMillis() - lastFrameMs_;
  if (since < quietMs_) {
    wait(quietMs_ - since);
    return;
  }
  if (busy_ && busy_()) {
    // Busy gives no end time, so both conditions are asked again after a full quiet period.
    wait(quietMs_);
    return;
  }
  wait_.reset();
  done_ = true;
  if (step_) step_();
}

}  // namespace q7::ui
