#pragma once
// The limits of one unattended run and why a run ended.

#include <QString>

#include <chrono>
#include <optional>

namespace q7 {

struct UnattendedBudget {
  int turns = 0;
  std::chrono::milliseconds wallTime{0};  // from the start, pauses included
  qint64 tokens = 0;                      // prompt plus completion

  friend bool operator==(const UnattendedBudget &, const UnattendedBudget &) = default;
};

enum class UnattendedBudgetLevel { tight, normal, loose };

UnattendedBudget budgetOf(UnattendedBudgetLevel level);
QString budgetLevelName(UnattendedBudgetLevel level);
// Unknown or missing names read as loose, the level every run uses.
UnattendedBudgetLevel budgetLevelFromId(const std::optional<QString> &id);

enum class UnattendedStopReason { stuck, budgetTurns, budgetTime, budgetTokens, userStopped, error };

// The run's stop-reason text: "stuck", "budgetTurns", …
QString stopReasonName(UnattendedStopReason reason);

struct UnattendedStop {
  UnattendedStopReason reason = UnattendedStopReason::error;
  QString detail;  // shown to the user under "为什么停："

  friend bool operator==(const UnattendedStop &, const UnattendedStop &) = default;
};

// "40 分钟", "1 小时 5 分钟", "45 秒": whole units, truncated.
QString wallText(std::chrono::milliseconds duration);

}  // namespace q7
