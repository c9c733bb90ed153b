#pragma once
// Polls the reminder store and fires what is due: a fired reminder is saved
// as fired first, then announced through the callback, whose answer (the id
// of the announcing message) is recorded on it.
//
// `ReminderScheduler` (`core/reminder/`) ticks on `Clock` (virtual time in
// tests), compares instants (epoch milliseconds, so a daylight-saving change
// needs nothing), never overlaps or queues checks, saves a reminder as fired
// before announcing it, and owns its state: a check in flight survives the
// scheduler and stops before its next firing.
//
// Invariants: checks never overlap or queue; a reminder is saved as fired
// before it is announced; instants are compared in epoch milliseconds on
// `Clock`; a check in flight survives the scheduler and stops before its next
// firing.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/reminder/reminder.h"

namespace q7 {

class Clock;
class ReminderStore;
namespace detail {
struct ReminderSchedulerState;
}

// Announces a fired reminder; the id of the message that did, or none. It
// may be called after the scheduler is disposed (a firing already under
// way), so it guards its own owner.
using ReminderFiredCallback = std::function<QCoro::Task<std::optional<QString>>(Reminder)>;

class ReminderScheduler {
 public:
  static constexpr qint64 kInterval = 15'000;

  // The clock gives "now" and times the ticks; the process clock when none.
  ReminderScheduler(std::shared_ptr<ReminderStore> store, ReminderFiredCallback onFired, qint64 intervalMs = kInterval,
                    Clock *clock = nullptr);
  // Disposes; a check under way stops before its next firing.
  ~ReminderScheduler();
  ReminderScheduler(const ReminderScheduler &) = delete;
  ReminderScheduler &operator=(const ReminderScheduler &) = delete;

  // Ticks every interval from now on and checks at once; only the first
  // call on a scheduler that is not disposed does anything.
  void start();
  // One check; returns at once when another is running or after dispose.
  QCoro::Task<> checkNow();
  void dispose();

 private:
  std::shared_ptr<detail::ReminderSchedulerState> state_;
};

}  // namespace q7
