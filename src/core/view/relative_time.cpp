/*
 * Turns the gap between two times into one short label by trying units from the smallest up and
 * returning at the first that fits. The shorter overloads supply the clock's local now or a local
 * time made from milliseconds, and end in the two-argument function.
 */
#include "core/view/relative_time.h"

#include "core/util/clock.h"
#include "core/util/time_format.h"

namespace q7::view {

QString relativeTime(const QDateTime &time, const QDateTime &now) {
  const qint64 elapsedMs = time.msecsTo(now);
  if (elapsedMs < 0) return QStringLiteral("刚刚");
  const qint64 minutes = elapsedMs / 60'000;
  if (minutes < 1) return QStringLiteral("刚刚");
  if (minutes < 60) return QString::number(minutes) + QStringLiteral(" 分钟前");
  const qint64 hours = elapsedMs / 3'600'000;
  const qint64 days = calendarDaysBetween(time.date(), now.date());
  // A day that gains an hour holds 24 hours and more of one date: still
  // hours, never "0 天前".
  if (hours < 24 || days <= 0) return QString::number(hours) + QStringLiteral(" 小时前");
  // At least 24 hours have passed here: from Tuesday 00:00 to Wednesday 23:00 is 47 hours but one
  // date apart.
  if (days == 1) return QStringLiteral("昨天");
  if (days < 30) return QString::number(days) + QStringLiteral(" 天前");
  // Whole blocks of 30 days, so 59 days read as 1 month and 364 as 12.
  if (days < 365) return QString::number(days / 30) + QStringLiteral(" 个月前");
  const QDate date = time.date();
  return QStringLiteral("%1 年 %2 月 %3 日").arg(date.year()).arg(date.month()).arg(date.day());
}

QString relativeTime(const QDateTime &time) { return relativeTime(time, Clock::instance().nowLocal()); }

QString relativeTimeOfMillis(qint64 millisSinceEpoch) { return relativeTime(localFromMillis(millisSinceEpoch)); }

}  // namespace q7::view
