// memory_save and memory_search over the real memory store: outcomes as
// the store decides them, what lands in the table, and the use counts a
// search writes back.

#include <gtest/gtest.h>

#include "core/tools/builtin/memory_tools.h"
#include "core/util/clock.h"
#include "knowledge_tool_fixture.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

class MemoryToolsTest : public test::KnowledgeToolTest {
 protected:
  void SetUp() override {
    // The base goes first, because the registry used on the next lines is inherited from it.
    KnowledgeToolTest::SetUp();
    registry.registerTool(std::make_shared<MemorySaveTool>());
    registry.registerTool(std::make_shared<MemorySearchTool>());
  }
  // Gives a null Json unless exactly one row matches. The id is pasted into the SQL as it is, so
  // pass only ids without quotes, such as those the store returned.
  Json row(const std::string &id) {
    const QList<Json> found = rows(u"SELECT * FROM memories WHERE id = '"_s + fromStd(id) + u"'"_s);
    return found.size() == 1 ? found.first() : Json();
  }
  // A result without data, or without the key, yields an empty string, so a refused call shows up
  // as a failed comparison.
  std::string idOf(const ToolResult &result) { return result.data.value_or(Json::object()).value("memory_id", ""); }
  std::string actionOf(const ToolResult &result) { return result.data.value_or(Json::object()).value("action", ""); }
};

TEST_F(MemoryToolsTest, SaveOutcomesFollowTheStore) {
  const Json base{{"kind", "preference"}, {"subject", "用户本人"}};
  // Works on a copy of base, so keys added for one save, such as replace_id, do not leak into the
  // next.
  auto with = [&](Json extra) {
    Json arguments = base;
    arguments.update(extra);
    return arguments;
  };

  const ToolResult created = invoke(u"memory_save"_s, with({{"content", "用户不吃香菜"}}));
  EXPECT_EQ(created.content, u"已记住。"_s);
  EXPECT_EQ(actionOf(created), "created");
  const std::string first = idOf(created);
  EXPECT_TRUE(QString::fromStdString(first).startsWith(u"mem_"_s));

  // The same fact with other punctuation merges into the stored one.
  const ToolResult again = invoke(u"memory_save"_s, with({{"content", "用户不吃香菜。"}}));
  EXPECT_EQ(again.content, u"已更新原来那条记忆。"_s);
  EXPECT_EQ(again.data, (Json{{"memory_id", first}, {"action", "updated"}}));

  // One added character makes this too different to merge but close enough to flag: it is stored
  // under its own id, and the answer points to the older entry.
  const ToolResult similar = invoke(u"memory_save"_s, with({{"content", "用户不爱吃香菜"}}));
  EXPECT_TRUE(similar.ok);
  EXPECT_EQ(actionOf(similar), "needsReview");
  EXPECT_NE(idOf(similar), first);
  EXPECT_EQ(similar.content, u"已记住。但库里有一条可能重复的："_s + QString::fromStdString(first) +
                                 u"「用户不吃香菜」。如果这次说的就是同一件事的新版本，带 replace_id 再存一次把那两条合成一条。"_s);

  const ToolResult replaced =
      invoke(u"memory_save"_s, with({{"content", "用户现在吃香菜了"}, {"replace_id", first}}));
  // The row named by replace_id keeps its id and takes the new content; no row is added.
  EXPECT_EQ(replaced.data, (Json{{"memory_id", first}, {"action", "updated"}}));
  EXPECT_EQ(row(first).value("content", ""), "用户现在吃香菜了");
  // Four saves leave two rows: the first and the similar one were inserted, the other two rewrote
  // the first.
  EXPECT_EQ(test::sqliteValue(dbPath(), u"SELECT count(*) FROM memories"_s), u"2"_s);
}

