/*
 * Checks SqliteMemoryStore against a real database file. The fixture opens the store for each
 * test; rows go in through save() or, where the store would refuse or be too slow to set up,
 * through SQL run on the same file. Results are read back through the store and again by SQL, so a
 * wrong answer and a wrong row can be told apart. The rules covered are merging on a smart save,
 * eviction above 500 rows, search order and use tracking, protection of the built-in memory,
 * unreadable rows and overlapping calls.
 */
#include "services/storage/sqlite_memory_store.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "storage_test_support.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// Puts id and content first and gives the rest defaults that merge with each other: same kind, no
// subject, importance 3. `at` is the entry's time; tests that need to see a new time pass one
// other than 100.
MemoryEntry memory(const QString &id, const QString &content, int importance = 3,
                   std::optional<QString> subject = std::nullopt, QStringList tags = {}, qint64 at = 100,
                   MemoryKind kind = MemoryKind::preference) {
  return MemoryEntry::create(content, importance, kind, std::move(subject), id, at, std::move(tags));
}

// Space-separated words: the grams of the first n words of a and b.
QString words(const QString &prefix, int from, int to) {
  // The range is half open and the numbers have two digits: words("w", 0, 3) gives "w00 w01 w02".
  QStringList list;
  for (int i = from; i < to; ++i) list.append(prefix + QString::number(i).rightJustified(2, u'0'));
  return list.join(u' ');
}

class SqliteMemoryStoreTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store_ = std::make_shared<SqliteMemoryStore>(openQ7());
  }
  // `store_` is null when a test has closed and dropped it itself.
  void TearDown() override {
    if (store_) await(store_->close());
  }
  QString value(const QString &query) { return test::sqliteValue(dbPath(), query); }
  // Clears the table by SQL because remove() refuses the built-in memory. The entries then go
  // through the plain save(), which neither merges nor flags them, so a case starts from exactly
  // these rows.
  void reset(const QList<MemoryEntry> &entries) {
    test::sqliteCli(dbPath(), u"DELETE FROM memories;"_s);
    for (const MemoryEntry &e : entries) await(store_->save(e));
  }
  // Looks through all(), which does not count as a use, so tests can call it between checks of
  // useCount.
  std::optional<MemoryEntry> stored(const QString &id) {
    for (const MemoryEntry &e : await(store_->all()))
      if (e.id == id) return e;
    return std::nullopt;
  }
  // 500 + extra memories of importance `importance`, each with a subject of
  // its own so no save merges into them.
  void fill(int n, int importance) {
    // Inserts exactly n rows in one statement: row 7 is mem_f007 with content x7, subject s7 and
    // update time 1007. These times are later than those the eviction cases give their own rows.
    // arg() fills %1 and %2 here, and printf's %03d reaches SQLite untouched.
    test::sqliteCli(dbPath(), u"WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %1) "
                              "INSERT INTO memories SELECT printf('mem_f%03d', i), 'fact', 'x' || i, 's' || i, '[]', "
                              "%2, 1, 1000 + i, NULL, 0 FROM k;"_s.arg(n).arg(importance));
  }

  std::shared_ptr<SqliteMemoryStore> store_;
};

