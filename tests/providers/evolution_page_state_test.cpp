// The evolution page's state over real folders, a real SQLite memory store
// and a real audit log.

#include "providers/evolution_page_state.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "services/logs/local_code_audit_log.h"
#include "services/storage/sqlite_memory_store.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

// Takes its file paths and database from StorageTest. Each test hands its sources to a page, waits
// until loading ends and compares what the page shows.
class EvolutionPageStateTest : public test::StorageTest {
 protected:
  bool loaded(const EvolutionPageState &page) const {
    return pumpUntil([&] { return !page.loading(); });
  }
  // Joins each tile's number and the line below it with a bar, as in "0|最近 7 天 +0", so that one
  // comparison covers both texts of every tile.
  static QStringList tileTexts(const EvolutionPageState &page) {
    QStringList out;
    for (const QVariant &tile : page.statTiles())
      out << tile.toMap().value(u"value"_s).toString() + u"|"_s + tile.toMap().value(u"line"_s).toString();
    return out;
  }
};

TEST_F(EvolutionPageStateTest, AnEmptyMachine) {
  EvolutionPageState page;
  // Already loading before it has sources, so loaded() can't succeed on a page that has read
  // nothing.
  EXPECT_TRUE(page.loading());
  // Nothing here creates the folder or the log, and the store is null. Missing sources count as
  // empty: zeros in the tiles, no failure and no load error.
  page.setSources({filePath(u"skills"_s), QString(), nullptr, filePath(u"code-audit.log"_s)});
  ASSERT_TRUE(loaded(page));
  EXPECT_EQ(page.failure(), u""_s);
  EXPECT_TRUE(page.loadErrors().isEmpty());
  EXPECT_EQ(tileTexts(page), (QStringList{u"0|商店 0 · 项目 0"_s, u"0|最近 7 天 +0"_s, u"0|没拒过"_s}));
  EXPECT_TRUE(page.dayRows().isEmpty());
}

TEST_F(EvolutionPageStateTest, AnUnreadableSkillFolderWarnsAndTheRestShowsThroughTheFilter) {
  // A file where the skill folder should be.
  QFile blocker(filePath(u"skills"_s));
  // Unlike a missing folder, a plain file in its place can't be listed, which has to show up as a
  // load error.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto memories = std::make_shared<SqliteMemoryStore>(openQ7());
  await(memories->save(MemoryEntry::create(u"喜欢短回答"_s, 3, MemoryKind::preference, std::nullopt, u"m1"_s)));
  LocalCodeAuditLog log(filePath(u"code-audit.log"_s));
  // Stamped with the current time, so that the entry falls under today in the day rows.
  await(log.record(CodeAuditEntry{.time = QDateTime::currentDateTime(),
                                  .tool = u"run_command"_s,
                                  .decision = CodeDecision::denied,
                                  .detail = u"rm -rf /"_s}));

  EvolutionPageState page;
  page.setSources({filePath(u"skills"_s), QString(), memories, log.path()});
  ASSERT_TRUE(loaded(page));
  // One source failed and gave one message; the memories and the audit log are still read, as the
  // tiles below show.
  ASSERT_EQ(page.loadErrors().size(), 1);
  EXPECT_FALSE(page.loadErrors()[0].isEmpty());
  EXPECT_EQ(tileTexts(page)[1], u"1|最近 7 天 +1"_s);
  EXPECT_EQ(tileTexts(page)[2], u"0|没放行 1 次"_s);  // a refused run is no work done
  ASSERT_EQ(page.dayRows().size(), 1);
  const QVariantMap today = page.dayRows()[0].toMap();
  EXPECT_EQ(today.value(u"label"_s).toString(), u"今天"_s);
  QStringList kinds;
  for (const QVariant &item : today.value(u"items"_s).toList()) kinds << item.toMap().value(u"kind"_s).toString();
  // Sorted because the order of the items within a day is not what this test is about.
  kinds.sort();
  EXPECT_EQ(kinds, (QStringList{u"habit"_s, u"memory"_s}));

  page.setFilter(u"skill"_s);
  // The only day has no skill items, and a day left without items is dropped, not shown empty.
  EXPECT_TRUE(page.dayRows().isEmpty());
  page.setFilter(u"memory"_s);
  ASSERT_EQ(page.dayRows().size(), 1);
  EXPECT_EQ(page.dayRows()[0].toMap().value(u"items"_s).toList().size(), 1);

  page.refresh();
  // True right after the call, so the wait that follows can't be satisfied by the earlier load.
  EXPECT_TRUE(page.loading());
  ASSERT_TRUE(loaded(page));
  EXPECT_EQ(page.filter(), u"memory"_s);  // kept across refreshes
  EXPECT_EQ(page.dayRows()[0].toMap().value(u"items"_s).toList()[0].toMap().value(u"kind"_s), u"memory"_s);
  // Closed only after the last load has ended, so no load meets a closed store.
  await(memories->close());
}

}  // namespace
}  // namespace q7
