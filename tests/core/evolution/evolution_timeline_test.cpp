/*
 * Checks how skills, memories and audited tool calls are merged into a timeline of days, each with
 * its items, plus overall statistics. The fixture's helpers build the inputs from local times in
 * 2026 and leave all other fields at simple values. Time is passed in as now, so the results do
 * not depend on when the tests run. Days come newest first and so do the items within a day, which
 * is why the tests can address them by index.
 */
#include "core/evolution/evolution_timeline.h"

#include <gtest/gtest.h>

#include "core/skills/builtin_skills.h"
#include "support/time_zone.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Berlin changes its clocks on 29 March and 25 October 2026.
class EvolutionTimelineTest : public ::testing::Test {
 protected:
  // Gives local time, so the instant behind it depends on the zone that zone_ sets. The default of
  // noon keeps a test that names just a date well away from midnight.
  static QDateTime at(int month, int day, int hour = 12, int minute = 0) {
    return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::LocalTime);
  }
  static qint64 ms(int month, int day, int hour = 12, int minute = 0) {
    return at(month, day, hour, minute).toMSecsSinceEpoch();
  }
  // The content doubles as the id, so entries with different content get different ids. Pass 0 for
  // a time that is not known.
  static MemoryEntry memory(const QString &content, qint64 created, qint64 updated, int useCount = 0) {
    MemoryEntry m;
    m.id = content;
    m.content = content;
    m.createdAt = created;
    m.updatedAt = updated;
    m.useCount = useCount;
    return m;
  }
  static CodeAuditEntry audit(const QDateTime &time, const QString &tool, CodeDecision decision) {
    return {.time = time, .tool = tool, .decision = decision, .detail = u"x"_s};
  }
  static SkillActivity skill(const QString &name, EvolutionSkillSource source, const QDateTime &time,
                             const QString &description = {}) {
    return {name, source, time, description};
  }

  // As a member it is constructed before each test body runs and destroyed after it, so the local
  // times made by at() and the grouping by day use the same zone.
  test::ScopedZone zone_{"Europe/Berlin"};
};

TEST_F(EvolutionTimelineTest, DayLabelsCountCalendarDays) {
  // Labels follow the calendar date, not elapsed hours: at 00:30 the day before is already
  // yesterday. Two or more days back, and also a day in the future, give month, day and weekday
  // without a year. An invalid date gives an empty label.
  const struct {
    QDate day;
    QDateTime now;
    QString label;
  } cases[] = {
      {QDate(2026, 3, 30), at(3, 30, 0, 30), u"今天"_s},
      // Only 23 hours lie between the two midnights across the spring change.
      {QDate(2026, 3, 29), at(3, 30, 0, 30), u"昨天"_s},
      {QDate(2026, 3, 28), at(3, 29, 23, 59), u"昨天"_s},
      {QDate(2026, 10, 25), at(10, 26, 0, 1), u"昨天"_s},
      {QDate(2026, 3, 5), at(3, 7, 9), u"3月5日 周四"_s},
      {QDate(2026, 3, 8), at(3, 10), u"3月8日 周日"_s},
      {QDate(2025, 12, 29), at(1, 1), u"12月29日 周一"_s},
      {QDate(2026, 3, 8), at(3, 7), u"3月8日 周日"_s},
      {QDate(), at(3, 7), QString()},
  };
  for (const auto &c : cases)
    EXPECT_EQ(evolutionDayLabel(c.day, c.now), c.label) << c.day.toString(Qt::ISODate).toStdString();
}

TEST_F(EvolutionTimelineTest, ClockIsTheTimesOwnHourAndMinute) {
  EXPECT_EQ(evolutionClock(at(3, 5, 9, 5)), u"09:05"_s);
  EXPECT_EQ(evolutionClock(at(3, 5, 0, 0)), u"00:00"_s);
  EXPECT_EQ(evolutionClock(at(3, 5, 23, 59)), u"23:59"_s);
}