TEST_F(MemoryToolsTest, SaveArgumentRules) {
  // The fields after failure describe the stored row and are read only for cases that expect a
  // save.
  struct Case {
    const char *label;
    Json arguments;
    QString failure;  // empty: saved
    std::string kind = {};
    int importance = 0;
    Json tags = {};
  } cases[] = {
      {"capital kind", {{"content", "a1"}, {"kind", "Fact"}},
       u"参数错误：`kind` 只能是 fact/preference/event/relation/summary，收到的是 \"Fact\""_s},
      {"unknown kind", {{"content", "a2"}, {"kind", "habit"}},
       u"参数错误：`kind` 只能是 fact/preference/event/relation/summary，收到的是 \"habit\""_s},
      {"no kind", {{"content", "a3"}}, u"参数错误：缺少必填参数 `kind`"_s},
      {"blank content", {{"content", "  "}, {"kind", "fact"}}, u"参数错误：缺少必填参数 `content`"_s},
      {"kind with blanks", {{"content", "b1 住在杭州"}, {"kind", " fact "}}, {}, "fact", 3, Json::array()},
      {"importance above", {{"content", "b2 养了猫"}, {"kind", "event"}, {"importance", 9}}, {}, "event", 5, Json::array()},
      {"importance text", {{"content", "b3 考研"}, {"kind", "fact"}, {"importance", "4"}}, {}, "fact", 4, Json::array()},
      {"importance below", {{"content", "b4 早起"}, {"kind", "fact"}, {"importance", -2}}, {}, "fact", 1, Json::array()},
      {"importance huge", {{"content", "b5 跑步"}, {"kind", "fact"}, {"importance", 4294967297LL}}, {}, "fact", 5,
       Json::array()},
      {"eight tags", {{"content", "b6 喝茶"}, {"kind", "preference"},
                      {"tags", {"t1", 2, "t3", "t4", "t5", "t6", "t7", "t8"}}}, {}, "preference", 3,
       Json{"t1", "t3", "t4", "t5", "t6", "t7"}},
      {"tags not a list", {{"content", "b7 读书"}, {"kind", "relation"}, {"tags", "t1,t2"}}, {}, "relation", 3,
       Json::array()},
  };
  // Eleven cases run against one database: the first four are refused, the other seven each add a
  // row. The contents differ in substance so that none merges with an earlier one, which would
  // spoil the final count.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const ToolResult result = invoke(u"memory_save"_s, c.arguments);
    if (!c.failure.isEmpty()) {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.content, c.failure);
      continue;
    }
    ASSERT_TRUE(result.ok) << result.content.toStdString();
    const Json stored = row(idOf(result));
    EXPECT_EQ(stored.value("kind", ""), c.kind);
    // Importance is held to 1–5, with 3 when absent: 9 becomes 5, -2 becomes 1 and the text "4"
    // counts as 4. 4294967297 is 2^32 + 1, which would turn into 1 if cut to 32 bits before
    // clamping; 5 is expected.
    EXPECT_EQ(stored.value("importance", 0), c.importance);
    // The column holds JSON text. Entries that are not strings are dropped before the list is cut
    // to six: of t1, 2, t3 … t8 the number goes first, then t8. Cutting first would have left only
    // five. Text that does not parse becomes null and fails the comparison.
    EXPECT_EQ(parseJson(fromStd(stored.value("tags", ""))).value_or(Json()), c.tags);
    EXPECT_EQ(stored.value("subject", Json()), Json());
  }
  // Refused calls stored nothing.
  EXPECT_EQ(test::sqliteValue(dbPath(), u"SELECT count(*) FROM memories"_s), u"7"_s);
}

