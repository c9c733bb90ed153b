// The memory page's state over a real SQLite memory store: 499 memories
// and the built-in one.

#include "providers/memory_page_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "services/storage/db_schema.h"
#include "services/storage/sqlite_memory_store.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

// Runs a page state over a real provider and a real database file. The three members form a chain:
// the page holds a plain pointer to the provider, and the provider shares the store, so they are
// built from the store up and taken down from the page back.
class MemoryPageStateTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store = std::make_shared<SqliteMemoryStore>(openQ7());
    // Every tenth mentions coffee and is a preference; the rest are facts
    // used i % 7 times. No summary exists.
    test::sqliteCli(dbPath(),
                    u"WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 499) "
                    "INSERT INTO memories SELECT printf('mem_%03d', i), "
                    "CASE WHEN i % 10 = 0 THEN 'preference' ELSE 'fact' END, "
                    "CASE WHEN i % 10 = 0 THEN '喜欢喝咖啡 第' || i || ' 条' ELSE '记事 ' || i END, "
                    "'s' || i, '[\"t' || i || '\"]', 1 + i % 5, 1000 + i, 2000 + i, NULL, i % 7 FROM k;"_s);
    // The 500th row goes in through the store before the provider exists, so the provider's first
    // load already sees all of them.
    await(store->save(developerMemory()));
    memory = std::make_unique<MemoryProvider>(store);
    page = std::make_unique<MemoryPageState>();
    page->setMemory(memory.get());
    // The provider loads asynchronously. Without this wait the tests would start on a page that is
    // still loading.
    ASSERT_TRUE(pumpUntil([&] { return !memory->loading(); }));
  }
  void TearDown() override {
    // The page goes before the provider it points to, and the store closes last, when neither can
    // ask it anything.
    page.reset();
    memory.reset();
    await(store->close());
  }

  // Searches the rows the page shows at this moment, so repeated calls follow changes. An id that
  // is not shown gives an empty map, which the forgetting test uses as its sign of success.
  QVariantMap card(const QString &id) const {
    for (const QVariant &row : page->entryRows())
      if (row.toMap().value(u"id"_s) == id) return row.toMap();
    return {};
  }

  std::shared_ptr<SqliteMemoryStore> store;
  std::unique_ptr<MemoryProvider> memory;
  std::unique_ptr<MemoryPageState> page;
};

TEST_F(MemoryPageStateTest, ListKindFilterAndFooterCountHitsBeforeTheFilter) {
  EXPECT_EQ(page->view(), u"list"_s);
  EXPECT_EQ(page->entryRows().size(), 500);
  EXPECT_EQ(page->footer(), u"一共 500 条"_s);

  page->submit(u"  咖啡 "_s);
  // The finished first load is also "not loading", so the wait asks for searching as well.
  ASSERT_TRUE(pumpUntil([&] { return !memory->loading() && memory->searching(); }));
  // Rows 10, 20 to 490 mention coffee, which makes 49 hits.
  EXPECT_EQ(page->footer(), u"在 500 条记忆里找到 49 条"_s);
  // The coffee rows are all preferences, so this filter hides all 49 while the footer goes on
  // counting them.
  page->setKind(u"fact"_s);
  EXPECT_EQ(page->view(), u"kindEmpty"_s);  // hits exist, none of this kind
  EXPECT_EQ(page->footer(), u"在 500 条记忆里找到 49 条"_s);
  page->setKind(u"summary"_s);
  EXPECT_EQ(page->view(), u"kindEmpty"_s);
  page->setKind(u"preference"_s);
  EXPECT_EQ(page->entryRows().size(), 49);

  // Typing alone does nothing; a field emptied with blanks reloads at once.
  page->fieldEdited(u"咖"_s);
  EXPECT_TRUE(memory->searching());
  page->fieldEdited(u"  "_s);
  ASSERT_TRUE(pumpUntil([&] { return !memory->loading() && !memory->searching(); }));
  EXPECT_EQ(page->kind(), u"preference"_s);  // the filter stays
  // The same 49 as before, but now filtered out of the full list: the footer below says 500
  // instead of naming hits.
  EXPECT_EQ(page->entryRows().size(), 49);
  EXPECT_EQ(page->footer(), u"一共 500 条"_s);

  // An empty kind takes the filter off, so the empty page below comes from the search alone.
  page->setKind({});
  page->submit(u"没有这种词"_s);
  ASSERT_TRUE(pumpUntil([&] { return !memory->loading() && memory->searching(); }));
  EXPECT_EQ(page->view(), u"empty"_s);
  EXPECT_TRUE(page->emptyWhileSearching());
  EXPECT_EQ(page->emptyTitle(), u"没找到跟「没有这种词」有关的"_s);
}

