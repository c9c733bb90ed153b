/*
 * Tracks whether the workflow overlay is visible and expanded by comparing each update's running
 * flag with the one before. A start cancels the pending hide and shows the overlay; an end
 * launches a detached wait that later clears both flags and calls `changed`. The wait is cancelled
 * through the stop source in hide_.
 */
#include "core/view/workflow_overlay.h"

#include "core/util/clock.h"
#include "core/util/detached.h"

namespace q7::view {

namespace {

QCoro::Task<void> hideLater(std::weak_ptr<bool> alive, StopToken stop, std::function<void()> hide) {
  QCoro::Task<bool> sleeping = Clock::instance().sleep(WorkflowOverlayState::kHideAfterMs, stop);
  const bool elapsed = co_await sleeping;
  // `hide` captures a bare `this`, so the stop request and the owner's life are checked again
  // after the wait, before it is called.
  if (elapsed && !stop.stopRequested() && !alive.expired()) hide();
}

}  // namespace

// Tool calls already counted in the first snapshot do not flash, and a run that is already there
// shows at once.
WorkflowOverlayState::WorkflowOverlayState(const OverlayInput &initial)
    : started_(initial.started),
      running_(initial.running),
      wasRunning_(initial.running),
      shown_(initial.started),
      toolsSeen_(initial.toolsStarted),
      verdict_(initial.verdict) {}

WorkflowOverlayState::~WorkflowOverlayState() { cancelHide(); }

void WorkflowOverlayState::cancelHide() {
  if (hide_) hide_->requestStop();
  hide_.reset();
}

void WorkflowOverlayState::update(const OverlayInput &input) {
  started_ = input.started;
  running_ = input.running;
  verdict_ = input.verdict;
  if (!wasRunning_ && input.running) {
    cancelHide();
    shown_ = true;
    // Only the start of a run opens the card, so one the user folds stays folded during that run.
    if (!expanded_ && input.todoTotal > 0) expanded_ = true;
  } else if (wasRunning_ && !input.running) {
    cancelHide();
    hide_ = std::make_shared<StopSource>();
    const StopToken token = hide_->token();
    runDetached(hideLater(alive_, token, [this] {
      shown_ = false;
      expanded_ = false;
      hide_.reset();
      if (changed) changed();
    }));
  }
  wasRunning_ = input.running;
  // A run's counters start again at 0, so only growth is a new call.
  if (input.toolsStarted > toolsSeen_) ++flashes_;
  toolsSeen_ = input.toolsStarted;
  if (changed) changed();
}

void WorkflowOverlayState::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  if (changed) changed();
}

}  // namespace q7::view