TEST_F(EvolutionTimelineTest, MemoriesCountAsCreatedAndRewritten) {
  // One character over the snippet limit: 40 are kept and an ellipsis follows.
  const QString long41 = QString(41, u'长');
  // An update counts as a rewrite when it comes more than 60000 ms after creation, or when the
  // creation time is missing. In the second case creation is at 23:59:30, so 60001 ms later falls
  // on the next day and the entry appears on both days. In the last case the long entry was used
  // and sits in both lists, c was used and sits in one, and b was never used, which makes 2 + 1 =
  // 3.
  const struct {
    const char *name;
    QList<MemoryEntry> memories;
    // day -> title, detail
    QList<std::tuple<QDate, QString, QString>> items;
  } cases[] = {
      {"a minute later is no rewrite",
       {memory(u"a"_s, ms(3, 5), ms(3, 5) + 60000)},
       {{QDate(2026, 3, 5), u"记下了 1 件事"_s, u"「a」"_s}}},
      {"a millisecond more is",
       {memory(u"a"_s, ms(3, 5, 23, 59) + 30000, ms(3, 5, 23, 59) + 30000 + 60001)},
       {{QDate(2026, 3, 6), u"改写了 1 条记忆"_s, u"「a」"_s}, {QDate(2026, 3, 5), u"记下了 1 件事"_s, u"「a」"_s}}},
      {"no creation time",
       {memory(u"a"_s, 0, ms(3, 5))},
       {{QDate(2026, 3, 5), u"改写了 1 条记忆"_s, u"「a」"_s}}},
      {"no update time", {memory(u"a"_s, ms(3, 5), 0)}, {{QDate(2026, 3, 5), u"记下了 1 件事"_s, u"「a」"_s}}},
      {"no times at all", {memory(u"a"_s, 0, -5)}, {}},
      {"both on one day, used counted per list, two snippets clipped",
       {memory(long41, ms(3, 5, 8), ms(3, 5, 9), 2), memory(u"b"_s, ms(3, 5, 10), ms(3, 5, 10)),
        memory(u"c"_s, ms(3, 5, 11), ms(3, 5, 11), 1)},
       {{QDate(2026, 3, 5), u"记下 3 件事，改写 1 条"_s,
         u"「"_s + QString(40, u'长') + u"…」「b」\n其中 3 条后来在对话里被用上了"_s}}},
  };
  for (const auto &c : cases) {
    // now lies days after the entries, so none of them falls on the current day.
    const EvolutionTimeline timeline = buildEvolutionTimeline({}, c.memories, {}, at(3, 10));
    // Stops on a wrong count, because the loop indexes timeline.days by the expected items. With
    // no items expected, this is the whole check.
    ASSERT_EQ(timeline.days.size(), c.items.size()) << c.name;
    for (qsizetype i = 0; i < c.items.size(); ++i) {
      const auto &[day, title, detail] = c.items[i];
      EXPECT_EQ(timeline.days[i].day, day) << c.name;
      ASSERT_EQ(timeline.days[i].items.size(), 1) << c.name;
      EXPECT_EQ(timeline.days[i].items[0].kind, EvolutionItemKind::memory) << c.name;
      EXPECT_EQ(timeline.days[i].items[0].title, title) << c.name;
      EXPECT_EQ(timeline.days[i].items[0].detail, detail) << c.name;
    }
  }
}

TEST_F(EvolutionTimelineTest, MemoryItemTakesTheLatestTimeOfBothLists) {
  // "old" was created on 1 March and rewritten at 18:00 on the 5th, while "new" was created at
  // 09:00 that day. The item for the 5th therefore covers both and takes 18:00 as its time.
  const QList<MemoryEntry> memories = {memory(u"old"_s, ms(3, 1), ms(3, 5, 18)), memory(u"new"_s, ms(3, 5, 9), 0)};
  const EvolutionTimeline timeline = buildEvolutionTimeline({}, memories, {}, at(3, 10));
  ASSERT_EQ(timeline.days.size(), 2);
  EXPECT_EQ(timeline.days[0].items[0].time, at(3, 5, 18));
  EXPECT_EQ(timeline.days[0].items[0].title, u"记下 1 件事，改写 1 条"_s);
  // When a day has new entries, the snippets come from those, so the rewritten "old" is counted in
  // the title but not quoted.
  EXPECT_EQ(timeline.days[0].items[0].detail, u"「new」"_s);
}

