#include "core/models/conversation.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "core/util/clock.h"
#include "core/util/text.h"
#include "support/time_zone.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(Conversation, TitleFromTable) {
  const QString emoji = u"😀"_s;  // one code point, two UTF-16 units
  const struct {
    QString text;
    QString expected;
  } cases[] = {
      {u"  帮我\n\n 整理\t一下   桌面 \r\n"_s, u"帮我 整理 一下 桌面"_s},
      {u""_s, u"新对话"_s},
      {u" \n\t\u3000\uFEFF"_s, u"新对话"_s},
      {u"一二三四五六七八九十一二三四五六七八"_s, u"一二三四五六七八九十一二三四五六七八"_s},
      {u"一二三四五六七八九十一二三四五六七八九"_s, u"一二三四五六七八九十一二三四五六七八…"_s},
      // Code points, not units: 18 emoji are 36 units and stay whole.
      {emoji.repeated(18), emoji.repeated(18)},
      {emoji.repeated(19), emoji.repeated(18) + u"…"_s},
      {u"abcdefghijklmnopq"_s + emoji + u"z"_s, u"abcdefghijklmnopq"_s + emoji + u"…"_s},
      // Collapsing happens before counting.
      {u"a    b    c    d    e    f    g    h    i"_s, u"a b c d e f g h i"_s},
  };
  for (const auto &c : cases) EXPECT_EQ(Conversation::titleFrom(c.text), c.expected) << c.text.toStdString();
}

TEST(Conversation, TitleNeverEndsInAHalfPair) {
  const QString title = Conversation::titleFrom(u"x"_s + u"😀"_s.repeated(30));
  ASSERT_TRUE(title.endsWith(u"…"_s));
  EXPECT_FALSE(title.at(title.size() - 2).isHighSurrogate());
  EXPECT_EQ(codePointCount(title), 19);
}

// Pins the process's zone for one test and the clock at a local time.
class TimeLabel : public ::testing::Test {
 protected:
  void pinZone(const char *zone) { zone_.pin(zone); }

  static qint64 local(int y, int mo, int d, int h = 12, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch();
  }

  void setNow(qint64 millis) { clock_.setMicros(millis * 1000); }

  test::ScopedZone zone_;
  ManualClock clock_;
  ScopedClock scoped_{clock_};
};

TEST_F(TimeLabel, Table) {
  pinZone("Asia/Shanghai");
  setNow(local(2026, 6, 15, 9, 30));
  const struct {
    qint64 then;
    QString expected;
  } cases[] = {
      {local(2026, 6, 15, 0, 5), u"00:05"_s},
      {local(2026, 6, 15, 9, 30), u"09:30"_s},
      {local(2026, 6, 15, 23, 59), u"23:59"_s},  // later today
      {local(2026, 6, 14, 23, 59), u"昨天"_s},
      {local(2026, 6, 14, 0, 0), u"昨天"_s},
      {local(2026, 6, 13, 23, 59), u"6 月 13 日"_s},
      {local(2026, 1, 1, 0, 0), u"1 月 1 日"_s},
      {local(2026, 6, 16, 8, 0), u"6 月 16 日"_s},  // tomorrow: a date
      {local(2026, 12, 31), u"12 月 31 日"_s},
      {local(2025, 12, 31), u"2025 年 12 月 31 日"_s},
      {local(2027, 1, 1), u"2027 年 1 月 1 日"_s},
      {0, u"1970 年 1 月 1 日"_s},
  };
  for (const auto &c : cases) EXPECT_EQ(Conversation::timeLabel(c.then), c.expected) << c.expected.toStdString();
}

TEST_F(TimeLabel, YesterdayAcrossTheTurnOfTheYear) {
  pinZone("Asia/Shanghai");
  setNow(local(2027, 1, 1, 0, 1));
  EXPECT_EQ(Conversation::timeLabel(local(2026, 12, 31, 23, 59)), u"昨天"_s);
  EXPECT_EQ(Conversation::timeLabel(local(2026, 12, 30, 23, 59)), u"2026 年 12 月 30 日"_s);
}

TEST_F(TimeLabel, LocalDateDecidesNotUtc) {
  // 01:00 in Shanghai is still the previous day in UTC.
  pinZone("Asia/Shanghai");
  setNow(local(2026, 6, 15, 1, 0));
  EXPECT_EQ(Conversation::timeLabel(local(2026, 6, 15, 0, 30)), u"00:30"_s);
  EXPECT_EQ(Conversation::timeLabel(local(2026, 6, 14, 7, 0)), u"昨天"_s);
}

TEST_F(TimeLabel, TimesBeyondTheCalendarGiveNoLabel) {
  pinZone("Europe/Berlin");
  setNow(local(2026, 6, 15));
  // The oldest representable millisecond is still a (proleptic) date; the
  // newest lies beyond what the local calendar converts.
  EXPECT_TRUE(Conversation::timeLabel(std::numeric_limits<qint64>::min()).endsWith(u" 日"_s));
  EXPECT_EQ(Conversation::timeLabel(std::numeric_limits<qint64>::max()), QString());
  EXPECT_EQ(Conversation::timeLabel(-1), u"1970 年 1 月 1 日"_s);
  // Dart-sized extremes (100 million days either side of the epoch) are still dates.
  EXPECT_EQ(Conversation::timeLabel(8'640'000'000'000'000LL), u"275760 年 9 月 13 日"_s);
}

// The day after clocks spring forward has 23 hours between its midnight and
// the one before; counting elapsed hours would call yesterday "today".
TEST_F(TimeLabel, DaylightSavingChangesKeepCalendarDays) {
  const struct {
    const char *zone;
    int month, day;  // the day the clocks change
  } changes[] = {
      {"Europe/Berlin", 3, 29},      {"Europe/Berlin", 10, 25},
      {"America/New_York", 3, 8},    {"America/New_York", 11, 1},
  };
  for (const auto &c : changes) {
    pinZone(c.zone);
    const QDate change(2026, c.month, c.day);
    const QDate after = change.addDays(1);
    setNow(local(after.year(), after.month(), after.day(), 0, 30));
    EXPECT_EQ(Conversation::timeLabel(local(2026, c.month, c.day, 0, 10)), u"昨天"_s) << c.zone << c.month;
    EXPECT_EQ(Conversation::timeLabel(local(2026, c.month, c.day, 23, 50)), u"昨天"_s) << c.zone << c.month;
    EXPECT_EQ(Conversation::timeLabel(local(after.year(), after.month(), after.day(), 0, 10)), u"00:10"_s)
        << c.zone << c.month;
    const QDate before = change.addDays(-1);
    EXPECT_EQ(Conversation::timeLabel(local(2026, before.month(), before.day(), 23, 50)),
              u"%1 月 %2 日"_s.arg(before.month()).arg(before.day()))
        << c.zone << c.month;
  }
}

}  // namespace
}  // namespace q7
