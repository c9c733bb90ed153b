/*
 * Stores trimmed goals in order; `takeNext` removes what it returns, so a refused start must hand
 * the goal back through `addFirst`.
 */
#include "core/agent/unattended_queue.h"

#include "core/util/text.h"

namespace q7 {

bool UnattendedQueue::add(const QString &text) {
  const QString goal = trim(text);
  if (goal.isEmpty()) return false;
  items_.append({goal, UnattendedBudgetLevel::loose});
  return true;
}

std::optional<QueuedGoal> UnattendedQueue::takeNext() {
  if (items_.isEmpty()) return std::nullopt;
  return items_.takeFirst();
}

}  // namespace q7
