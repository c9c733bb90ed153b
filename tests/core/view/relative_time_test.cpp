/*
 * Checks the label that relativeTime gives for a moment in the past, under two time zones. Each
 * case holds a local time as text and a number of seconds to go back; check parses the text,
 * subtracts and compares. Because parsing uses the zone in force, a test sets its ScopedZone
 * before calling check.
 */
#include "core/view/relative_time.h"

#include <gtest/gtest.h>

#include "support/time_zone.h"

using namespace Qt::StringLiterals;

namespace q7::view {
namespace {

// The text has no offset, so Qt reads it as local time.
QDateTime at(const char *local) { return QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate); }
// Subtracts elapsed seconds, not calendar days, so across a clock change 24 hours back is a
// different time of day.
QDateTime ago(const QDateTime &now, qint64 seconds) { return now.addSecs(-seconds); }

struct Case {
  const char *now;
  // Negative for a moment in the future, which is labelled as just now.
  qint64 secondsAgo;
  QString label;
};

void check(const QList<Case> &cases) {
  for (const Case &c : cases) {
    const QDateTime now = at(c.now);
    // Ends this call of check and skips its remaining cases, but not the test that called it.
    ASSERT_TRUE(now.isValid()) << c.now;
    EXPECT_EQ(relativeTime(ago(now, c.secondsAgo), now), c.label) << c.now << " - " << c.secondsAgo << "s";
  }
}

// Below 24 hours the hours count, even over midnight; after that the dates do. From noon, 40 hours
// back is 20:00 on the 13th, so two days although less than 48 hours have passed. Months are
// blocks of 30 days: 364 / 30 gives 12, and from 365 days the date is printed.
const QList<Case> &everyZoneCases() {
  // Built once and shared by both zones, which works because it stores text and not parsed times.
  static const QList<Case> cases = {
      {"2025-06-15T12:00:00", -60, u"刚刚"_s},
      {"2025-06-15T12:00:00", 59, u"刚刚"_s},
      {"2025-06-15T12:00:00", 60, u"1 分钟前"_s},
      {"2025-06-15T12:00:00", 59 * 60 + 59, u"59 分钟前"_s},
      {"2025-06-15T12:00:00", 3600, u"1 小时前"_s},
      {"2025-06-15T12:00:00", 23 * 3600 + 59 * 60, u"23 小时前"_s},  // yesterday's date
      {"2025-06-15T12:00:00", 25 * 3600, u"昨天"_s},
      {"2025-06-15T12:00:00", 40 * 3600, u"2 天前"_s},
      {"2025-06-15T12:00:00", 29 * 86400, u"29 天前"_s},
      {"2025-06-15T12:00:00", 30 * 86400, u"1 个月前"_s},
      {"2025-06-15T12:00:00", 364 * 86400, u"12 个月前"_s},
      {"2025-06-15T12:00:00", 365 * 86400, u"2024 年 6 月 15 日"_s},
      {"2025-06-15T12:00:00", 800 * 86400, u"2023 年 4 月 7 日"_s},
  };
  return cases;
}

TEST(RelativeTime, ShanghaiHasNoDaylightSaving) {
  test::ScopedZone zone("Asia/Shanghai");
  check(everyZoneCases());
}

TEST(RelativeTime, BerlinCountsDatesAcrossBothChangesOf2025) {
  test::ScopedZone zone("Europe/Berlin");
  check(everyZoneCases());
  check({
      // 30 March 2025 has 23 hours: 25 hours back from 00:30 on the 31st is
      // 22:30 on the 29th, two dates back.
      {"2025-03-31T00:30:00", 25 * 3600, u"2 天前"_s},
      // From 23:30 on the 30th, 24 hours back is 22:30 on the 29th: yesterday.
      {"2025-03-30T23:30:00", 24 * 3600, u"昨天"_s},
      {"2025-03-31T12:00:00", 25 * 3600, u"昨天"_s},
      // 26 October 2025 has 25 hours: 24 hours into it is still that date.
      {"2025-10-26T23:30:00", 24 * 3600, u"24 小时前"_s},
      {"2025-10-27T00:30:00", 25 * 3600, u"昨天"_s},
      {"2025-10-27T00:30:00", 47 * 3600, u"2 天前"_s},
  });
}

}  // namespace
}  // namespace q7::view
