/*
 * Checks the conversation sidebar and the model picker. Conversations are assigned to day groups
 * by local calendar date, then laid out as rows with a header before each group, and searched by
 * title. The date tests fix the time zone first, because both the timestamps they build and the
 * grouping depend on it.
 */
#include "core/view/conversation_list.h"

#include <gtest/gtest.h>

#include "core/util/time_format.h"
#include "support/time_zone.h"

namespace q7::view {
namespace {

using namespace Qt::StringLiterals;

// Converts local wall time in the zone in force at the call, so a ScopedZone must exist before
// this is used. The default of noon keeps plain dates well away from midnight.
qint64 at(int y, int m, int d, int h = 12, int min = 0, int s = 0) {
  return localWallTime(QDate(y, m, d), QTime(h, min, s)).toMSecsSinceEpoch();
}

Conversation conv(const QString &id, const QString &title, qint64 updatedAt = 0) {
  return Conversation{id, title, updatedAt, updatedAt};
}

// Flattens the rows into one list, headers marked with #, so that a single comparison covers
// grouping, order and missing headers.
QStringList shape(const QList<ConversationRow> &rows) {
  QStringList out;
  for (const ConversationRow &r : rows)
    out << (r.kind == ConversationRow::Kind::header ? u"#"_s + r.label : r.conversation.id);
  return out;
}

// Both daylight-saving changes of 2025 in Berlin: the day after the spring
// change has 23 hours since the midnight before, the day after the autumn
// one 25. Counting whole 24-hour periods puts those conversations in the
// wrong group; dates do not.
TEST(DayGroups, CountCalendarDatesAcrossDaylightSavingChanges) {
  test::ScopedZone zone("Europe/Berlin");
  // For example, 23:59 on 29 March is only 23 hours and 1 minute before 31 March begins, yet it is
  // two dates back and so earlier. A time in the future, such as 9 June seen on 2 June, counts as
  // today.
  struct Case {
    QDate today;
    qint64 updated;
    DayGroup group;
  } cases[] = {
      {{2025, 3, 31}, at(2025, 3, 30, 0, 30), DayGroup::yesterday},
      {{2025, 3, 31}, at(2025, 3, 30, 23, 59), DayGroup::yesterday},
      {{2025, 3, 31}, at(2025, 3, 29, 23, 59), DayGroup::earlier},
      {{2025, 3, 30}, at(2025, 3, 30, 3, 1), DayGroup::today},
      {{2025, 3, 30}, at(2025, 3, 29, 23, 0), DayGroup::yesterday},
      {{2025, 10, 27}, at(2025, 10, 26, 0, 5), DayGroup::yesterday},
      {{2025, 10, 27}, at(2025, 10, 25, 23, 59), DayGroup::earlier},
      {{2025, 10, 26}, at(2025, 10, 26, 2, 30), DayGroup::today},
      {{2025, 10, 26}, at(2025, 10, 25, 0, 0), DayGroup::yesterday},
      // Seconds after midnight, the minute before it, the future.
      {{2025, 6, 2}, at(2025, 6, 2, 0, 0, 3), DayGroup::today},
      {{2025, 6, 2}, at(2025, 6, 1, 23, 59), DayGroup::yesterday},
      {{2025, 6, 2}, at(2025, 5, 31, 12), DayGroup::earlier},
      {{2025, 6, 2}, at(2025, 6, 9, 12), DayGroup::today},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString() + " / " +
                 localFromMillis(c.updated).toString(Qt::ISODate).toStdString());
    EXPECT_EQ(dayGroupOf(c.updated, c.today), c.group);
  }
}

TEST(ConversationRows, GroupInFixedOrderKeepTheListOrderAndLeaveEmptyGroupsOut) {
  test::ScopedZone zone("Asia/Shanghai");
  const QDate today(2025, 6, 2);
  // The provider's order (newest first) is kept inside each group, even
  // where it disagrees with the times.
  const QList<Conversation> list = {
      conv(u"a"_s, u"今早"_s, at(2025, 6, 2, 9)),   conv(u"b"_s, u"很久以前"_s, at(2024, 1, 1)),
      conv(u"c"_s, u"刚才"_s, at(2025, 6, 2, 11)),  conv(u"d"_s, u"上周"_s, at(2025, 5, 20)),
  };
  // Conversation b, from 2024, stays ahead of d, from May 2025, because the rows are not sorted by
  // time. Nothing falls on yesterday, so that header is absent.
  EXPECT_EQ(shape(conversationRows(list, {}, today)),
            (QStringList{u"#今天"_s, u"a"_s, u"c"_s, u"#更早"_s, u"b"_s, u"d"_s}));
  EXPECT_TRUE(conversationRows({}, {}, today).isEmpty());
}

TEST(ConversationSearch, MatchesTrimmedLowerCasedQueriesInStoredTitles) {
  const QList<Conversation> list = {
      conv(u"1"_s, u"xabcx"_s), conv(u"2"_s, u"爬虫调研"_s), conv(u"3"_s, u"  "_s), conv(u"4"_s, u"ABC 周报"_s),
  };
  struct Case {
    QString query;
    QStringList ids;
    QString empty;
  } cases[] = {
      {u"ABC"_s, {u"1"_s, u"4"_s}, u"没有匹配的对话"_s},
      {u"  爬虫 "_s, {u"2"_s}, u"没有匹配的对话"_s},
      {u"   "_s, {u"1"_s, u"2"_s, u"3"_s, u"4"_s}, u"还没有对话"_s},
      {u""_s, {u"1"_s, u"2"_s, u"3"_s, u"4"_s}, u"还没有对话"_s},
      {u"zzz"_s, {}, u"没有匹配的对话"_s},
      // What a blank title shows is not what it is searched by.
      {u"没起名"_s, {}, u"没有匹配的对话"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    QStringList ids;
    for (const Conversation &found : filterConversations(list, c.query)) ids << found.id;
    EXPECT_EQ(ids, c.ids);
    // The text depends on the query alone: a blank one says there are no conversations yet, even
    // with this full list.
    EXPECT_EQ(emptyConversationsText(c.query), c.empty);
  }
  // The sidebar and the dialog word a blank title differently.
  EXPECT_EQ(sidebarTitle(u"  "_s), u"没起名"_s);
  EXPECT_EQ(sidebarTitle(u"  周报 "_s), u"周报"_s);
  EXPECT_EQ(dialogTitle(u""_s), u"新对话"_s);
}

TEST(ModelPicker, FiltersIdsAndTitlesTheWholeList) {
  QStringList ids;
  for (int i = 0; i < 118; ++i) ids << u"model-%1"_s.arg(i);
  ids << u"gpt-4o"_s << u"openai/GPT-4.1"_s;
  // 118 numbered ids and the two added above make 120; the title is given the size of the whole
  // list, not of a filtered one.
  EXPECT_EQ(modelPickerTitle(ids.size()), u"选一个模型（共 120 个）"_s);
  // The query is trimmed and matched without regard to case anywhere in the id, so the one behind
  // a prefix is found too.
  EXPECT_EQ(filterModelIds(ids, u" GPT "_s), (QStringList{u"gpt-4o"_s, u"openai/GPT-4.1"_s}));
  EXPECT_EQ(filterModelIds(ids, u"kimi"_s), QStringList());
  EXPECT_EQ(filterModelIds(ids, u"  "_s).size(), 120);
}

TEST(ModelPicker, FetchFailureTexts) {
  EXPECT_EQ(modelFetchFailureText(u"HTTP 500：服务挂了"_s), u"没拉到模型清单：HTTP 500：服务挂了 去设置里手填也行。"_s);
  // A reason made of blanks counts as none, which avoids a colon with nothing after it.
  EXPECT_EQ(modelFetchFailureText(u" \n"_s), u"没拉到模型清单，去设置里直接手填也行。"_s);
  EXPECT_EQ(modelFetchFailureText({}), u"没拉到模型清单，去设置里直接手填也行。"_s);
  EXPECT_EQ(modelChipAccessibleName(u"kimi-k2"_s), u"当前模型 kimi-k2，点一下切换"_s);
}

}  // namespace
}  // namespace q7::view
