/*
 * Records an unattended run as JSON lines that share a run id. The figure functions flatten budget
 * and report into plain values, the JSON functions build one object for each kind of line, and
 * `write` appends its compact text. The three coroutines join these steps and never suspend, so
 * the append has been attempted by the time they finish.
 */
#include "services/logs/local_unattended_log.h"

#include "core/util/time_format.h"

namespace q7 {

namespace {
// An absent text becomes null rather than a missing key, so finish lines have the same keys in
// every run.
Json optionalText(const std::optional<QString> &text) { return text ? Json(toStd(*text)) : Json(nullptr); }
}  // namespace

UnattendedBudgetFigures unattendedBudgetFigures(const UnattendedBudget &budget) {
  // `count()` takes the raw tick number, so `wallClockMs` is right only while `wallTime` is a
  // millisecond duration.
  return {budget.turns, budget.wallTime.count(), budget.tokens};
}

UnattendedFinishFigures unattendedFinishFigures(const UnattendedReport &report) {
  UnattendedFinishFigures figures;
  figures.conclusion = conclusionName(report.conclusion);
  // Without a stop both fields stay unset and are written as null.
  if (report.stop) {
    figures.stop = stopReasonName(report.stop->reason);
    figures.stopDetail = report.stop->detail;
  }
  figures.turns = report.turns;
  figures.elapsedMs = report.elapsed.count();
  // 1,200 prompt and 300 completion tokens are stored as 1,500.
  figures.tokens = report.promptTokens + report.completionTokens;
  for (const UnattendedDoing &doing : report.doings) figures.did.append(doing.text);
  figures.doubtful = report.doubtful;
  return figures;
}

Json unattendedBeginJson(qint64 atMicros, const UnattendedBudgetFigures &budget, const QString &goal,
                         const QString &runId) {
  Json line = Json::object();
  line["kind"] = "begin";
  line["run"] = toStd(runId);
  line["at"] = toStd(isoLocal(atMicros));
  line["goal"] = toStd(goal);
  line["budget"] = Json{{"turns", budget.turns}, {"wallClockMs", budget.wallClockMs}, {"tokens", budget.tokens}};
  return line;
}

Json unattendedRoundJson(const Json &roundRecord, const QString &runId) {
  Json line = Json::object();
  line["kind"] = "round";
  line["run"] = toStd(runId);
  // A record that is not an object still leaves a line, holding only its kind and run.
  if (roundRecord.is_object()) {
    for (auto it = roundRecord.begin(); it != roundRecord.end(); ++it) {
      // The record's own "kind" and "run" are skipped so they cannot overwrite the ones set above:
      // {"kind":"x","n":3} for run "r1" keeps "round" and "r1" and adds only "n".
      if (it.key() != "kind" && it.key() != "run") line[it.key()] = it.value();
    }
  }
  return line;
}

Json unattendedFinishJson(qint64 atMicros, const UnattendedFinishFigures &report, const QString &runId) {
  Json did = Json::array();
  for (const QString &text : report.did) did.push_back(toStd(text));
  Json line = Json::object();
  line["kind"] = "finish";
  line["run"] = toStd(runId);
  line["at"] = toStd(isoLocal(atMicros));
  line["conclusion"] = toStd(report.conclusion);
  line["stop"] = optionalText(report.stop);
  line["stopDetail"] = optionalText(report.stopDetail);
  line["turns"] = report.turns;
  line["elapsedMs"] = report.elapsedMs;
  line["tokens"] = report.tokens;
  line["did"] = std::move(did);
  line["doubtful"] = optionalText(report.doubtful);
  return line;
}

void LocalUnattendedLog::write(const Json &line) noexcept { file_.append(jsonText(line)); }

QCoro::Task<> LocalUnattendedLog::begin(qint64 atMicros, UnattendedBudgetFigures budget, QString goal,
                                        QString runId) {
  write(unattendedBeginJson(atMicros, budget, goal, runId));
  co_return;
}

QCoro::Task<> LocalUnattendedLog::record(Json roundRecord, QString runId) {
  write(unattendedRoundJson(roundRecord, runId));
  co_return;
}

QCoro::Task<> LocalUnattendedLog::finish(qint64 atMicros, UnattendedFinishFigures report, QString runId) {
  write(unattendedFinishJson(atMicros, report, runId));
  co_return;
}

}  // namespace q7
