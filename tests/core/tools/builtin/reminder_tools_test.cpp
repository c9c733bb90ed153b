// reminder_create and reminder_list over the real reminder store: the fire
// time rules in virtual time, what the table holds afterwards, the local
// clock's daylight-saving changes, and the listing of stored rows.

#include <gtest/gtest.h>

#include "core/tools/builtin/reminder_tools.h"
#include "core/util/clock.h"
#include "knowledge_tool_fixture.h"
#include "support/time_zone.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// 2026-02-10 09:30:00 in Shanghai, the tests' zone.
constexpr qint64 kNowMillis = 1'770'687'000'000;
// In milliseconds, like the fire times the reminders table stores.
constexpr qint64 kMinute = 60'000;

// Fixture around the two reminder tools. Time moves only when a test moves the manual clock, so
// every expected fire time can be written as an exact number. The registry, the database path, the
// row query and the captured log lines come from the base fixture.
class ReminderToolsTest : public test::KnowledgeToolTest {
 protected:
  void SetUp() override {
    KnowledgeToolTest::SetUp();
    // The tool gets a callable, not a fixed time, so a later clock.advance or clock.setMicros
    // changes what the next call takes as now. The base SetUp has to run first.
    registry.registerTool(std::make_shared<ReminderCreateTool>([this] { return clock.nowLocal(); }));
    registry.registerTool(std::make_shared<ReminderListTool>());
  }
  ToolResult create(const std::string &fireAt, const std::string &say = "该喝水了") {
    return invoke(u"reminder_create"_s, {{"fire_at", fireAt}, {"say", say}});
  }
  // Finds the stored row through the id the tool handed back in its data. A refused call carries
  // no id, so the lookup matches nothing and the answer is a null Json; the same comes back unless
  // exactly one row matches.
  Json row(const ToolResult &result) {
    const std::string id = result.data.value_or(Json::object()).value("reminder_id", "");
    const QList<Json> found = rows(u"SELECT * FROM reminders WHERE id = '"_s + fromStd(id) + u"'"_s);
    return found.size() == 1 ? found.first() : Json();
  }

  // The clock counts microseconds, hence the factor of 1000 on the millisecond constant.
  ManualClock clock{kNowMillis * 1000};
};