TEST_F(EvolutionTimelineTest, BuiltinSkillsArriveOnTheFirstDayAndChangeLater) {
  QList<SkillActivity> skills;
  // All the built-in skills share one time, so they fall on a single day and are merged into one
  // item.
  for (const QString &id : builtinSkillIds()) skills.append(skill(id, EvolutionSkillSource::bundled, at(3, 1, 10)));
  // Guards the 20 in the expected texts below: if the set of built-in skills changes, this stops
  // the test first.
  ASSERT_EQ(skills.size(), 20);
  const QString longDescription = QString(80, u'改');
  // The description has leading spaces and 80 characters. It is trimmed first and then cut, so 70
  // characters remain before the ellipsis.
  skills.append(skill(u"edited"_s, EvolutionSkillSource::bundled, at(3, 4, 15), u"  "_s + longDescription));
  const EvolutionTimeline timeline = buildEvolutionTimeline(skills, {}, {}, at(3, 10));

  ASSERT_EQ(timeline.days.size(), 2);
  // Days run newest first, so the arrival on 1 March is at index 1 and the change on 4 March at
  // index 0.
  EXPECT_EQ(timeline.days[1].day, QDate(2026, 3, 1));
  ASSERT_EQ(timeline.days[1].items.size(), 1);
  const EvolutionItem &first = timeline.days[1].items[0];
  EXPECT_EQ(first.kind, EvolutionItemKind::skill);
  EXPECT_EQ(first.title, u"随 App 带进来 20 个技能"_s);
  // At most six names are listed, and the total follows when there are more.
  EXPECT_EQ(first.detail, builtinSkillIds().mid(0, 6).join(u"、"_s) + u" 等 20 个"_s);

  const EvolutionItem &later = timeline.days[0].items[0];
  EXPECT_EQ(later.title, u"内置技能「edited」有改动"_s);
  EXPECT_EQ(later.detail, QString(70, u'改') + u"…\n可能是你改的，也可能来自一次更新"_s);
  EXPECT_EQ(later.time, at(3, 4, 15));
}

TEST_F(EvolutionTimelineTest, SkillTitlesPerSource) {
  using S = EvolutionSkillSource;
  // One skill is named in the title, and its trimmed description, or its name when there is none,
  // becomes the detail. Several skills give a count in the title and a list of names in the
  // detail, newest first: b at 11:00 comes before a at 09:00, while equal times keep the input
  // order. Project and user skills add a line saying where they come from.
  const struct {
    QList<SkillActivity> skills;
    QString title;
    QString detail;
  } cases[] = {
      {{skill(u"a"_s, S::bundled, at(3, 5), u"只有一个"_s)}, u"随 App 带进来「a」"_s, u"只有一个"_s},
      {{skill(u"a"_s, S::store, at(3, 5), u"d"_s)}, u"从商店装了「a」"_s, u"d"_s},
      {{skill(u"a"_s, S::store, at(3, 5, 9)), skill(u"b"_s, S::store, at(3, 5, 11))}, u"从商店装了 2 个技能"_s,
       u"b、a"_s},
      {{skill(u"a"_s, S::project, at(3, 5))}, u"换上项目技能「a」"_s, u"a\n来自当前项目的 .tolvane/skills"_s},
      {{skill(u"a"_s, S::project, at(3, 5)), skill(u"b"_s, S::project, at(3, 5))}, u"换了 2 个项目技能"_s,
       u"a、b\n来自当前项目的 .tolvane/skills"_s},
      {{skill(u"a"_s, S::user, at(3, 5), u" d "_s)}, u"技能「a」更新了"_s, u"d\n你自己放的或改过的"_s},
      {{skill(u"a"_s, S::user, at(3, 5)), skill(u"b"_s, S::user, at(3, 5))}, u"改了 2 个技能"_s,
       u"a、b\n你自己放的或改过的"_s},
  };
  for (const auto &c : cases) {
    const EvolutionTimeline timeline = buildEvolutionTimeline(c.skills, {}, {}, at(3, 10));
    ASSERT_EQ(timeline.days.size(), 1) << c.title.toStdString();
    ASSERT_EQ(timeline.days[0].items.size(), 1) << c.title.toStdString();
    EXPECT_EQ(timeline.days[0].items[0].title, c.title);
    EXPECT_EQ(timeline.days[0].items[0].detail, c.detail) << c.title.toStdString();
  }
}

