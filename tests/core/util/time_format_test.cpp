/*
 * Checks two time helpers: the local ISO text of a microsecond time stamp and the signed count of
 * calendar days between two dates.
 */
#include "core/util/time_format.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

qint64 localMicros(int y, int mo, int d, int h, int mi, int s, int ms, int us) {
  const QDateTime local(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
  // QTime stops at milliseconds, so the last three digits are added here: 123 ms and 456 us print
  // as .123456.
  return local.toMSecsSinceEpoch() * 1000 + us;
}

TEST(TimeFormat, IsoLocalShowsMicrosecondsOnlyWhenNonZero) {
  EXPECT_EQ(isoLocal(localMicros(2026, 12, 13, 20, 47, 15, 123, 0)), u"2026-12-13T20:47:15.123"_s);
  EXPECT_EQ(isoLocal(localMicros(2026, 12, 13, 20, 47, 15, 123, 456)), u"2026-12-13T20:47:15.123456"_s);
  EXPECT_EQ(isoLocal(localMicros(2026, 1, 2, 3, 4, 5, 0, 7)), u"2026-01-02T03:04:05.000007"_s);
}

TEST(TimeFormat, CalendarDaysCountDatesNotHours) {
  // 23:59 to 00:01 the next day is one calendar day.
  EXPECT_EQ(calendarDaysBetween(QDate(2026, 3, 7), QDate(2026, 3, 8)), 1);
  EXPECT_EQ(calendarDaysBetween(QDate(2026, 12, 31), QDate(2027, 1, 1)), 1);
  EXPECT_EQ(calendarDaysBetween(QDate(2026, 3, 8), QDate(2026, 3, 7)), -1);
  // 2024 is a leap year: February 29 lies in between.
  EXPECT_EQ(calendarDaysBetween(QDate(2024, 2, 28), QDate(2024, 3, 1)), 2);
}

}  // namespace
}  // namespace q7