// The lower bound is strict and the upper one inclusive. At 09:30 sharp, 09:30 is already past and
// 09:31 is accepted; a year on, 2027-02-10 09:30 is exactly 365 days ahead and passes, while one
// minute more is refused. Shape is judged before number ranges, and ranges before whether the date
// exists, each with its own message.
TEST_F(ReminderToolsTest, FireTimeRules) {
  const QString format = u"。要写成 `YYYY-MM-DD HH:MM`，例如 2026-09-26 15:00。"_s;
  struct Case {
    std::string fireAt;
    QString failure;      // empty: accepted
    // Compared for accepted cases alone. For " 2026-02-11 08:00 " the distance from 09:30 the day
    // before is 22 hours 30 minutes, and the blanks around the text are ignored.
    qint64 storedAt = 0;  // epoch milliseconds
  } cases[] = {
      {"2026-02-10T10:00", u"参数错误：`fire_at` 格式不对：「2026-02-10T10:00」"_s + format},
      {"2026-02-10 10:00:00", u"参数错误：`fire_at` 格式不对：「2026-02-10 10:00:00」"_s + format},
      {"2026-2-10 10:00", u"参数错误：`fire_at` 格式不对：「2026-2-10 10:00」"_s + format},
      {"2026-02-10  10:00", u"参数错误：`fire_at` 格式不对：「2026-02-10  10:00」"_s + format},
      {"２０２６-02-10 10:00", u"参数错误：`fire_at` 格式不对：「２０２６-02-10 10:00」"_s + format},
      {"2026-02-10 10:00+08", u"参数错误：`fire_at` 格式不对：「2026-02-10 10:00+08」"_s + format},
      {"明天下午三点", u"参数错误：`fire_at` 格式不对：「明天下午三点」"_s + format},
      {"2026-13-01 10:00", u"参数错误：`fire_at` 里的数字越界了：「2026-13-01 10:00」。"_s},
      {"2026-00-10 10:00", u"参数错误：`fire_at` 里的数字越界了：「2026-00-10 10:00」。"_s},
      {"2026-02-10 24:00", u"参数错误：`fire_at` 里的数字越界了：「2026-02-10 24:00」。"_s},
      {"2026-02-10 10:60", u"参数错误：`fire_at` 里的数字越界了：「2026-02-10 10:60」。"_s},
      {"2026-02-29 10:00", u"参数错误：`fire_at` 不是真实存在的日期：「2026-02-29 10:00」。"_s},
      {"2026-04-31 10:00", u"参数错误：`fire_at` 不是真实存在的日期：「2026-04-31 10:00」。"_s},
      {"2026-03-00 10:00", u"参数错误：`fire_at` 不是真实存在的日期：「2026-03-00 10:00」。"_s},
      {"0000-03-01 10:00", u"参数错误：`fire_at` 不是真实存在的日期：「0000-03-01 10:00」。"_s},
      {"2026-02-10 09:29", u"参数错误：`fire_at` 是过去的时间（2026-02-10 09:29）。设不了已经过去的提醒。"_s},
      {"2026-02-10 09:30", u"参数错误：`fire_at` 是过去的时间（2026-02-10 09:30）。设不了已经过去的提醒。"_s},
      {"2026-02-10 09:31", {}, kNowMillis + kMinute},
      {" 2026-02-11 08:00 ", {}, kNowMillis + 22 * 60 * kMinute + 30 * kMinute},
      {"2027-02-10 09:30", {}, kNowMillis + 365LL * 24 * 60 * kMinute},
      {"2027-02-10 09:31",
       u"参数错误：`fire_at` 太远了（2027-02-10 09:31）。最多只能设一年以内——这个多半是年份写错了，确认一下。"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fireAt);
    const ToolResult result = create(c.fireAt);
    if (!c.failure.isEmpty()) {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.content, c.failure);
      continue;
    }
    // Stops here on a refusal, since the row lookup below needs the id of a stored reminder.
    ASSERT_TRUE(result.ok) << result.content.toStdString();
    EXPECT_EQ(row(result).value("fire_at", qint64(0)), c.storedAt);
  }
  // Three of the cases are accepted, so a count of three shows that no refused call left a row
  // behind.
  EXPECT_EQ(test::sqliteValue(dbPath(), u"SELECT count(*) FROM reminders"_s), u"3"_s);

  // Once the current minute has begun, its start is past too.
  clock.advance(20'000);
  // It is now 09:30:20, so 09:31 is still 40 seconds ahead. The table of cases already stored a
  // reminder for that minute with the same words, so a duplicate is accepted too.
  EXPECT_TRUE(create("2026-02-10 09:31").content.startsWith(u"设好了：2月10日 09:31"_s));
  EXPECT_FALSE(create("2026-02-10 09:30").ok);

  // 29 February of a leap year, within the year ahead.
  clock.setMicros(1'811'808'000'000'000);  // 2027-06-01 08:00
  // 273 days ahead, so the one-year limit is not in play. The same day in 2026 was refused above
  // as a date that does not exist.
  const ToolResult leap = create("2028-02-29 07:05");
  EXPECT_EQ(leap.content, u"设好了：2月29日 07:05提醒用户。"_s);
}

TEST_F(ReminderToolsTest, CreateStoresWhatWasSaid) {
  // Both texts are sent with blanks around them and must be stored trimmed.
  const ToolResult result = invoke(u"reminder_create"_s, {{"fire_at", "2026-09-26 15:00"},
                                                          {"say", "  下午三点了，记得交作业哦  "},
                                                          {"source_text", " 明天下午三点提醒我交作业 "}});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.content, u"设好了：9月26日 15:00提醒用户。"_s);
  const Json stored = row(result);
  // The id is not known beforehand, so it is read from the row and then used to build the expected
  // log line.
  const QString id = fromStd(stored.value("id", ""));
  EXPECT_TRUE(id.startsWith(u"rem_"_s));
  EXPECT_EQ(stored.value("message", ""), "下午三点了，记得交作业哦");
  EXPECT_EQ(stored.value("source_text", ""), "明天下午三点提醒我交作业");
  EXPECT_EQ(stored.value("state", ""), "pending");
  EXPECT_EQ(stored.value("kind", ""), "once");
  EXPECT_EQ(stored.value("created_at", qint64(0)), kNowMillis);
  EXPECT_EQ(logLines, QStringList{u"设了提醒 "_s + id + u" → 2026-09-26 15:00:00.000"_s});

  // Long words are cut for the message, never inside a surrogate pair; the
  // source keeps them whole.
  struct Case {
    // Lengths are in UTF-16 units. 199 characters plus an emoji make 201 units; a cut at 200 would
    // keep half of the emoji, so the message stops at 199.
    QString say;
    qsizetype stored;
  } cuts[] = {
      {QString(201, u'话'), 200},
      {QString(199, u'话') + u"😀"_s, 199},
      {QString(200, u'话'), 200},
  };
  for (const Case &c : cuts) {
    SCOPED_TRACE(c.say.size());
    const ToolResult cut = create("2026-03-01 08:00", toStd(c.say));
    // The note depends on the original length, not on how much was kept: 200 units fit and get no
    // note, 201 do not.
    const bool noted = c.say.size() > 200;
    EXPECT_EQ(cut.content.endsWith(u"\n（原话太长，截到 200 字了）"_s), noted);
    const Json stored = row(cut);
    EXPECT_EQ(fromStd(stored.value("message", "")), c.say.left(c.stored));
    // create passes no source_text, so the tool falls back to the uncut words of say.
    EXPECT_EQ(fromStd(stored.value("source_text", "")), c.say);
  }

  // A blank text counts as a missing one.
  EXPECT_EQ(invoke(u"reminder_create"_s, {{"fire_at", "2026-03-01 08:00"}, {"say", " "}}).content,
            u"参数错误：缺少必填参数 `say`"_s);
  EXPECT_EQ(invoke(u"reminder_create"_s, {{"say", "x"}}).content, u"参数错误：缺少必填参数 `fire_at`"_s);
}

