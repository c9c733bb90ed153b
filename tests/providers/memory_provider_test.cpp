/*
 * Drives MemoryProvider over a SQLite store of 500 rows and compares what it shows with what the
 * table holds. The provider talks to HeldMemoryStore, which forwards to the real store but can
 * park reads on gates or throw, so the order of answers and the failures are the test's choice.
 * Requests are awaited directly, except the load that the constructor starts, which is waited for
 * by pumping until loading() is false. Helpers read rows by SQL, past the provider, so a correct
 * list cannot hide a wrong table.
 */
#include "providers/memory_provider.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/util/async.h"
#include "core/util/clock.h"
#include "services/storage/db_schema.h"
#include "services/storage/sqlite_memory_store.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

// A real store whose primitive reads can be held, so answers come in the
// order a test chooses, and whose writes can fail.
class HeldMemoryStore : public MemoryStore {
 public:
  explicit HeldMemoryStore(std::shared_ptr<Database> db) : real(std::make_shared<SqliteMemoryStore>(db)) {}

  // Throws inside the coroutine, so the error reaches whoever awaits the task. The flag is checked
  // when the read is asked for, the hold after the rows have arrived.
  QCoro::Task<QList<MemoryEntry>> all() override {
    if (failReads) throw StateError(u"表读不出来"_s);
    // The coroutine keeps its own reference, so the inner store lives at least until its read has
    // finished.
    std::shared_ptr<SqliteMemoryStore> store = real;
    QCoro::Task<QList<MemoryEntry>> reading = store->all();
    QList<MemoryEntry> entries = co_await reading;
    // Parking after the read means that a released answer carries the rows as they were when read,
    // like a slow reply that has become stale. The coroutine waits on its own copy of the gate,
    // since a later push_back may move the ones in the vector.
    if (holdReads) {
      const OneShot<bool> gate;
      gates.push_back(gate);
      co_await gate.wait();
    }
    co_return entries;
  }
  // Counting is neither held nor made to fail, so the gates number the all() reads alone.
  QCoro::Task<int> count() override {
    std::shared_ptr<SqliteMemoryStore> store = real;
    QCoro::Task<int> counting = store->count();
    co_return co_await counting;
  }
  QCoro::Task<> close() override { return real->close(); }

  std::shared_ptr<SqliteMemoryStore> real;
  std::vector<OneShot<bool>> gates;
  bool holdReads = false;
  bool failReads = false;
  bool failWrites = false;

 protected:
  // Throws before the inner store is touched, so a failed write leaves the row as it was. Removal
  // does the same.
  QCoro::Task<> saveEntry(MemoryEntry entry) override {
    if (failWrites) throw StateError(u"写不进去"_s);
    std::shared_ptr<SqliteMemoryStore> store = real;
    QCoro::Task<> saving = store->save(std::move(entry));
    co_await saving;
  }
  QCoro::Task<> removeEntry(QString id) override {
    if (failWrites) throw StateError(u"删不掉"_s);
    std::shared_ptr<SqliteMemoryStore> store = real;
    QCoro::Task<> removal = store->remove(std::move(id));
    co_await removal;
  }
};

class MemoryProviderTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store = std::make_shared<HeldMemoryStore>(openQ7());
    // 499 memories and the built-in one: the store's limit. Every tenth
    // mentions coffee; use counts are all different so a change shows.
    test::sqliteCli(dbPath(),
                    u"WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 499) "
                    "INSERT INTO memories SELECT printf('mem_%03d', i), 'fact', "
                    "CASE WHEN i % 10 = 0 THEN '喜欢喝咖啡 第' || i || ' 条' ELSE '记事 ' || i END, "
                    "'s' || i, '[]', 1 + i % 5, 1000 + i, 2000 + i, NULL, i % 7 FROM k;"_s);
    await(store->save(developerMemory()));
  }
  void TearDown() override { await(store->close()); }

  // Gives back a provider whose first load has landed, so a spy attached afterwards counts the
  // signals of the test's own requests.
  std::unique_ptr<MemoryProvider> loaded() {
    auto provider = std::make_unique<MemoryProvider>(store);
    EXPECT_TRUE(pumpUntil([&] { return !provider->loading(); }));
    return provider;
  }
  // Folds the use data of the whole table into one string; mem_010 adds "3:-". The inner ORDER BY
  // is there to keep the order the same between calls. Without ifnull a null last_used_at would
  // make the whole piece null, and group_concat would skip that row unseen.
  QString useCounts() {
    return test::sqliteValue(dbPath(), u"SELECT group_concat(use_count || ':' || ifnull(last_used_at, '-'), ',') "
                                       "FROM (SELECT * FROM memories ORDER BY id);"_s);
  }
  // Joins the three columns an edit may touch, so one comparison shows whether the stored row
  // changed.
  QString row(const QString &id) {
    return test::sqliteValue(dbPath(), u"SELECT content || '|' || importance || '|' || updated_at FROM memories "
                                       "WHERE id = '%1';"_s.arg(id));
  }

  std::shared_ptr<HeldMemoryStore> store;
};