TEST_F(SqliteMemoryStoreTest, SmartSaveMergesFlagsOrCreates) {
  const MemoryEntry old = memory(u"mem_old"_s, u"喜欢咖啡"_s, 2, u"饮料"_s, {u"a"_s});
  // Takes on the kind of the fresh memories, so when a replace id names it, the refusal can only
  // come from its protection and not from a difference in kind.
  const MemoryEntry protectedOne = [] {
    MemoryEntry dev = developerMemory();
    dev.kind = MemoryKind::preference;
    return dev;
  }();
  struct Case {
    const char *name;
    MemoryEntry fresh;
    std::optional<QString> replaceId;
    MemorySaveAction action;
    QString storedId;       // the memory the result names
    QString storedContent;  // its content afterwards
    std::optional<QString> similar;
  };
  // The first row differs from the old one by a space and punctuation, in text and subject; it
  // merges and the old wording stays. Text that contains the old text replaces it. Another subject
  // or kind keeps memories apart even when the text is equal. A replace id skips the text and
  // subject comparison but not the kind, and an id that can't be used leads to a new memory, not
  // to an error.
  const QList<Case> cases{
      {"same after normalising", memory(u"mem_new"_s, u"喜欢 咖啡。"_s, 4, u"饮料！"_s, {u"b"_s}, 200), std::nullopt,
       MemorySaveAction::updated, u"mem_old"_s, u"喜欢咖啡"_s, std::nullopt},
      {"extends the old text", memory(u"mem_new"_s, u"喜欢咖啡，尤其拿铁"_s, 1, u"饮料"_s, {}, 200), std::nullopt,
       MemorySaveAction::updated, u"mem_old"_s, u"喜欢咖啡，尤其拿铁"_s, std::nullopt},
      {"another subject", memory(u"mem_new"_s, u"喜欢咖啡"_s, 3, u"早餐"_s), std::nullopt, MemorySaveAction::created,
       u"mem_new"_s, u"喜欢咖啡"_s, std::nullopt},
      {"another kind", memory(u"mem_new"_s, u"喜欢咖啡"_s, 3, u"饮料"_s, {}, 100, MemoryKind::fact), std::nullopt,
       MemorySaveAction::created, u"mem_new"_s, u"喜欢咖啡"_s, std::nullopt},
      // Most grams shared, neither equal nor containing the old text.
      {"similar", memory(u"mem_new"_s, u"喜欢喝咖啡"_s, 3, u"饮料"_s), std::nullopt, MemorySaveAction::needsReview,
       u"mem_new"_s, u"喜欢喝咖啡"_s, u"mem_old"_s},
      {"replace id of the same kind", memory(u"mem_new"_s, u"改成喝茶"_s, 1, u"别的"_s, {u"b"_s}, 300),
       u"mem_old"_s, MemorySaveAction::updated, u"mem_old"_s, u"改成喝茶"_s, std::nullopt},
      {"replace id of another kind", memory(u"mem_new"_s, u"改成喝茶"_s, 1, u"饮料"_s, {}, 300, MemoryKind::event),
       u"mem_old"_s, MemorySaveAction::created, u"mem_new"_s, u"改成喝茶"_s, std::nullopt},
      {"replace id unknown", memory(u"mem_new"_s, u"改成喝茶"_s, 1, u"别的"_s), u"mem_nobody"_s,
       MemorySaveAction::created, u"mem_new"_s, u"改成喝茶"_s, std::nullopt},
      {"replace id protected", memory(u"mem_new"_s, u"改成喝茶"_s, 1, u"别的"_s), protectedOne.id,
       MemorySaveAction::created, u"mem_new"_s, u"改成喝茶"_s, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset({old, protectedOne});
    const MemorySaveResult result = await(store_->saveSmart(c.fresh, c.replaceId));
    EXPECT_EQ(result.action, c.action);
    EXPECT_EQ(result.entry.id, c.storedId);
    // Set just for needsReview, where it names the older memory. The new one is stored all the
    // same, as the lookup below confirms.
    EXPECT_EQ(result.similar.has_value(), c.similar.has_value());
    if (c.similar && result.similar) EXPECT_EQ(result.similar->id, *c.similar);
    const std::optional<MemoryEntry> after = stored(c.storedId);
    ASSERT_TRUE(after);
    // The returned entry must be what the table now holds, not the caller's input.
    EXPECT_EQ(*after, result.entry);
    EXPECT_EQ(after->content, c.storedContent);
    if (c.action == MemorySaveAction::updated) {
      // A merge keeps who and when it was, and takes the larger importance
      // and the new time.
      EXPECT_EQ(after->createdAt, old.createdAt);
      EXPECT_EQ(after->subject, old.subject);
      // For the first case max(2, 4) gives 4; for the longer text max(2, 1) keeps 2, so a merge
      // never lowers it.
      EXPECT_EQ(after->importance, std::max(old.importance, c.fresh.importance));
      EXPECT_EQ(after->updatedAt, c.fresh.updatedAt);
      // Old tags come first and new ones follow: "a" and "b" where the fresh memory brings "b",
      // otherwise just "a".
      EXPECT_EQ(after->tags, c.fresh.tags.contains(u"b"_s) ? (QStringList{u"a"_s, u"b"_s}) : QStringList{u"a"_s});
      // The old and the protected memory; a merge adds no row.
      EXPECT_EQ(value(u"SELECT COUNT(*) FROM memories"_s), u"2"_s);
    } else {
      // Creating or flagging must leave both earlier rows exactly as they were.
      EXPECT_EQ(*stored(u"mem_old"_s), old);
      EXPECT_EQ(*stored(protectedOne.id), protectedOne);
    }
  }
}

TEST_F(SqliteMemoryStoreTest, TagsMergeUpToEightAndSimilarityAtTheLine) {
  reset({memory(u"mem_old"_s, u"旧"_s, 3, std::nullopt, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s})});
  const MemorySaveResult merged =
      await(store_->saveSmart(memory(u"mem_new"_s, u"旧"_s, 3, std::nullopt, {u"f"_s, u"g"_s, u"h"_s, u"i"_s})));
  // Six old tags and four new ones: the second "f" is a repeat, "g" and "h" fill places seven and
  // eight, and "i" is dropped. Old tags therefore never lose their place to new ones.
  EXPECT_EQ(merged.entry.tags,
            (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s}));

  // 20 grams each, 11 shared: exactly 0.55, flagged; 10 shared: 0.5, not.
  const QString base = words(u"w"_s, 0, 20);
  for (const auto &[shared, action] : {std::pair{11, MemorySaveAction::needsReview},
                                       std::pair{10, MemorySaveAction::created}}) {
    reset({memory(u"mem_old"_s, base)});
    // The second part makes up the count to 20 words, so with 11 shared words the text has 11 from
    // the base and 9 of its own.
    const QString text = words(u"w"_s, 0, shared) + u" "_s + words(u"z"_s, shared, 20);
    // Pins the measured similarity first, so a change in similarity() fails here and isn't
    // mistaken for a moved threshold. The threshold is inclusive: 0.55 itself is flagged.
    ASSERT_DOUBLE_EQ(similarity(base, text), shared == 11 ? 0.55 : 0.5);
    EXPECT_EQ(await(store_->saveSmart(memory(u"mem_new"_s, text))).action, action) << shared;
  }
}

