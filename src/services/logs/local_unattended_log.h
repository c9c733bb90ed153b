#pragma once
// "unattended-tasks.jsonl": one compact JSON object per line for the start,
// every round and the end of each unattended run.

#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/agent/unattended_budget.h"
#include "core/agent/unattended_records.h"
#include "core/agent/unattended_report.h"
#include "core/util/json.h"
#include "services/logs/line_log_file.h"

namespace q7 {

// The budget as the start line writes it.
struct UnattendedBudgetFigures {
  qint64 turns = 0;
  qint64 wallClockMs = 0;
  qint64 tokens = 0;
};

// What the end line keeps of a run's report.
struct UnattendedFinishFigures {
  QString conclusion;                  // the conclusion's name, e.g. "partial"
  std::optional<QString> stop;         // the stop reason's name; none when the model ended the run
  std::optional<QString> stopDetail;
  qint64 turns = 0;
  qint64 elapsedMs = 0;
  qint64 tokens = 0;                   // prompt plus completion
  QStringList did;                     // the texts of the doings, in order
  std::optional<QString> doubtful;
};

UnattendedBudgetFigures unattendedBudgetFigures(const UnattendedBudget &budget);
UnattendedFinishFigures unattendedFinishFigures(const UnattendedReport &report);

// The objects of the three kinds of line; times are microseconds since the
// epoch, written as local ISO-8601 without a zone.
Json unattendedBeginJson(qint64 atMicros, const UnattendedBudgetFigures &budget, const QString &goal,
                         const QString &runId);
// "kind" and "run" first, then the members of the round record's JSON.
Json unattendedRoundJson(const Json &roundRecord, const QString &runId);
Json unattendedFinishJson(qint64 atMicros, const UnattendedFinishFigures &report, const QString &runId);

class LocalUnattendedLog {
 public:
  static constexpr qint64 kDefaultCap = 524288;

  explicit LocalUnattendedLog(QString path, qint64 capBytes = kDefaultCap) : file_(std::move(path), capBytes) {}

  const QString &path() const { return file_.path(); }

  QCoro::Task<> begin(qint64 atMicros, UnattendedBudgetFigures budget, QString goal, QString runId);
  QCoro::Task<> record(Json roundRecord, QString runId);
  QCoro::Task<> finish(qint64 atMicros, UnattendedFinishFigures report, QString runId);

  QCoro::Task<> begin(qint64 atMicros, UnattendedBudget budget, QString goal, QString runId) {
    return begin(atMicros, unattendedBudgetFigures(budget), std::move(goal), std::move(runId));
  }
  QCoro::Task<> record(UnattendedRoundRecord round, QString runId) {
    return record(round.toJson(), std::move(runId));
  }
  QCoro::Task<> finish(qint64 atMicros, UnattendedReport report, QString runId) {
    return finish(atMicros, unattendedFinishFigures(report), std::move(runId));
  }

 private:
  void write(const Json &line) noexcept;

  LineLogFile file_;
};

}  // namespace q7
