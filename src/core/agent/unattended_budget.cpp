/*
 * Maps budget levels and stop reasons to limits and names, and durations to short Chinese text.
 * `budgetLevelFromId` reads the names `budgetLevelName` gives, so the two must change together.
 */
#include "core/agent/unattended_budget.h"

#include <algorithm>

namespace q7 {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Each level at least doubles every figure of the one before; the times are 10, 20 and 40 minutes.
UnattendedBudget budgetOf(UnattendedBudgetLevel level) {
  switch (level) {
    case UnattendedBudgetLevel::tight:
      return {20, seconds(600), 150000};
    case UnattendedBudgetLevel::normal:
      return {40, seconds(1200), 300000};
    case UnattendedBudgetLevel::loose:
      return {80, seconds(2400), 800000};
  }
  return {80, seconds(2400), 800000};
}

QString budgetLevelName(UnattendedBudgetLevel level) {
  switch (level) {
    case UnattendedBudgetLevel::tight:
      return u"tight"_s;
    case UnattendedBudgetLevel::normal:
      return u"normal"_s;
    case UnattendedBudgetLevel::loose:
      return u"loose"_s;
  }
  return u"loose"_s;
}

// No id, an unknown one or one in different case all give `loose`.
UnattendedBudgetLevel budgetLevelFromId(const std::optional<QString> &id) {
  if (id == u"tight"_s) return UnattendedBudgetLevel::tight;
  if (id == u"normal"_s) return UnattendedBudgetLevel::normal;
  return UnattendedBudgetLevel::loose;
}

QString stopReasonName(UnattendedStopReason reason) {
  switch (reason) {
    case UnattendedStopReason::stuck:
      return u"stuck"_s;
    case UnattendedStopReason::budgetTurns:
      return u"budgetTurns"_s;
    case UnattendedStopReason::budgetTime:
      return u"budgetTime"_s;
    case UnattendedStopReason::budgetTokens:
      return u"budgetTokens"_s;
    case UnattendedStopReason::userStopped:
      return u"userStopped"_s;
    case UnattendedStopReason::error:
      return u"error"_s;
  }
  // A value outside the enum is named as an error.
  return u"error"_s;
}

// Rounds down and drops seconds from one minute on: 119 seconds give "1 分钟", 7260 give "2 小时 1
// 分钟". Negative durations show as 0 seconds.
QString wallText(milliseconds duration) {
  const qint64 totalSeconds = std::max<qint64>(0, duration.count() / 1000);
  const qint64 minutes = totalSeconds / 60;
  const qint64 hours = minutes / 60;
  if (minutes < 1) return u"%1 秒"_s.arg(totalSeconds);
  if (minutes < 60) return u"%1 分钟"_s.arg(minutes);
  if (minutes % 60 == 0) return u"%1 小时"_s.arg(hours);
  return u"%1 小时 %2 分钟"_s.arg(hours).arg(minutes % 60);
}

}  // namespace q7
