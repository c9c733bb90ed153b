#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace q7 {

// Local time as "yyyy-MM-ddTHH:mm:ss.SSS", with three more digits when the
// microseconds are not zero; no zone suffix.
QString isoLocal(qint64 microsSinceEpoch);

// Whole calendar days from one local date to another (not elapsed hours
// divided by 24, which is off by one across a daylight-saving change).
inline qint64 calendarDaysBetween(const QDate &from, const QDate &to) { return to.toJulianDay() - from.toJulianDay(); }

QDateTime localFromMillis(qint64 millisSinceEpoch);

// The instant a local clock shows date and time. A reading the clock shows
// twice (the hour a daylight-saving change repeats) is its first showing; a
// reading it skips is carried across the gap (02:30 becomes 03:30), so the
// result is always a valid time.
QDateTime localWallTime(const QDate &date, const QTime &time);

// "2025-03-07 09:05:02": the year as a plain number, the rest padded to two
// digits; the stamp of the log files.
QString secondStamp(const QDateTime &time);

}  // namespace q7
