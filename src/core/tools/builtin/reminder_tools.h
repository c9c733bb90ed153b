#pragma once
// One-time reminders the user asked for: set at an absolute local time and
// listed. The scheduler, not these tools, says them when they are due.
//
// A reminder's fire time is "YYYY-MM-DD HH:MM" in ASCII digits, read by
// `ReminderCreateTool::parseFireAt` into `localWallTime`
// (`core/util/time_format`): a reading the local clock shows twice is its first
// showing, one it skips (a spring-forward gap) is carried across the gap, so
// only valid instants are compared and stored (Qt 6.4 alone gives an invalid
// time in a gap and the later of two showings). Past and "more than 365 days
// ahead" compare epoch milliseconds. A long message is cut with
// `clipAtCodeUnit`. Tests run the tools over the real SQLite stores
// (`knowledge_tool_fixture`) and a `ManualClock`, the gap and the repeated hour
// under `TZ=Europe/Berlin`.

#include <QDateTime>

#include <functional>

#include "core/tools/q7_tool.h"

namespace q7 {

class ReminderCreateTool final : public Q7Tool {
 public:
  using LocalNow = std::function<QDateTime()>;
  // The process clock's local time when none is given.
  explicit ReminderCreateTool(LocalNow now = {});

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  static constexpr qsizetype kMessageLimit = 200;
  static constexpr qint64 kFurthestMillis = 365LL * 86'400'000;

  // "YYYY-MM-DD HH:MM" (ASCII digits, one blank) as a valid local time;
  // throws ToolInputException with the sentence the model reads.
  static QDateTime parseFireAt(const QString &text);
  // "9月26日 15:00"
  static QString friendly(const QDateTime &time);

 private:
  LocalNow now_;
};

class ReminderListTool final : public Q7Tool {
 public:
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

// "2026-09-26 15:00", the local time.
QString machineTime(const QDateTime &time);

}  // namespace q7
