/*
 * Exercises the ledger that keeps summaries of dropped conversation on three levels. addSummary
 * puts an entry on level 0, planMerge proposes pairs of neighbours, and applyMerge replaces a pair
 * with one entry a level higher, using text the caller supplies. A pair stops working once its
 * entries have left the ledger. render turns the ledger into text and may discard entries for good
 * to stay within its limit, so the tests look at the entries and counts again after it.
 */
#include "core/agent/context_ledger.h"

#include <gtest/gtest.h>

#include "core/util/errors.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

QStringList orders(const QList<MergePair> &pairs) {
  QStringList out;
  for (const MergePair &pair : pairs) out << pair.toString();
  return out;
}

// Rejected adds leave no trace, not even a used order number: after three of them the first real
// entry still gets order 0. Outer white space is trimmed on storing, while inner line breaks stay
// in the entry until render folds them.
TEST(ContextLedger, AddingTrimsAndIgnoresBlanksAndEmptyCounts) {
  ContextLedger ledger;
  ledger.addSummary(u"  \n"_s, 3);
  ledger.addSummary(u"有内容"_s, 0);
  ledger.addSummary(u"有内容"_s, -1);
  EXPECT_TRUE(ledger.entries().isEmpty());
  EXPECT_EQ(ledger.render(), u""_s);

  ledger.addSummary(u"  用户要把报表\n\n 按月汇总  "_s, 6);
  ledger.addSummary(u"已经写好 a.py"_s, 4);
  ASSERT_EQ(ledger.entries().size(), 2);
  EXPECT_EQ(ledger.entries()[0].toString(), u"LedgerEntry(level: 0, order: 0, droppedMessages: 6, text: 用户要把报表\n\n 按月汇总)"_s);
  EXPECT_EQ(ledger.coveredMessages(), 10);
  EXPECT_FALSE(ledger.needsMerge());  // short and few
  EXPECT_TRUE(ledger.planMerge().isEmpty());
  // Newest first within a level, white space folded to single blanks.
  EXPECT_EQ(ledger.render(), u"（更早的对话已压缩：共覆盖 10 条原始消息。）\n"
                             u"- 第1层摘要（4 条）：已经写好 a.py\n"
                             u"- 第1层摘要（6 条）：用户要把报表 按月汇总"_s);
}

// Nine short entries are too many for one level, although their text is far below the length
// limit. Neighbours are paired from the oldest on, and the odd one, order 8, waits.
TEST(ContextLedger, NineEntriesOnALevelPlanFourPairsAndLeaveTheNewest) {
  ContextLedger ledger;
  for (int i = 0; i < 9; ++i) ledger.addSummary(u"摘要%1"_s.arg(i), 2);
  EXPECT_TRUE(ledger.needsMerge());
  const QList<MergePair> plan = ledger.planMerge();
  EXPECT_EQ(orders(plan), (QStringList{u"MergePair(level: 0, orders: 0-1)"_s, u"MergePair(level: 0, orders: 2-3)"_s,
                                       u"MergePair(level: 0, orders: 4-5)"_s, u"MergePair(level: 0, orders: 6-7)"_s}));
  // One plan can be applied whole, since each merge takes out just its own two entries and leaves
  // the later pairs valid.
  for (const MergePair &pair : plan) ledger.applyMerge(pair, u"  合并 "_s + pair.a.text + pair.b.text);
  ASSERT_EQ(ledger.entries().size(), 5);
  EXPECT_EQ(ledger.entries()[0].text, u"摘要8"_s);
  // The merged text is trimmed like a new summary, the counts add up (2 + 2 = 4), and the order is
  // the next free number, 9 after 0 to 8.
  EXPECT_EQ(ledger.entries()[1], (LedgerEntry{.level = 1, .text = u"合并 摘要0摘要1"_s, .droppedMessages = 4, .order = 9}));
  EXPECT_EQ(ledger.entries()[4].order, 12);
  EXPECT_EQ(ledger.coveredMessages(), 18);  // merging covers nothing new
  EXPECT_FALSE(ledger.needsMerge());
}

