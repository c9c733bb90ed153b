/*
 * Holds the full table of work levels against a second copy of its numbers, and checks how a
 * stored id is turned back into a level. A changed limit therefore has to be changed here as well.
 */
#include "core/agent/work_level.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(WorkLevel, EveryNumberInPickerOrder) {
  const struct {
    QString id, label;
    int maxTurns, browserTurns, toolTurns;
    // An absent cap means tool results are passed on whole, and an absent history limit means the
    // whole history is sent; only frugal sets either.
    std::optional<int> toolResultCap;
    int memoryIndexSize, recallCount;
    std::optional<int> historyLimit;
  } expected[] = {
      {u"frugal"_s, u"省着用"_s, 5, 12, 18, 3000, 8, 3, 40},
      {u"standard"_s, u"标准"_s, 8, 20, 30, std::nullopt, 20, 6, std::nullopt},
      {u"thorough"_s, u"放开干"_s, 16, 40, 60, std::nullopt, 40, 8, std::nullopt},
  };
  const auto &levels = WorkLevel::values();
  // Fatal on purpose: the loop below indexes expected by the position of the level, so a longer
  // list would read past its end.
  ASSERT_EQ(levels.size(), std::size(expected));
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const WorkLevel &level = levels[i];
    const auto &e = expected[i];
    SCOPED_TRACE(e.id.toStdString());
    EXPECT_EQ(level.id, e.id);
    EXPECT_EQ(level.label, e.label);
    EXPECT_EQ(level.maxTurns, e.maxTurns);
    EXPECT_EQ(level.browserTurns, e.browserTurns);
    EXPECT_EQ(level.toolTurns, e.toolTurns);
    EXPECT_EQ(level.toolResultCap, e.toolResultCap);
    EXPECT_EQ(level.memoryIndexSize, e.memoryIndexSize);
    EXPECT_EQ(level.recallCount, e.recallCount);
    EXPECT_EQ(level.historyLimit, e.historyLimit);
    EXPECT_FALSE(level.description.isEmpty());
  }
  EXPECT_EQ(WorkLevel::frugal().value, WorkLevel::Value::frugal);
  EXPECT_EQ(WorkLevel::standard().value, WorkLevel::Value::standard);
  EXPECT_EQ(WorkLevel::thorough().value, WorkLevel::Value::thorough);
  EXPECT_EQ(WorkLevel::standard().description, u"工具结果原样回喂，回合数和记忆索引都是默认值，历史全带。平时用这个。"_s);
}

TEST(WorkLevel, FromIdIsExactAndDefaultsToStandard) {
  // The id is neither trimmed nor case-folded, so "Frugal" and " thorough" both end up as
  // standard, like an unknown id.
  const struct {
    QString id;
    WorkLevel::Value expected;
  } cases[] = {
      {u"frugal"_s, WorkLevel::Value::frugal},     {u"standard"_s, WorkLevel::Value::standard},
      {u"thorough"_s, WorkLevel::Value::thorough}, {u"Frugal"_s, WorkLevel::Value::standard},
      {u""_s, WorkLevel::Value::standard},         {u"turbo"_s, WorkLevel::Value::standard},
      {u" thorough"_s, WorkLevel::Value::standard},
  };
  for (const auto &c : cases) EXPECT_EQ(WorkLevel::fromId(c.id).value, c.expected) << c.id.toStdString();
  EXPECT_EQ(WorkLevel::fromId(QString()), WorkLevel::standard());
}

}  // namespace
}  // namespace q7