TEST_F(MemoryPageStateTest, CardsTheBuiltinLockEditsAndForgetting) {
  const QVariantMap builtin = card(u"mem_builtin_developer"_s);
  EXPECT_TRUE(builtin.value(u"isProtected"_s).toBool());
  // For i = 10 the seed gives a preference, 10 % 7 = 3 uses, importance 1 + 10 % 5 = 1 and the tag
  // t10.
  const QVariantMap used = card(u"mem_010"_s);
  EXPECT_EQ(used.value(u"kindLabel"_s).toString(), u"偏好"_s);
  EXPECT_EQ(used.value(u"usedText"_s).toString(), u"用过 3 次"_s);
  EXPECT_EQ(used.value(u"tags"_s).toStringList(), QStringList{u"#t10"_s});
  EXPECT_EQ(used.value(u"importance"_s).toInt(), 1);
  EXPECT_EQ(card(u"mem_007"_s).value(u"usedText"_s).toString(), u""_s);  // never used
  // A kind without a label of its own is shown as it is stored.
  EXPECT_EQ(MemoryPageState::kindLabel(u"odd"_s), u"odd"_s);

  // A blank text changes nothing; the built-in memory neither.
  const QString before = test::sqliteValue(dbPath(), u"SELECT content FROM memories WHERE id = 'mem_010';"_s);
  page->save(u"mem_010"_s, u"   "_s, 5);
  page->save(u"mem_builtin_developer"_s, u"改掉"_s, 5);
  page->forget(u"mem_builtin_developer"_s);
  // Refused calls leave nothing to wait for, so the loop runs for a while to give a wrong write
  // time to reach the table.
  test::pump(100);
  EXPECT_EQ(test::sqliteValue(dbPath(), u"SELECT content FROM memories WHERE id = 'mem_010';"_s), before);
  EXPECT_EQ(test::sqliteValue(dbPath(), u"SELECT count(*) FROM memories;"_s), u"500"_s);

  page->save(u"mem_010"_s, u" 只喝茶 "_s, 9);
  // save() returns before the row is written, so the test polls the card until the trimmed text
  // appears.
  ASSERT_TRUE(pumpUntil([&] { return card(u"mem_010"_s).value(u"content"_s) == u"只喝茶"_s; }));
  // Importance 9 is cut to the upper limit, 5.
  EXPECT_EQ(card(u"mem_010"_s).value(u"importance"_s).toInt(), 5);
  EXPECT_EQ(card(u"mem_010"_s).value(u"timeLabel"_s).toString(), u"刚刚"_s);

  page->forget(u"mem_010"_s);
  ASSERT_TRUE(pumpUntil([&] { return card(u"mem_010"_s).isEmpty(); }));
  EXPECT_EQ(page->footer(), u"一共 499 条"_s);
  EXPECT_EQ(test::sqliteValue(dbPath(), u"SELECT count(*) FROM memories WHERE id = 'mem_010';"_s), u"0"_s);
}

TEST_F(MemoryPageStateTest, NoMemoriesAtAll) {
  // A database of its own, as the fixture's one is already filled.
  auto emptyStore = std::make_shared<SqliteMemoryStore>(await(DbSchema::open(filePath(u"empty.db"_s))));
  MemoryProvider none(emptyStore);
  // Declared after the provider, so it is destroyed first and its pointer never outlives the
  // target.
  MemoryPageState view;
  view.setMemory(&none);
  EXPECT_EQ(view.view(), u"loading"_s);
  ASSERT_TRUE(pumpUntil([&] { return !none.loading(); }));
  EXPECT_EQ(view.view(), u"empty"_s);
  EXPECT_EQ(view.emptyTitle(), u"还什么都没记住"_s);
  EXPECT_EQ(view.emptyText(), u"聊天的时候说点关于你自己的事，我会记下来。"_s);
  view.setKind(u"summary"_s);
  EXPECT_EQ(view.view(), u"empty"_s);  // nothing held at all: not "这一类还没有。"
  await(emptyStore->close());
}

}  // namespace
}  // namespace q7