// Two texts of 2100 units make 4200, more than render may put out, so length alone asks for a
// merge. The counts run 3 + 5 = 8 and 1 + 1 = 2 on level 1, then 8 + 2 = 10 on level 2.
TEST(ContextLedger, LongTextMergesUpToTheTopLevelAndNoFurther) {
  ContextLedger ledger;
  const QString long1 = QString(2100, u'甲');
  const QString long2 = QString(2100, u'乙');
  ledger.addSummary(long1, 3);
  ledger.addSummary(long2, 5);
  EXPECT_TRUE(ledger.needsMerge());
  MergePair first = ledger.planMerge().value(0);
  ledger.applyMerge(first, long1);
  ledger.addSummary(long2, 1);
  ledger.addSummary(long2, 1);
  MergePair second = ledger.planMerge().value(0);
  EXPECT_EQ(second.level, 0);
  ledger.applyMerge(second, long2);
  // Two long level-1 entries: one pair on level 1, giving a level-2 entry.
  EXPECT_TRUE(ledger.needsMerge());
  const QList<MergePair> plan = ledger.planMerge();
  ASSERT_EQ(plan.size(), 1);
  EXPECT_EQ(plan[0].level, 1);
  ledger.applyMerge(plan[0], long1);
  ASSERT_EQ(ledger.entries().size(), 1);
  EXPECT_EQ(ledger.entries()[0].level, 2);
  EXPECT_EQ(ledger.entries()[0].droppedMessages, 10);

  // Two top-level entries that are too long together are never merged.
  ledger.addSummary(long2, 1);
  ledger.addSummary(long2, 1);
  ledger.applyMerge(ledger.planMerge().value(0), long2);
  ledger.addSummary(long1, 1);
  ledger.addSummary(long1, 1);
  // This merge makes the second level-1 entry, and only a fresh plan can pair it with the first.
  // That is why planMerge is called again for the next step.
  ledger.applyMerge(ledger.planMerge().value(0), long1);
  ledger.applyMerge(ledger.planMerge().value(0), long1);
  ASSERT_EQ(ledger.entries().size(), 2);
  EXPECT_EQ(ledger.entries()[1].level, 2);
  EXPECT_FALSE(ledger.needsMerge());
  EXPECT_TRUE(ledger.planMerge().isEmpty());
  // planMerge offers no pair here, so one is built by hand to reach the check in applyMerge.
  // Levels count from 0 in the code and from 1 in the texts, so level 2 is reported as 3.
  const MergePair top{ledger.entries()[0], ledger.entries()[1], 2};
  try {
    ledger.applyMerge(top, u"x"_s);
    FAIL() << "merged above the top level";
  } catch (const StateError &e) {
    EXPECT_EQ(e.message(), u"第 3 层已经是最后一层，不能再往上合并（maxLevels = 3）"_s);
  }

  // Rendering discards the oldest top-level entry and says so.
  const QString text = ledger.render();
  // render has changed the ledger: of the entries covering 10 and 4 messages the older is gone,
  // yet coveredMessages still counts both.
  EXPECT_EQ(ledger.entries().size(), 1);
  EXPECT_EQ(ledger.discardedEntries(), 1);
  EXPECT_EQ(ledger.discardedMessages(), 10);
  EXPECT_EQ(ledger.coveredMessages(), 14);
  EXPECT_TRUE(text.startsWith(u"（更早的对话已压缩：共覆盖 14 条原始消息；其中 10 条（1 段摘要）因超出预算已丢弃，不再列出。）\n- 第3层摘要（4 条）："_s))
      << text.left(80).toStdString();
  EXPECT_LE(text.size(), ContextLedger::kMaxChars);
}

// Before rendering, the entries hold 1500 + 1 + 1500 + 1500 = 4501 units. Dropping "c" leaves
// 4500, still over 4000, so "d" goes too and the discarded messages are 3 + 4 = 7. The level-1
// entry is older than both but stays, because level counts before age.
TEST(ContextLedger, RenderDiscardsLowestLevelOldestFirstThenCutsTheHeaderAlone) {
  ContextLedger ledger;
  ledger.addSummary(QString(2100, u'a'), 1);                            // order 0
  ledger.addSummary(QString(2100, u'b'), 2);                            // order 1
  ledger.applyMerge(ledger.planMerge().value(0), QString(1500, u'm'));  // order 2, level 1
  ledger.addSummary(u"c"_s, 3);                                         // order 3
  ledger.addSummary(QString(1500, u'd'), 4);                            // order 4
  ledger.addSummary(QString(1500, u'e'), 5);                            // order 5
  const QString text = ledger.render();
  // Level 0 goes first, oldest first: "c" (order 3), then "d" (order 4).
  EXPECT_EQ(ledger.discardedEntries(), 2);
  EXPECT_EQ(ledger.discardedMessages(), 7);
  ASSERT_EQ(ledger.entries().size(), 2);
  EXPECT_EQ(ledger.entries()[0].order, 2);
  EXPECT_EQ(ledger.entries()[1].order, 5);
  EXPECT_TRUE(text.contains(u"- 第1层摘要（5 条）：eee"_s));
  EXPECT_TRUE(text.contains(u"\n- 第2层摘要（3 条）：mmm"_s));
  EXPECT_LE(text.size(), 4000);
}

TEST(ContextLedger, StaleForeignAndBlankMergesAreRefused) {
  ContextLedger ledger;
  ledger.addSummary(u"一"_s, 1);
  ledger.addSummary(u"二"_s, 1);
  for (int i = 0; i < 8; ++i) ledger.addSummary(u"more"_s, 1);
  const MergePair pair = ledger.planMerge().value(0);
  try {
    // Blank text is refused before any entry is taken out, which is why the same pair can still be
    // merged afterwards.
    ledger.applyMerge(pair, u" \n "_s);
    FAIL();
  } catch (const ArgumentError &e) {
    EXPECT_TRUE(e.message().contains(u"合并后的摘要不能为空——账本不替你编内容"_s));
  }
  ledger.applyMerge(pair, u"一二"_s);
  const QString stale = u"要合并的条目已经不在账本里了（orders: 0/1）。planMerge 的结果只能用一次，且中间不要清空账本。"_s;
  for (const MergePair &bad : {pair, MergePair{pair.a, pair.a, 0}}) {
    try {
      ledger.applyMerge(bad, u"again"_s);
      FAIL();
    } catch (const StateError &e) {
      if (bad.b.order == 1) EXPECT_EQ(e.message(), stale);
    }
  }
  // This entry is still in the ledger, unlike those above. Pairing it with itself must fail all
  // the same, or its messages would be counted twice.
  const MergePair self{ledger.entries()[0], ledger.entries()[0], 0};
  EXPECT_THROW(ledger.applyMerge(self, u"x"_s), StateError);
}

}  // namespace
}  // namespace q7
