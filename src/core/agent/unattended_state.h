#pragma once
// The bookkeeping of one unattended run: counters, the stuck test, the
// reminder against retrying a failing action unchanged, and the stop test.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

#include "core/agent/unattended_budget.h"
#include "core/util/json.h"

namespace q7 {

// One tool call of a round.
struct UnattendedToolAttempt {
  QString name;
  QString argsKey;  // JSON of the normalised arguments
  bool ok = false;

  // name "|" argsKey: the same action gives the same key whatever the key
  // order or spacing of its arguments.
  QString key() const { return name + u'|' + argsKey; }

  // Texts folded to one line and cut at 200 units, object keys sorted by
  // code unit, anything nested deeper than three levels replaced by "…".
  static Json normalize(const Json &value, int depth = 0);
  static QString argsKeyOf(const Json &arguments);
};

// The key of one action: tool name, "|", the JSON of its normalised
// arguments.
inline QString actionKey(const QString &toolName, const Json &arguments) {
  return toolName + u'|' + UnattendedToolAttempt::argsKeyOf(arguments);
}

class UnattendedState {
 public:
  static constexpr int kNudgeAfterFailures = 3;
  static constexpr int kStuckAfterFailures = 5;
  static constexpr int kStuckAfterBarrenRounds = 6;

  // startedAt: microseconds since the epoch.
  UnattendedState(UnattendedBudget budget, qint64 startedAt) : budget_(budget), startedAt_(startedAt) {}

  const UnattendedBudget &budget() const { return budget_; }

  // Never negative, so a clock that stepped back cannot run up credit.
  std::chrono::microseconds elapsed(qint64 now) const;

  // Counts a round as begun; the new count is the round number.
  int beginTurn() { return ++turns_; }
  int turns() const { return turns_; }
  qint64 promptTokens() const { return promptTokens_; }
  qint64 completionTokens() const { return completionTokens_; }
  int roundsWithoutSuccess() const { return roundsWithoutSuccess_; }
  // The reminder the next round prompt carries.
  const std::optional<QString> &nudge() const { return nudge_; }
  const std::optional<QString> &nudgeKey() const { return nudgeKey_; }
  int failuresOf(const QString &key) const { return failures_.value(key, 0); }
  const std::optional<UnattendedStop> &stuckStop() const { return stuckStop_; }

  // Books a finished round; attempts in the order the calls finished.
  // Completion before prompt, as the runner reads them.
  void endTurn(const QList<UnattendedToolAttempt> &attempts, qint64 completionTokens, qint64 promptTokens);

  // Stuck, then time, then tokens, then turns; none while the run may go on.
  std::optional<UnattendedStop> checkStop(qint64 now) const;

 private:
  UnattendedBudget budget_;
  qint64 startedAt_;
  int turns_ = 0;
  qint64 promptTokens_ = 0;
  qint64 completionTokens_ = 0;
  QHash<QString, int> failures_;
  QSet<QString> nudged_;
  std::optional<QString> nudge_;
  std::optional<QString> nudgeKey_;
  int roundsWithoutSuccess_ = 0;
  std::optional<UnattendedStop> stuckStop_;
};

}  // namespace q7