TEST_F(MemoryProviderTest, LoadsTheIndexAndTheCountAtOnce) {
  auto provider = std::make_unique<MemoryProvider>(store);
  // The load needs the event loop to finish, so a spy attached after construction still catches
  // its signal.
  EXPECT_TRUE(provider->loading());
  QSignalSpy spy(provider.get(), &MemoryProvider::changed);
  ASSERT_TRUE(pumpUntil([&] { return !provider->loading(); }));
  // The list and the total arrive under one signal, so a listener never sees one without the
  // other.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(provider->total(), 500);
  ASSERT_EQ(provider->entries().size(), 500);
  EXPECT_EQ(provider->entries().first().id, u"mem_builtin_developer"_s);
  EXPECT_EQ(provider->entries(), await(store->index(500)));
  EXPECT_FALSE(provider->searching());
}

TEST_F(MemoryProviderTest, SearchingNeverCountsAUse) {
  auto provider = loaded();
  const QString before = useCounts();
  QSignalSpy spy(provider.get(), &MemoryProvider::changed);

  await(provider->searchAsync(u"  记事  "_s));
  EXPECT_EQ(provider->query(), u"记事"_s);
  EXPECT_TRUE(provider->searching());
  // 499 - 49 = 450 seeded rows contain this word, yet 200 come back: results are capped, while the
  // total goes on counting the whole store.
  EXPECT_EQ(provider->entries().size(), 200);
  EXPECT_EQ(provider->total(), 500);
  EXPECT_EQ(spy.count(), 2);

  await(provider->searchAsync(u"咖啡"_s));
  EXPECT_EQ(provider->entries().size(), 49);
  for (const MemoryEntry &hit : provider->entries()) EXPECT_TRUE(hit.content.contains(u"咖啡"_s));
  EXPECT_EQ(useCounts(), before);

  // A blank search is a load.
  await(provider->searchAsync(u" \t"_s));
  EXPECT_FALSE(provider->searching());
  EXPECT_EQ(provider->entries().size(), 500);
  EXPECT_EQ(useCounts(), before);
}

TEST_F(MemoryProviderTest, UpdateClampsImportanceAndKeepsBlanksAndTheBuiltInOut) {
  // The clock counts in microseconds and the table in milliseconds, so an edit is stored with
  // 1800000000000.
  ManualClock manual(1'800'000'000'000'000LL);
  ScopedClock clock(manual);
  auto provider = loaded();
  // Copies, not references: the updates change the provider's list while the cases still use these
  // entries.
  const MemoryEntry entry = *std::find_if(provider->entries().begin(), provider->entries().end(),
                                          [](const MemoryEntry &e) { return e.id == u"mem_007"_s; });
  const MemoryEntry builtIn = provider->entries().first();
  // Taken before any edit, to check at the end that the entry has not moved.
  const qsizetype position = provider->entries().indexOf(entry);
  struct Case {
    const char *name;
    MemoryEntry entry;
    QString content;
    int importance;
    QString stored;  // content|importance|updated_at
  };
  const QString untouched = row(u"mem_007"_s);
  // The cases run in order on the same row, so the blank one has to come first: its expected value
  // was read before any edit. The built-in case leaves the stored text empty because it is
  // compared with its own row instead.
  const std::vector<Case> cases = {
      {"blank content changes nothing", entry, u"  \n "_s, 4, untouched},
      {"importance 9 stores 5", entry, u"  改过的记事  "_s, 9, u"改过的记事|5|1800000000000"_s},
      {"importance 0 stores 1", entry, u"再改"_s, 0, u"再改|1|1800000000000"_s},
      {"the built-in memory stays", builtIn, u"换个开发者"_s, 5, u""_s},
  };
  const QString builtInRow = row(builtIn.id);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSignalSpy spy(provider.get(), &MemoryProvider::changed);
    await(provider->updateAsync(c.entry, c.content, c.importance));
    // A refused edit signals once too, just like a stored one.
    EXPECT_EQ(spy.count(), 1);
    if (c.entry.isProtected()) {
      EXPECT_EQ(row(builtIn.id), builtInRow);
      EXPECT_EQ(provider->entries().first(), builtIn);
      continue;
    }
    EXPECT_EQ(row(u"mem_007"_s), c.stored);
  }
  // Shown in its old place until the next load sorts it again.
  const MemoryEntry &shown = provider->entries().at(position);
  EXPECT_EQ(shown.id, u"mem_007"_s);
  EXPECT_EQ(shown.content, u"再改"_s);
  EXPECT_EQ(shown.importance, 1);
}