TEST_F(ReminderToolsTest, DaylightSavingChanges) {
  // Set before the clock and before any call, because both the parsing of fire_at and the printed
  // times depend on the local zone.
  test::ScopedZone zone("Europe/Berlin");
  clock.setMicros(1'772'362'800'000'000);  // 2026-03-01 12:00 in Berlin

  // 02:30 does not exist on 29 March; the reminder rings at 03:30, the
  // moment the clocks skip past it (01:30 UTC).
  const ToolResult gap = create("2026-03-29 02:30");
  EXPECT_EQ(gap.content, u"设好了：3月29日 03:30提醒用户。"_s);
  // 02:30 read with the winter offset of one hour is 01:30 UTC, which summer time shows as 03:30.
  EXPECT_EQ(row(gap).value("fire_at", qint64(0)), 1'774'747'800'000);

  // 02:30 happens twice on 25 October; the first one (summer time, 00:30
  // UTC) is meant.
  const ToolResult twice = create("2026-10-25 02:30");
  EXPECT_EQ(twice.content, u"设好了：10月25日 02:30提醒用户。"_s);
  // The second 02:30 would be 3,600,000 ms later, at 1792891800000.
  EXPECT_EQ(row(twice).value("fire_at", qint64(0)), 1'792'888'200'000);

  // The list prints the stored instant, not the text that was typed, so the skipped 02:30 appears
  // as 03:30.
  EXPECT_EQ(invoke(u"reminder_list"_s, Json::object()).content,
            u"还没响的：\n- 2026-03-29 03:30｜该喝水了\n- 2026-10-25 02:30｜该喝水了"_s);
}

TEST_F(ReminderToolsTest, ListsPendingAndFired) {
  // The two empty answers differ: without include_fired the tool speaks just of waiting reminders,
  // with it of reminders at all.
  EXPECT_EQ(invoke(u"reminder_list"_s, Json::object()).content, u"现在没有待响的提醒。"_s);
  EXPECT_EQ(invoke(u"reminder_list"_s, {{"include_fired", true}}).content, u"一条提醒都没有。"_s);

  // Shanghai: 1770687000000 is 2026-02-10 09:30.
  test::sqliteCli(dbPath(), uR"(
      INSERT INTO reminders VALUES ('rem_b', 1770690600000, '开会', '提醒我开会', 'once', 'pending', 1, NULL, NULL);
      INSERT INTO reminders VALUES ('rem_a', 1770687000000, '喝水', '提醒我喝水', 'once', 'pending', 1, NULL, NULL);
      INSERT INTO reminders VALUES ('rem_c', 1770600000000, '取快递', 'x', 'once', 'cancelled', 1, NULL, NULL);
  )"_s);
  // rem_b is inserted first but rings an hour later, so the order comes from the fire time and not
  // from insertion. The cancelled rem_c must not show up, even when fired ones are asked for.
  const QString pendingBlock = u"还没响的：\n- 2026-02-10 09:30｜喝水\n- 2026-02-10 10:30｜开会"_s;
  EXPECT_EQ(invoke(u"reminder_list"_s, {{"include_fired", true}}).content, pendingBlock);

  // rem_f2 was due before rem_f1 but rang after it, at 1770600000000 against 1770500001000.
  // Sorting by due time would therefore give the opposite order from the one expected below.
  test::sqliteCli(dbPath(), uR"(
      INSERT INTO reminders VALUES ('rem_f1', 1770500000000, '交房租', 'x', 'once', 'fired', 1, 1770500001000, 'msg_1');
      INSERT INTO reminders VALUES ('rem_f2', 1770400000000, '打电话', 'x', 'once', 'fired', 1, 1770600000000, NULL);
  )"_s);
  // Only the JSON boolean true switches the fired block on; the text "true" and the number 1 are
  // taken as not set, without an error.
  struct Case {
    Json arguments;
    QString text;
  } cases[] = {
      {Json::object(), pendingBlock},
      {{{"include_fired", "true"}}, pendingBlock},
      {{{"include_fired", 1}}, pendingBlock},
      // The fire time is shown, latest firing first.
      {{{"include_fired", true}},
       pendingBlock + u"\n\n已经响过的：\n- 2026-02-07 01:46｜打电话\n- 2026-02-08 05:33｜交房租"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(dumpJson(c.arguments));
    const ToolResult result = invoke(u"reminder_list"_s, c.arguments);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.content, c.text);
    EXPECT_EQ(result.data, std::nullopt);
  }

  // With nothing pending, the answer must open with the fired heading itself, with no empty
  // pending block or blank lines before it. These rows also have no firing time, which the listing
  // has to cope with.
  test::sqliteCli(dbPath(), u"UPDATE reminders SET state = 'fired' WHERE state = 'pending'"_s);
  EXPECT_TRUE(invoke(u"reminder_list"_s, {{"include_fired", true}}).content.startsWith(u"已经响过的：\n"_s));
}

}  // namespace
}  // namespace q7