TEST_F(EvolutionTimelineTest, HabitItemsSummariseTheDaysWork) {
  using D = CodeDecision;
  // Calls that ran are grouped by label, with an unknown tool such as my_tool keeping its own
  // name, and the three largest groups are shown. Denied and timed-out calls count as refused;
  // unavailable ones count as neither run nor refused. In the fourth case autoRan and
  // unattendedRan make the 2 automatic runs, and read_pdf drops out as the fourth group. In the
  // last case three groups tie at 2, and the newest call, task_stop, puts its group first.
  const struct {
    const char *name;
    QList<std::pair<QString, D>> calls;  // oldest first
    QString title;
    QString detail;
  } cases[] = {
      {"three refusals", {{u"run_command"_s, D::denied}, {u"run_code"_s, D::timedOut}, {u"x"_s, D::denied}},
       u"干了 0 件活"_s, u"没放行 3 次"_s},
      {"only unavailable", {{u"run_command"_s, D::unavailable}, {u"x"_s, D::unavailable}}, u"干了 0 件活"_s, QString()},
      {"all approved by hand",
       {{u"browser_open"_s, D::ran}, {u"run_command"_s, D::ran}, {u"run_command"_s, D::ran}},
       u"干了 3 件活"_s, u"跑命令 2 · 上网 1；都是你放行的"_s},
      // Equal counts keep the newest-first order of first occurrence.
      {"top three with automatic runs and refusals",
       {{u"mouse_click"_s, D::autoRan}, {u"key_press"_s, D::ran}, {u"read_pdf"_s, D::unattendedRan},
        {u"list_dir"_s, D::ran}, {u"my_tool"_s, D::ran}, {u"write_file"_s, D::denied}},
       u"干了 5 件活"_s, u"动键鼠 2 · my_tool 1 · 看目录 1；自动放行 2 次；没放行 1 次"_s},
      {"labels",
       {{u"screen_shot"_s, D::autoRan}, {u"clipboard_write"_s, D::autoRan}, {u"task_start"_s, D::autoRan},
        {u"edit_file"_s, D::autoRan}, {u"read_file"_s, D::autoRan}, {u"read_file"_s, D::autoRan},
        {u"edit_file"_s, D::autoRan}, {u"task_stop"_s, D::autoRan}},
       u"干了 8 件活"_s, u"后台任务 2 · 改文件 2 · 读文件 2；自动放行 8 次"_s},
  };
  for (const auto &c : cases) {
    QList<CodeAuditEntry> audits;
    // The calls are an hour apart from 08:00 on, so list order is also time order. The table can
    // hold at most 16 calls before the hour would pass 23.
    for (int i = 0; i < c.calls.size(); ++i) audits.append(audit(at(3, 5, 8 + i), c.calls[i].first, c.calls[i].second));
    const EvolutionTimeline timeline = buildEvolutionTimeline({}, {}, audits, at(3, 10));
    ASSERT_EQ(timeline.days.size(), 1) << c.name;
    // at(0) is the habit item, because no skills or memories are passed in.
    const EvolutionItem &item = timeline.days[0].items.at(0);
    EXPECT_EQ(item.kind, EvolutionItemKind::habit) << c.name;
    // The item carries the time of its last call, refused or not: eight calls from 08:00 give
    // 15:00.
    EXPECT_EQ(item.time, at(3, 5, 8 + static_cast<int>(c.calls.size()) - 1)) << c.name;
    EXPECT_EQ(item.title, c.title) << c.name;
    EXPECT_EQ(item.detail, c.detail) << c.name;
  }
}

TEST_F(EvolutionTimelineTest, ItemsOfADayAreNewestFirstWithTiesInKindOrder) {
  // The store skill, the memory and the later call all happen at 12:00, so their order rests on
  // kind alone. The two skills have different sources, so they stay separate items, and the one
  // from 09:00 comes last. The call at 07:00 has no effect on the position, since the habit item
  // takes its latest time.
  const QList<SkillActivity> skills = {skill(u"u"_s, EvolutionSkillSource::user, at(3, 5, 9)),
                                       skill(u"s"_s, EvolutionSkillSource::store, at(3, 5, 12))};
  const QList<MemoryEntry> memories = {memory(u"m"_s, ms(3, 5, 12), 0)};
  const QList<CodeAuditEntry> audits = {audit(at(3, 5, 12), u"run_code"_s, CodeDecision::ran),
                                        audit(at(3, 5, 7), u"run_code"_s, CodeDecision::ran)};
  const EvolutionTimeline timeline = buildEvolutionTimeline(skills, memories, audits, at(3, 10));
  ASSERT_EQ(timeline.days.size(), 1);
  QList<EvolutionItemKind> kinds;
  for (const EvolutionItem &item : timeline.days[0].items) kinds.append(item.kind);
  EXPECT_EQ(kinds, (QList<EvolutionItemKind>{EvolutionItemKind::skill, EvolutionItemKind::memory,
                                             EvolutionItemKind::habit, EvolutionItemKind::skill}));
  EXPECT_EQ(timeline.days[0].items[0].title, u"从商店装了「s」"_s);
  EXPECT_EQ(timeline.days[0].items[3].title, u"技能「u」更新了"_s);
}

