#pragma once

#include <QList>

#include <QCoro/QCoroTask>

#include "core/reminder/reminder.h"

namespace q7 {

class ReminderStore {
 public:
  static constexpr int kPendingLimit = 100;
  static constexpr int kFiredLimit = 50;

  virtual ~ReminderStore() = default;

  // Inserts the reminder or replaces the one with its id.
  virtual QCoro::Task<> save(Reminder reminder) = 0;
  // Due first (ties by id), at most kPendingLimit.
  virtual QCoro::Task<QList<Reminder>> pending() = 0;
  // Latest fired first (ties by id), at most kFiredLimit.
  virtual QCoro::Task<QList<Reminder>> fired() = 0;
};

}  // namespace q7
