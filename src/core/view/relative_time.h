#pragma once
// The short label lists show beside an entry's time ("5 分钟前", "昨天").
//
// `relativeTime` (`core/view/relative_time.h`) counts days between calendar
// dates; a day that gains an hour reads in hours, never "0 天前".

#include <QDateTime>
#include <QString>

namespace q7::view {

// Against now; a time in the future reads "刚刚". Days are counted between
// calendar dates, so a night that gains or loses an hour changes nothing.
QString relativeTime(const QDateTime &time, const QDateTime &now);
// Against the process clock's local now.
QString relativeTime(const QDateTime &time);
QString relativeTimeOfMillis(qint64 millisSinceEpoch);

}  // namespace q7::view