TEST_F(SqliteMemoryStoreTest, EvictionAboveFiveHundred) {
  struct Case {
    const char *name;
    int fillImportance;
    QList<MemoryEntry> extra;  // besides the 499 or 500 filled
    MemoryEntry fresh;
    QString evicted;  // empty: none
  };
  // Kind, content and subject differ from the filler's, and the subject from one entry to the
  // next, so saving one of these neither merges nor flags. It has to end as a new row.
  const auto low = [](const char *id, int importance, int uses, qint64 updated) {
    MemoryEntry e = MemoryEntry::create(u"低"_s + QString::fromUtf8(id), importance, MemoryKind::event, u"s"_s + QString::fromUtf8(id),
                                        QString::fromUtf8(id), updated);
    e.useCount = uses;
    return e;
  };
  // Lower importance goes first, which is why the threes are chosen from among the fours. In the
  // first case the three use counts all weigh 20, so the update time decides and 40 goes before
  // 50. In the third, the new memory is the least important row and goes itself. Importance five
  // is never evicted.
  const QList<Case> cases{
      // Use counts above 20 tie at 20, then the older goes, then the smaller id.
      {"ties", 4, {low("mem_b", 3, 25, 50), low("mem_a", 3, 21, 50), low("mem_c", 3, 20, 40)},
       low("mem_new", 4, 0, 99), u"mem_c"_s},
      {"ties on time", 4, {low("mem_b", 3, 25, 50), low("mem_a", 3, 21, 50)}, low("mem_new", 4, 0, 99), u"mem_a"_s},
      {"the new one itself", 5, {}, low("mem_new", 1, 0, 99), u"mem_new"_s},
      {"all importance five", 5, {}, low("mem_new", 5, 0, 99), u""_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset({});
    // Brings the table to exactly 500 before the smart save: three extras leave 497 rows to fill,
    // none leaves 500.
    fill(500 - int(c.extra.size()), c.fillImportance);
    for (const MemoryEntry &e : c.extra) await(store_->save(e));
    const MemorySaveResult result = await(store_->saveSmart(c.fresh));
    // Still "created" when the new memory is the one evicted, so this result doesn't promise that
    // the row exists.
    EXPECT_EQ(result.action, MemorySaveAction::created);
    // With nothing that may be evicted the table grows to 501: the limit gives way before a memory
    // of importance five does.
    EXPECT_EQ(value(u"SELECT COUNT(*) FROM memories"_s), c.evicted.isEmpty() ? u"501"_s : u"500"_s);
    if (!c.evicted.isEmpty())
      EXPECT_EQ(value(u"SELECT COUNT(*) FROM memories WHERE id = '%1'"_s.arg(c.evicted)), u"0"_s);
  }
}

TEST_F(SqliteMemoryStoreTest, IndexSearchAndTracking) {
  ManualClock clock(5'000'000'000);
  ScopedClock scoped(clock);
  MemoryEntry developer = developerMemory();
  developer.importance = 1;  // still first in the index
  MemoryEntry coffee = memory(u"mem_coffee"_s, u"喜欢咖啡"_s, 3);
  coffee.useCount = 4;
  const MemoryEntry tea = memory(u"mem_tea"_s, u"也喝茶"_s, 5);
  reset({coffee, developer, tea});

  auto ids = [](const QList<MemoryEntry> &list) {
    QStringList out;
    for (const MemoryEntry &e : list) out.append(e.id);
    return out;
  };
  // The built-in memory leads in spite of its importance of 1; the others follow by importance, 5
  // before 3. It also takes up one place of the limit, as the next line shows.
  EXPECT_EQ(ids(await(store_->index(10))), (QStringList{developer.id, u"mem_tea"_s, u"mem_coffee"_s}));
  EXPECT_EQ(ids(await(store_->index(1))), (QStringList{developer.id}));
  // A blank query lists memories instead of matching text. Here the built-in one has no special
  // place and its importance of 1 puts it last.
  EXPECT_EQ(ids(await(store_->search(u"  "_s, 10))), (QStringList{u"mem_tea"_s, u"mem_coffee"_s, developer.id}));
  EXPECT_EQ(value(u"SELECT SUM(use_count) FROM memories"_s), u"4"_s);  // a blank query tracks nothing

  const QList<MemoryEntry> found = await(store_->search(u"咖啡"_s, 10));
  ASSERT_EQ(ids(found), QStringList{u"mem_coffee"_s});
  // The result is a picture from before the tracking: it says 4 while the row already holds 5.
  EXPECT_EQ(found[0].useCount, 4);  // as it was read
  EXPECT_EQ(found[0].lastUsedAt, std::nullopt);
  EXPECT_EQ(stored(u"mem_coffee"_s)->useCount, 5);
  // The clock stands at 5'000'000'000, and the store keeps a thousandth of that.
  EXPECT_EQ(stored(u"mem_coffee"_s)->lastUsedAt, 5'000'000);

  // The last argument turns tracking off, so the count stays at 5.
  await(store_->search(u"咖啡"_s, 10, false));
  EXPECT_EQ(stored(u"mem_coffee"_s)->useCount, 5);
}

TEST_F(SqliteMemoryStoreTest, RemoveRefusesTheBuiltInMemory) {
  reset({developerMemory(), memory(u"mem_a"_s, u"a"_s)});
  // Caught by hand because the message is checked too; without the failure in the try block, a
  // remove() that throws nothing would pass.
  try {
    await(store_->remove(u"mem_builtin_developer"_s));
    ADD_FAILURE() << "removed";
  } catch (const ProtectedMemoryException &error) {
    EXPECT_EQ(error.message(), u"内置记忆不能删除或修改（mem_builtin_developer）。"_s);
  }
  await(store_->remove(u"mem_a"_s));
  EXPECT_EQ(value(u"SELECT group_concat(id) FROM memories"_s), u"mem_builtin_developer"_s);
}

TEST_F(SqliteMemoryStoreTest, UnreadableRowsAreSkippedButCounted) {
  // Written by SQL because the store would not produce such rows. Four are unreadable: tags that
  // aren't JSON, tags that are an object, a worded importance and a missing id. The first row
  // survives with its number tag dropped, and the last survives with defaults in place of its
  // NULLs.
  test::sqliteCli(dbPath(), uR"(INSERT INTO memories VALUES ('mem_ok', 'habit', '好', NULL, '["t", 3]', 2, 1, 2, NULL, 0);
      INSERT INTO memories VALUES ('mem_tags', 'fact', 'x', NULL, 'not json', 3, 1, 1, NULL, 0);
      INSERT INTO memories VALUES ('mem_tags_object', 'fact', 'x', NULL, '{}', 3, 1, 1, NULL, 0);
      INSERT INTO memories VALUES ('mem_importance', 'fact', 'x', NULL, '[]', 'high', 1, 1, NULL, 0);
      INSERT INTO memories VALUES (NULL, 'fact', 'no id', NULL, '[]', 3, 1, 1, NULL, 0);
      INSERT INTO memories VALUES ('mem_blank', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);)"_s);
  test::DebugLines debug;
  const QList<MemoryEntry> all = await(store_->all());
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].kind, MemoryKind::fact);  // an unknown kind reads as fact
  EXPECT_EQ(all[0].tags, QStringList{u"t"_s});
  // The fields not named here keep MemoryEntry's defaults, so this compares the whole entry; a
  // NULL importance reads as 3.
  EXPECT_EQ(all[1], (MemoryEntry{.id = u"mem_blank"_s, .importance = 3}));
  EXPECT_EQ(debug.starting(u"[记忆] 记忆行解析失败，已跳过："_s).size(), 4) << debug.lines().join(u"\n"_s).toStdString();
  // Counts table rows without reading them, so it gives 6 where all() gives 2.
  EXPECT_EQ(await(store_->count()), 6);
}