TEST_F(EvolutionTimelineTest, SixtyNewestDaysKeptWhileStatisticsCountEverything) {
  // The 60 days before this have no clock change in Berlin, so going back by days and by multiples
  // of 86400 seconds reaches the same instant.
  const QDateTime now = at(6, 30, 20);
  QList<SkillActivity> skills;
  QList<MemoryEntry> memories;
  QList<CodeAuditEntry> audits;
  // 61 days are one more than the timeline keeps. Even offsets are runs and odd ones refusals, so
  // both counts can be worked out by hand.
  for (int i = 0; i < 61; ++i) {
    const QDateTime day = now.addDays(-i);
    audits.append(audit(day, u"run_command"_s, i % 2 == 0 ? CodeDecision::ran : CodeDecision::denied));
    memories.append(memory(QString::number(i), day.toMSecsSinceEpoch(), day.toMSecsSinceEpoch()));
  }
  // This skill is on the day that gets cut off, yet it must still be counted in the statistics.
  skills.append(skill(u"s"_s, EvolutionSkillSource::store, now.addDays(-60)));
  skills.append(skill(u"p"_s, EvolutionSkillSource::project, now.addDays(-1)));
  skills.append(skill(u"b"_s, EvolutionSkillSource::bundled, now.addDays(-1)));
  // Exactly 30 days back still counts for the month; exactly 7 back does not
  // count for the week.
  audits.append(audit(now.addSecs(-2592000), u"run_code"_s, CodeDecision::autoRan));
  // One second beyond 30 days, 2592000 s, so this run must not count for the month.
  audits.append(audit(now.addSecs(-2592001), u"run_code"_s, CodeDecision::autoRan));
  memories.append(memory(u"week"_s, now.addSecs(-604800).toMSecsSinceEpoch(), 0));
  // An entry without times appears on no day but still belongs to the total.
  memories.append(memory(u"no time"_s, 0, 0));

  const EvolutionTimeline timeline = buildEvolutionTimeline(skills, memories, audits, now);
  ASSERT_EQ(timeline.days.size(), 60);
  EXPECT_EQ(timeline.days.first().day, now.date());
  EXPECT_EQ(timeline.days.last().day, now.addDays(-59).date());
  // Strictly decreasing dates also rule out the same day appearing twice.
  for (qsizetype i = 1; i < timeline.days.size(); ++i) EXPECT_GT(timeline.days[i - 1].day, timeline.days[i].day);

  EvolutionStats expected;
  // The total includes the built-in skill, which has no count of its own here.
  expected.skillCount = 3;
  expected.storeSkillCount = 1;
  expected.projectSkillCount = 1;
  // 61 from the loop, plus "week" and "no time".
  expected.memoryCount = 63;
  // The loop entries from 0 to 6 days back. The one exactly 7 days back falls out, as does "week"
  // at the same instant.
  expected.newMemoriesWeek = 7;
  // Days 0..30 back: 16 runs and 15 refusals, plus the run at the edge.
  expected.runsMonth = 17;
  expected.refusalsMonth = 15;
  EXPECT_EQ(timeline.stats, expected);
}

TEST_F(EvolutionTimelineTest, NothingGivesNothing) {
  const EvolutionTimeline timeline = buildEvolutionTimeline({}, {}, {}, at(3, 10));
  EXPECT_TRUE(timeline.days.isEmpty());
  EXPECT_EQ(timeline.stats, EvolutionStats{});
}

}  // namespace
}  // namespace q7