TEST_F(MemoryToolsTest, SearchOrderLimitsAndUse) {
  // The constructor takes microseconds, while the entry times below, nowMillis() and advance() are
  // in milliseconds.
  ManualClock clock(1'780'000'000'000'000);  // 2026-05-28
  // The store has to read this clock during the test, since last_used_at is compared with
  // clock.nowMillis() further down.
  ScopedClock scoped(clock);
  // 2026-05-20 12:00 in Shanghai.
  constexpr qint64 kDay = 1'779'249'600'000;
  // Importance runs 1, 2, 3, 4 over and over, so i = 3 is the first with 4. The 35 entries exceed
  // the highest limit of 30, and the padded numbers make the order of ids match the order of
  // creation.
  for (int i = 0; i < 35; ++i) {
    test::await(memories->save(MemoryEntry::create(u"咖啡记录 %1"_s.arg(i, 2, 10, QChar(u'0')), 1 + i % 4, MemoryKind::event,
                                             std::nullopt, u"mem_c%1"_s.arg(i, 2, 10, QChar(u'0')), kDay)));
  }
  test::await(memories->save(MemoryEntry::create(u"用户每天早上喝美式咖啡"_s, 5, MemoryKind::preference, u"用户本人"_s,
                                           u"mem_top"_s, kDay)));
  // Time 0 counts as no date: the entry is listed without one, and it falls behind mem_top, which
  // has the same importance.
  test::await(memories->save(MemoryEntry::create(u"没有日期的咖啡"_s, 5, MemoryKind::fact, std::nullopt, u"mem_zero"_s, 0)));

  // Without a query: the index order (importance, then recency, then id),
  // default 8, and nothing counted as used.
  const ToolResult top = invoke(u"memory_search"_s, Json::object());
  const QStringList lines = top.content.split(u'\n');
  // Eight lines out of 37 stored entries.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[0], u"mem_top  2026-05-20 [用户本人] 用户每天早上喝美式咖啡  (preference, 重要度 5)"_s);
  EXPECT_EQ(lines[1], u"mem_zero  没有日期的咖啡  (fact, 重要度 5)"_s);
  EXPECT_EQ(lines[2], u"mem_c03  2026-05-20 咖啡记录 03  (event, 重要度 4)"_s);
  // Browsing without a query must not raise the counts.
  EXPECT_EQ(test::sqliteValue(dbPath(), u"SELECT sum(use_count) FROM memories"_s), u"0"_s);

  // The query matches 35 entries, so each line count comes from the limit alone: 100 is capped at
  // 30, 0 and -5 are raised to 1, "3" is read as a number, 2.9 loses its fraction, and "lots"
  // falls back to the default 8.
  struct Case {
    Json limit;
    int lines;
  } limits[] = {{100, 30}, {0, 1}, {-5, 1}, {"3", 3}, {2.9, 2}, {"lots", 8}};
  for (const Case &c : limits) {
    SCOPED_TRACE(dumpJson(c.limit));
    const ToolResult result = invoke(u"memory_search"_s, {{"query", "咖啡记录"}, {"limit", c.limit}});
    EXPECT_EQ(result.content.split(u'\n').size(), c.lines);
  }

  // A tracked search writes the use of exactly what it returned.
  test::sqliteCli(dbPath(), u"UPDATE memories SET use_count = 0, last_used_at = NULL"_s);
  // Moves time on, so the expected stamp differs from the moment of the searches above.
  clock.advance(60'000);
  // The blanks around the query must be trimmed for it to match, and one entry contains the word,
  // so the limit of 5 is not reached.
  const ToolResult found = invoke(u"memory_search"_s, {{"query", "  美式  "}, {"limit", 5}});
  EXPECT_EQ(found.content, u"mem_top  2026-05-20 [用户本人] 用户每天早上喝美式咖啡  (preference, 重要度 5)"_s);
  EXPECT_EQ(found.data, std::nullopt);
  const QList<Json> used = rows(u"SELECT id, use_count, last_used_at FROM memories WHERE use_count > 0"_s);
  // A single used row shows that entries the search did not return were left alone.
  ASSERT_EQ(used.size(), 1);
  EXPECT_EQ(used[0], (Json{{"id", "mem_top"}, {"use_count", 1}, {"last_used_at", clock.nowMillis()}}));

  EXPECT_EQ(invoke(u"memory_search"_s, {{"query", "火星"}}).content, u"没找到相关记忆。"_s);
  // Unlike limit, which accepts "3" for 3, query is not converted: a number is refused.
  const ToolResult wrongType = invoke(u"memory_search"_s, {{"query", 42}});
  EXPECT_FALSE(wrongType.ok);
  EXPECT_EQ(wrongType.content, u"参数错误：`query` 要是文字"_s);
}

}  // namespace
}  // namespace q7