TEST_F(SqliteMemoryStoreTest, ConcurrentWritersDoNotUndoEachOther) {
  const MemoryEntry coffee = memory(u"mem_coffee"_s, u"喜欢咖啡"_s, 2, u"饮料"_s, {u"a"_s});
  reset({coffee});
  // Started together: the search reads the row, the merge changes it, and
  // the search's write-back must not put the old row back.
  auto searching = store_->search(u"咖啡"_s, 5);
  auto merging = store_->saveSmart(memory(u"mem_new"_s, u"喜欢咖啡。"_s, 5, u"饮料"_s, {u"b"_s}, 900));
  await(searching);
  await(merging);
  MemoryEntry after = *stored(u"mem_coffee"_s);
  // Each call's change must survive the other: one use from the search, and importance max(2, 5)
  // with tags a and b from the merge. Writing back a whole row read earlier would lose one side.
  EXPECT_EQ(after.useCount, 1);
  EXPECT_EQ(after.importance, 5);
  EXPECT_EQ(after.tags, (QStringList{u"a"_s, u"b"_s}));

  // Two saves of one new fact: one creates it, the other finds it.
  auto first = store_->saveSmart(memory(u"mem_one"_s, u"住在杭州"_s, 3, u"家"_s));
  // Looking for a match and inserting must be one step in the store. If the second save could look
  // before the first had inserted, both would create a row.
  auto second = store_->saveSmart(memory(u"mem_two"_s, u"住在杭州"_s, 3, u"家"_s));
  EXPECT_EQ(await(first).action, MemorySaveAction::created);
  EXPECT_EQ(await(second).action, MemorySaveAction::updated);
  EXPECT_EQ(value(u"SELECT COUNT(*) FROM memories WHERE content = '住在杭州'"_s), u"1"_s);
}

TEST_F(SqliteMemoryStoreTest, CloseClosesTheSharedConnection) {
  await(store_->close());
  EXPECT_THROW(await(store_->all()), DatabaseException);
  // Makes TearDown skip its close, since the store is closed already.
  store_.reset();
}

}  // namespace
}  // namespace q7
