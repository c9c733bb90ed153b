#include "core/reminder/reminder_scheduler.h"

#include "core/reminder/reminder_store.h"
#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/stop_token.h"

namespace q7 {

// Shared with every check and tick in flight, so they can outlive the
// scheduler object.
namespace detail {
struct ReminderSchedulerState {
  std::shared_ptr<ReminderStore> store;
  ReminderFiredCallback onFired;
  qint64 intervalMs = ReminderScheduler::kInterval;
  Clock *clock = nullptr;
  bool started = false;
  bool checking = false;
  bool disposed = false;
  StopSource ticks;

  Clock &time() const { return clock ? *clock : Clock::instance(); }
};
}  // namespace detail

namespace {

using State = detail::ReminderSchedulerState;

// Clears the running mark however the check ends.
class CheckMark {
 public:
  explicit CheckMark(State &state) : state_(state) { state_.checking = true; }
  ~CheckMark() { state_.checking = false; }
  CheckMark(const CheckMark &) = delete;
  CheckMark &operator=(const CheckMark &) = delete;

 private:
  State &state_;
};

QCoro::Task<> fire(std::shared_ptr<State> state, Reminder reminder, qint64 now) {
  reminder.state = ReminderState::fired;
  reminder.firedAt = QDateTime::fromMSecsSinceEpoch(now);
  // Saved before it is announced: a crash in between never repeats it.
  auto saving = state->store->save(reminder);
  co_await saving;
  try {
    auto announcing = state->onFired(reminder);
    const std::optional<QString> messageId = co_await announcing;
    if (messageId && !messageId->isEmpty()) {
      reminder.messageId = messageId;
      auto recording = state->store->save(reminder);
      co_await recording;
    }
  } catch (...) {
    // The reminder stays fired, without the id of its message.
  }
}

QCoro::Task<> runCheck(std::shared_ptr<State> state) {
  if (state->disposed || state->checking) co_return;
  CheckMark mark(*state);
  const qint64 now = state->time().nowMillis();
  try {
    auto reading = state->store->pending();
    const QList<Reminder> pending = co_await reading;
    for (const Reminder &reminder : pending) {
      if (state->disposed) co_return;
      // Instants, not wall-clock fields: a daylight-saving change moves nothing.
      if (reminder.fireAt.toMSecsSinceEpoch() > now) continue;
      auto firing = fire(state, reminder, now);
      co_await firing;
    }
  } catch (...) {
    // The next check tries again.
  }
}

QCoro::Task<> tickLoop(std::shared_ptr<State> state) {
  const StopToken stop = state->ticks.token();
  while (!state->disposed) {
    auto sleeping = state->time().sleep(state->intervalMs, stop);
    const bool ticked = co_await sleeping;
    if (!ticked || state->disposed) co_return;
    // Not awaited: a tick that comes during a long check does nothing.
    runDetached(runCheck(state));
  }
}

}  // namespace

ReminderScheduler::ReminderScheduler(std::shared_ptr<ReminderStore> store, ReminderFiredCallback onFired,
                                     qint64 intervalMs, Clock *clock)
    : state_(std::make_shared<detail::ReminderSchedulerState>()) {
  state_->store = std::move(store);
  state_->onFired = std::move(onFired);
  state_->intervalMs = intervalMs;
  state_->clock = clock;
}

ReminderScheduler::~ReminderScheduler() { dispose(); }

void ReminderScheduler::start() {
  if (state_->disposed || state_->started) return;
  state_->started = true;
  runDetached(tickLoop(state_));
  runDetached(runCheck(state_));
}

QCoro::Task<> ReminderScheduler::checkNow() { return runCheck(state_); }

void ReminderScheduler::dispose() {
  state_->disposed = true;
  state_->ticks.requestStop();
}

}  // namespace q7