TEST_F(MemoryProviderTest, DeleteDropsTheEntryAndNeverGoesBelowZero) {
  auto provider = loaded();
  // The built-in memory cannot be removed: the call ends quietly, and both the total and the row
  // stay.
  await(provider->removeAsync(u"mem_builtin_developer"_s));
  EXPECT_EQ(provider->total(), 500);
  EXPECT_EQ(test::sqliteValue(dbPath(), u"SELECT count(*) FROM memories WHERE id = 'mem_builtin_developer';"_s),
            u"1"_s);

  QSignalSpy spy(provider.get(), &MemoryProvider::changed);
  await(provider->removeAsync(u"mem_003"_s));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(provider->total(), 499);
  EXPECT_EQ(provider->entries().size(), 499);
  EXPECT_EQ(test::sqliteValue(dbPath(), u"SELECT count(*) FROM memories;"_s), u"499"_s);

  // A page that emptied the store by hand still reads zero.
  test::sqliteCli(dbPath(), u"DELETE FROM memories WHERE id != 'mem_001';"_s);
  // The rows went behind the provider's back, so a load has to bring its total down to 1 first.
  await(provider->loadAsync());
  EXPECT_EQ(provider->total(), 1);
  await(provider->removeAsync(u"mem_001"_s));
  // Removing the same id again finds nothing. Subtracting blindly would take the total from 0 to
  // -1.
  await(provider->removeAsync(u"mem_001"_s));
  EXPECT_EQ(provider->total(), 0);
}

TEST_F(MemoryProviderTest, FailuresLeaveWhatIsShownAndGoToTheDebugOutput) {
  auto provider = loaded();
  // A copy from before the failures, to compare the list with afterwards.
  const QList<MemoryEntry> shown = provider->entries();
  test::DebugLines debug;
  store->failReads = true;
  store->failWrites = true;
  // None of the four awaits throws: the provider catches the store's error and writes a line
  // instead, so a caller needs no handler.
  await(provider->loadAsync());
  await(provider->searchAsync(u"咖啡"_s));
  await(provider->updateAsync(shown.last(), u"新的"_s, 3));
  await(provider->removeAsync(shown.last().id));
  EXPECT_EQ(provider->entries(), shown);
  EXPECT_EQ(provider->total(), 500);
  EXPECT_FALSE(provider->loading());
  // Loading and searching fail on the same read error, and the prefix tells them apart. Exactly
  // one line is expected from each request.
  EXPECT_EQ(debug.starting(u"[记忆] 读取记忆失败：表读不出来"_s).size(), 1);
  EXPECT_EQ(debug.starting(u"[记忆] 搜索失败：表读不出来"_s).size(), 1);
  EXPECT_EQ(debug.starting(u"[记忆] 保存失败："_s).size(), 1);
  EXPECT_EQ(debug.starting(u"[记忆] 删除失败："_s).size(), 1);
}

// The load the page started when it opened must not land over a quicker
// search, nor a search over the cleared query.
TEST_F(MemoryProviderTest, TheLatestRequestDecidesWhatIsShown) {
  struct Case {
    const char *name;
    bool clearAfterSearch;
    // Indexes into the store's gates, in the order the answers are let go.
    std::vector<std::size_t> releaseOrder;
    int entries;
    QString query;
  };
  // With {1, 0} the search lands its 49 hits first, then the opening load arrives with 500 rows
  // and must be dropped. With {2, 1, 0} the cleared query lands first and both older answers come
  // too late.
  const std::vector<Case> cases = {
      {"a load finishing after a search", false, {1, 0}, 49, u"咖啡"_s},
      {"a search finishing after clearSearch", true, {2, 1, 0}, 500, u""_s},
      {"in order", true, {0, 1, 2}, 500, u""_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the provider is built, because its constructor already starts a read. The gates
    // of the case before are dropped so that numbering starts at 0 again.
    store->holdReads = true;
    store->gates.clear();
    auto provider = std::make_unique<MemoryProvider>(store);  // read 0
    // Waiting for each gate before the next request ties the gate's number to the order of asking.
    ASSERT_TRUE(pumpUntil([&] { return store->gates.size() == 1; }));
    QCoro::Task<> search = provider->searchAsync(u"咖啡"_s);  // read 1
    ASSERT_TRUE(pumpUntil([&] { return store->gates.size() == 2; }));
    std::optional<QCoro::Task<>> clear;
    if (c.clearAfterSearch) {
      clear.emplace(provider->clearSearchAsync());  // read 2
      ASSERT_TRUE(pumpUntil([&] { return store->gates.size() == 3; }));
    }
    EXPECT_TRUE(provider->loading());
    for (std::size_t i : c.releaseOrder) {
      store->gates[i].set(true);
      // Lets one answer land completely before the next is released; otherwise the release order
      // would not decide the order of arrival.
      test::pump(20);
    }
    // An overtaken request still has to finish, so its task is awaited like the others.
    await(std::move(search));
    if (clear) await(std::move(*clear));
    ASSERT_TRUE(pumpUntil([&] { return !provider->loading(); }));
    // Gives a late answer one more chance to overwrite the list before it is checked.
    test::pump(20);
    EXPECT_EQ(provider->entries().size(), c.entries);
    EXPECT_EQ(provider->query(), c.query);
    EXPECT_EQ(provider->total(), 500);
    EXPECT_FALSE(provider->loading());
  }
}

}  // namespace
}  // namespace q7
