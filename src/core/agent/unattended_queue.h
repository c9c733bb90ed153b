#pragma once
// Goals waiting for their own unattended run, first in, first out.

#include <QList>
#include <QString>

#include <optional>

#include "core/agent/unattended_budget.h"
#include "core/agent/unattended_report.h"

namespace q7 {

struct QueuedGoal {
  QString goal;
  UnattendedBudgetLevel level = UnattendedBudgetLevel::loose;

  friend bool operator==(const QueuedGoal &, const QueuedGoal &) = default;
};

// How one queued run ended; shown together once two or more ran.
struct QueueOutcome {
  QString goal;
  UnattendedConclusion conclusion = UnattendedConclusion::partial;

  friend bool operator==(const QueueOutcome &, const QueueOutcome &) = default;
};

class UnattendedQueue {
 public:
  // Trims the goal; a blank one is refused (false).
  bool add(const QString &text);
  // Puts back a goal whose start was refused.
  void addFirst(const QueuedGoal &goal) { items_.prepend(goal); }
  std::optional<QueuedGoal> takeNext();
  void clear() { items_.clear(); }
  bool isEmpty() const { return items_.isEmpty(); }
  QList<QueuedGoal> items() const { return items_; }

 private:
  QList<QueuedGoal> items_;
};

}  // namespace q7
