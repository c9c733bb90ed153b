#pragma once
// What each round of an unattended run leaves behind: kept by the chat
// state, written to "unattended-tasks.jsonl", read back into the report.

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include "core/util/json.h"

namespace q7 {

struct UnattendedToolRecord {
  QString name;
  Json args = Json::object();  // as the model sent them
  bool ok = false;
  std::optional<qint64> exitCode;  // the result data's "exit_code"
  qint64 ms = 0;
  QString result;  // short form, with the failure prefix when not ok
  QString detail;  // the call's main argument in one line; not logged

  // "name", "args", "ok", "exitCode" (only when known), "ms", "result".
  Json toJson() const;

  friend bool operator==(const UnattendedToolRecord &, const UnattendedToolRecord &) = default;
};

struct UnattendedRoundRecord {
  int turn = 0;  // from 1
  qint64 at = 0;  // when the round began, microseconds since the epoch
  std::chrono::microseconds elapsed{0};  // since the run began
  QList<UnattendedToolRecord> tools;  // in the order the calls finished
  QString said;  // short form of the round's text
  qint64 promptTokens = 0;
  qint64 completionTokens = 0;
  std::optional<QString> nudge;  // the reminder this round's prompt carried

  // "turn", "at" (local ISO-8601, no zone), "elapsedMs", "promptTokens",
  // "completionTokens", "nudge" (only when there was one), "said", "tools".
  Json toJson() const;

  friend bool operator==(const UnattendedRoundRecord &, const UnattendedRoundRecord &) = default;
};

}  // namespace q7
