#pragma once
// The report that ends an unattended run: what was done, how it ended, what
// stayed uncertain, and its plain-text form for the chat.

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "core/agent/unattended_budget.h"
#include "core/agent/unattended_records.h"

namespace q7 {

class UnattendedState;

struct UnattendedDoing {
  QString text;
  bool ok = false;  // the call succeeded and exited with 0 or no code

  friend bool operator==(const UnattendedDoing &, const UnattendedDoing &) = default;
};

enum class UnattendedConclusion { done, partial, failed };

// "完成", "部分完成", "失败".
QString conclusionLabel(UnattendedConclusion conclusion);
// "done", "partial", "failed": the name the log keeps.
QString conclusionName(UnattendedConclusion conclusion);
// How the model's own "结论：" text reads; anything unclear is partial.
UnattendedConclusion conclusionFromText(const std::optional<QString> &text);

// A tool's short label for the report lines.
using ToolLabelFunction = std::function<QString(const QString &toolName)>;

// One line per tool call of every round, in order: "第 3 轮 · 跑命令：…".
QList<UnattendedDoing> doingLines(const QList<UnattendedRoundRecord> &records, const ToolLabelFunction &labelFor);

struct UnattendedReport {
  QString goal;
  UnattendedConclusion conclusion = UnattendedConclusion::partial;
  QList<UnattendedDoing> doings;
  std::optional<QString> doubtful;
  std::optional<UnattendedStop> stop;  // none when the model ended the run itself
  int turns = 0;
  std::chrono::milliseconds elapsed{0};
  qint64 promptTokens = 0;
  qint64 completionTokens = 0;
  std::optional<double> pricePerMillion;
  std::optional<QString> note;

  QString conclusionLabel() const { return q7::conclusionLabel(conclusion); }
  // "用时 1 小时 5 分 · 12 轮 · 1.5M token（约 ¥3.00）".
  QString statsLine() const;
  QString render() const;

  friend bool operator==(const UnattendedReport &, const UnattendedReport &) = default;
};

// The model's closing lines: its "结论：" text and its doubts.
struct UnattendedClosing {
  std::optional<QString> conclusion;
  std::optional<QString> doubts;
};

// How long the run waited, by cause.
struct UnattendedPauses {
  int lockCount = 0;
  std::chrono::milliseconds lockTotal{0};
  int busyCount = 0;
  std::chrono::milliseconds busyTotal{0};
};

struct UnattendedReportInputs {
  QString goal;
  std::optional<UnattendedClosing> closing;
  QList<UnattendedRoundRecord> rounds;
  std::optional<UnattendedStop> stop;
  UnattendedPauses pauses;
  std::optional<double> pricePerMillion;
  qint64 now = 0;  // microseconds since the epoch
  ToolLabelFunction labelFor;
};

// The report of a run from its records, state and stop.
UnattendedReport assembleUnattendedReport(const UnattendedReportInputs &inputs, const UnattendedState &state);

// Shown when the model wrote no doubts of its own.
QString unattendedUnverifiedCaution();

// Texts of the report's figures, exposed for the screens.
QString reportDurationText(std::chrono::milliseconds duration);  // "1 小时 5 分", "45 秒"
QString reportTokenText(qint64 tokens);                          // "9999", "12k", "1.5M"
QString briefDurationText(std::chrono::milliseconds duration);   // "1 分 0 秒"

}  // namespace q7
