/*
 * Checks how the program's database file is created, brought up from older versions and rescued
 * when damaged. Old files are built from SQL fixtures and upgraded under a pinned clock, which
 * makes times and set-aside names predictable; results are then read by file path. The damage
 * tests follow a fixed sequence: openChecked leaves a running marker beside the file,
 * closedCleanly removes it, and a marker found at the next open has the whole file checked. One
 * test starts this same test program as a child and kills it in the middle of an upgrade.
 */
#include "services/storage/db_schema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <sqlite3.h>

#include "core/util/clock.h"
#include "read_counting_vfs.h"
#include "storage_test_support.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// In milliseconds. ManualClock takes microseconds, so it is multiplied by 1000 wherever a clock is
// set.
constexpr qint64 kUpgradeMillis = 1'765'000'000'000;

class DbSchemaTest : public test::StorageTest {
 protected:
  QString value(const QString &query) { return test::sqliteValue(dbPath(), query); }
  // The indexes made by name (SQLite's own for primary keys left out).
  QString indexes() {
    return value(u"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                 "AND sql IS NOT NULL ORDER BY name)"_s);
  }
  // Names come in table order. SQLite appends added columns, so an expected list also tells where
  // a migration put them.
  QString columns(const QString &table) {
    return value(u"SELECT group_concat(name, ' ') FROM pragma_table_info('%1')"_s.arg(table));
  }
  // index_xinfo is used because index_info does not report the sort direction. It also lists the
  // row id that SQLite stores in each index, which key = 1 leaves out.
  QString indexColumns(const QString &index) {
    return value(u"SELECT group_concat(name || CASE desc WHEN 1 THEN ' DESC' ELSE '' END, ', ') "
                 "FROM pragma_index_xinfo('%1') WHERE key = 1"_s.arg(index));
  }
  // Opens and closes the file through the schema, at the pinned time.
  void upgrade() {
    ManualClock clock(kUpgradeMillis * 1000);
    ScopedClock scoped(clock);
    auto db = openQ7();
    await(db->close());
  }
};

TEST_F(DbSchemaTest, ANewFileGetsEveryTableAndIndexAndNoConversation) {
  upgrade();
  EXPECT_EQ(value(u"PRAGMA user_version"_s), u"6"_s);
  EXPECT_EQ(value(u"SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                  "ORDER BY name)"_s),
            u"conversations memories messages reminders"_s);
  EXPECT_EQ(indexes(), u"idx_conversations_recent idx_messages_conv idx_messages_recent idx_reminders_pending"_s);
  EXPECT_EQ(columns(u"messages"_s),
            u"id role content created_at reasoning images attachments tool_calls tool_call_id tool_name origin seq "
            "conversation_id cut"_s);
  EXPECT_EQ(columns(u"memories"_s),
            u"id kind content subject tags importance created_at updated_at last_used_at use_count"_s);
  EXPECT_EQ(columns(u"reminders"_s), u"id fire_at message source_text kind state created_at fired_at message_id"_s);
  // The order of the columns is part of the check, since an index serves a query only from its
  // leading columns on.
  EXPECT_EQ(indexColumns(u"idx_messages_conv"_s), u"conversation_id, seq, id"_s);
  EXPECT_EQ(indexColumns(u"idx_conversations_recent"_s), u"updated_at DESC, id DESC"_s);
  EXPECT_EQ(indexColumns(u"idx_reminders_pending"_s), u"state, fire_at, id"_s);
  // The conversation c_legacy is made only for a file that already holds messages, never for a new
  // one.
  EXPECT_EQ(value(u"SELECT COUNT(*) FROM conversations"_s), u"0"_s);
}

TEST_F(DbSchemaTest, EveryOldVersionComesUpToFive) {
  struct Case {
    QString fixture;
    QString extraSql;
    QString messages;  // id:seq:conversation_id in seq order
    bool legacyRow;
  };
  // Each messages text reads id:seq:conversation_id. The two v4 cases differ only in whether a
  // message exists, and only the one with a message gets the c_legacy conversation.
  const QList<Case> cases{
      // seq is the old rowid (1, 3, 4), not the creation time.
      {u"v1.sql"_s, {}, u"msg_a:1:c_legacy msg_b:3:c_legacy msg_c:4:c_legacy"_s, true},
      {u"v2.sql"_s, {}, u"msg_z:1:c_legacy msg_a:2:c_legacy"_s, true},
      // A stored seq stays.
      {u"v3.sql"_s, {}, u"msg_1:7:c_legacy"_s, true},
      {u"v4.sql"_s, u"INSERT INTO messages (id, role, content, seq) VALUES ('m', 'user', 'x', 3);"_s,
       u"m:3:c_legacy"_s, true},
      {u"v4.sql"_s, {}, u""_s, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture.toStdString() + " " + c.extraSql.toStdString());
    // Every round builds its file from nothing, so the tables of one fixture cannot leak into the
    // next.
    QFile::remove(dbPath());
    makeFile(test::fixtureSql(c.fixture) + c.extraSql);
    upgrade();
    EXPECT_EQ(value(u"PRAGMA user_version"_s), u"6"_s);
    EXPECT_EQ(indexes(), u"idx_conversations_recent idx_messages_conv idx_messages_recent idx_reminders_pending"_s);
    EXPECT_EQ(indexColumns(u"idx_messages_recent"_s), u"seq, id"_s);
    EXPECT_TRUE(columns(u"messages"_s).endsWith(u" cut"_s)) << columns(u"messages"_s).toStdString();
    EXPECT_EQ(value(u"SELECT group_concat(id || ':' || seq || ':' || conversation_id, ' ') FROM "
                    "(SELECT * FROM messages ORDER BY seq)"_s),
              c.messages);
    // The legacy conversation takes both of its times from the clock at the moment of the upgrade,
    // not from its messages.
    EXPECT_EQ(value(u"SELECT id || '|' || title || '|' || created_at || '|' || updated_at FROM conversations"_s),
              c.legacyRow ? u"c_legacy|以前的对话|%1|%1"_s.arg(kUpgradeMillis) : QString());
    // The v1 fixture already has one memory, which has to survive; the other fixtures end with
    // none.
    EXPECT_EQ(value(u"SELECT COUNT(*) FROM memories"_s), c.fixture == u"v1.sql" ? u"1"_s : u"0"_s);
  }
}

TEST_F(DbSchemaTest, NoColumnIsAddedTwice) {
  // A version 1 file that already has the origin column. Adding it again would fail in SQLite with
  // a duplicate column name, so the upgrade must look at the table and not trust the version
  // number.
  makeFile(test::fixtureSql(u"v1_with_origin.sql"_s));
  auto statements = std::make_shared<QStringList>();
  auto guard = std::make_shared<std::mutex>();
  Database::Options options;
  // The list and its mutex are shared with the hook, so it may be called from another thread than
  // the test's and stays valid as long as the database holds it.
  options.onStatement = [statements, guard](const QString &sql) {
    std::lock_guard lock(*guard);
    statements->append(sql);
  };
  auto db = openQ7(options);
  await(db->close());
  QStringList altered;
  // Read without the lock: the database has been closed by now, so no further statement can be
  // reported.
  for (const QString &sql : *statements)
    if (sql.startsWith(u"ALTER"_s)) altered.append(sql);
  // The columns still missing are added, each once, and origin is not among them. The row's origin
  // value below is still the one it had before.
  EXPECT_EQ(altered, (QStringList{u"ALTER TABLE messages ADD COLUMN seq INTEGER"_s,
                                  u"ALTER TABLE messages ADD COLUMN attachments TEXT"_s,
                                  u"ALTER TABLE messages ADD COLUMN conversation_id TEXT"_s,
                                  u"ALTER TABLE messages ADD COLUMN cut INTEGER"_s}));
  EXPECT_EQ(value(u"SELECT origin FROM messages"_s), u"reminder"_s);
}

TEST_F(DbSchemaTest, AHigherVersionIsOnlyRestamped) {
  makeFile(u"CREATE TABLE later (x); PRAGMA user_version = 7;"_s);
  upgrade();
  EXPECT_EQ(value(u"PRAGMA user_version"_s), QString::number(DbSchema::kVersion));
  // No step ran for the file at version 7: its only table is still the one it came with, and none
  // of the program's own tables were made.
  EXPECT_EQ(value(u"SELECT group_concat(name) FROM sqlite_master"_s), u"later"_s);
}

TEST_F(DbSchemaTest, AFailingStepLeavesTheFileAsItWas) {
  // A conversations table from elsewhere, without updated_at: its index
  // cannot be made.
  makeFile(test::fixtureSql(u"v4.sql"_s) + u"CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT);"
                                           "INSERT INTO messages (id, role, seq) VALUES ('m', 'user', 1);"_s);
  try {
    openQ7();
    ADD_FAILURE() << "the open succeeded";
  } catch (const DatabaseException &error) {
    // The message has to carry SQLite's reason, which names the missing column.
    EXPECT_TRUE(error.message().contains(u"updated_at"_s)) << error.message().toStdString();
  }
  // The steps and the version stamp share one transaction, so the failed index takes everything
  // with it: the file is still at version 4, has no conversation_id column and keeps its message.
  EXPECT_EQ(value(u"PRAGMA user_version"_s), u"4"_s);
  EXPECT_FALSE(columns(u"messages"_s).contains(u"conversation_id"_s));
  EXPECT_EQ(value(u"SELECT COUNT(*) FROM messages WHERE id = 'm'"_s), u"1"_s);
}

TEST_F(DbSchemaTest, AddColumnTakesOnlyPlainWords) {
  makeFile(test::fixtureSql(u"v4.sql"_s));
  auto db = await(Database::open(dbPath()));
  // Table and column names cannot be bound as parameters and have to be written into the statement
  // itself. Anything but a plain word is therefore refused before any SQL runs.
  EXPECT_THROW(await(DbSchema::addColumnIfMissing(*db, u"x INTEGER; DROP TABLE messages"_s, u"TEXT"_s)),
               ArgumentError);
  // SQLite itself ignores case in column names, so this answer comes from an exact comparison of
  // the names.
  EXPECT_FALSE(await(DbSchema::hasColumn(*db, u"SEQ"_s)));  // exact names only
  EXPECT_TRUE(await(DbSchema::hasColumn(*db, u"seq"_s)));
  await(db->close());
}

TEST_F(DbSchemaTest, TheFolderIsMadeForAFileButNotForMemory) {
  // Neither a nor b exists yet; SQLite creates a missing file but no missing folder.
  const QString nested = filePath(u"a/b/q7.db"_s);
  auto db = await(DbSchema::open(nested));
  await(db->close());
  EXPECT_TRUE(QFile::exists(nested));
  // If ":memory:" were taken for a path, a file of that name would appear in the current folder.
  const QString here = QDir::currentPath();
  auto inMemory = await(DbSchema::open(u":memory:"_s));
  // Asked over the open connection, because an in-memory database exists only there and cannot be
  // read by path.
  EXPECT_EQ(await(inMemory->query(u"PRAGMA user_version"_s)).first()["user_version"], 6);
  await(inMemory->close());
  EXPECT_FALSE(QFile::exists(here + u"/:memory:"_s));
}

// Run as a child by the test below: migrates the file named in the
// environment, says so once its columns are added, and then never ends.
QCoro::Task<> upgradeThenHang(SqlRunner &db, int oldVersion, int newVersion) {
  auto upgrading = DbSchema::upgrade(db, oldVersion, newVersion);
  co_await upgrading;
  // Written after the upgrade's steps but before this coroutine returns. The transaction around it
  // is thus still open when the parent sees the marker, and a kill at that moment hits uncommitted
  // work.
  QFile marker(qEnvironmentVariable("Q7_MIGRATION_MARKER"));
  if (marker.open(QIODevice::WriteOnly)) marker.write("upgraded\n");
  marker.close();
  // Ten minutes, far beyond the 60 seconds the parent waits for the marker.
  auto hanging = Clock::instance().sleep(600'000);
  co_await hanging;
}

// The DISABLED_ prefix keeps googletest from running this in an ordinary run. The parent test asks
// for it by name and passes the flag that allows disabled tests.
TEST(DbSchemaChild, DISABLED_UpgradeThatHangs) {
  Database::Options options;
  options.version = DbSchema::kVersion;
  options.onUpgrade = [](SqlRunner &db, int oldVersion, int newVersion) {
    return upgradeThenHang(db, oldVersion, newVersion);
  };
  // The limit is longer than the sleep, so this wait does not run out while the upgrade hangs.
  await(Database::open(qEnvironmentVariable("Q7_MIGRATION_DB"), options), 700'000);
}

TEST_F(DbSchemaTest, AMigrationKilledMidwayLeavesTheOldVersion) {
  makeFile(test::fixtureSql(u"v1.sql"_s));
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(u"Q7_MIGRATION_DB"_s, dbPath());
  env.insert(u"Q7_MIGRATION_MARKER"_s, filePath(u"marker"_s));
  env.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);  // it is killed, never finishes
  child.setProcessEnvironment(env);
  // Starts this very test program again, limited to the one hanging test; the paths reach it
  // through the environment.
  child.start(QCoreApplication::applicationFilePath(),
              {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=DbSchemaChild.DISABLED_UpgradeThatHangs"_s});
  ASSERT_TRUE(child.waitForStarted(10'000));
  // Ends on the marker or on the child's death. The check that follows tells the two apart and
  // prints the child's output if it died.
  ASSERT_TRUE(test::pumpUntil([&] { return QFile::exists(filePath(u"marker"_s)) || child.state() == QProcess::NotRunning; },
                              60'000));
  ASSERT_EQ(child.state(), QProcess::Running) << child.readAll().toStdString();
  child.kill();  // SIGKILL
  ASSERT_TRUE(child.waitForFinished(10'000));

  // The first read after the kill. SQLite ignores or rolls back the unfinished transaction when
  // the file is next opened, so version, columns and tables are those of version 1.
  EXPECT_EQ(value(u"PRAGMA user_version"_s), u"1"_s);
  EXPECT_EQ(columns(u"messages"_s), u"id role content created_at reasoning images tool_calls tool_call_id tool_name"_s);
  EXPECT_EQ(value(u"SELECT COUNT(*) FROM sqlite_master WHERE name IN ('reminders', 'conversations')"_s), u"0"_s);
  upgrade();  // and the next start upgrades it whole
  EXPECT_EQ(value(u"PRAGMA user_version"_s), u"6"_s);
  EXPECT_EQ(value(u"SELECT group_concat(seq) FROM (SELECT seq FROM messages ORDER BY seq)"_s), u"1,3,4"_s);
}

// The dated name a file set aside at kUpgradeMillis gets.
QString asideName(const QString &path) {
  // ".damaged-" has 9 characters and the time stamp 15, together the 24 that the test with the
  // long file name counts on. The stamp is in local time.
  return path + u".damaged-"_s + QDateTime::fromMSecsSinceEpoch(kUpgradeMillis).toString(u"yyyyMMdd-HHmmss"_s);
}

TEST_F(DbSchemaTest, ADamagedFileIsKeptAsideByteForByteAndANewOneTakesItsPlace) {
  struct Case {
    const char *name;
    std::function<void(const QString &)> damage;
    const char *aside;  // what the dated name ends with
  };
  // The order matters: all cases run at the same pinned second in the same folder, so the second
  // set-aside file gets "-2" and the third "-3". Page 1, damaged in the second case, is where
  // SQLite keeps the file's header.
  const Case cases[] = {
      {"three damaged pages behind an intact header", [](const QString &path) { test::damagePages(path, {40, 80, 120}); },
       ""},
      {"a damaged header", [](const QString &path) { test::damagePages(path, {1}); }, "-2"},
      // SQLite reads this file without an error; only the check's answer
      // tells of the damage.
      {"a record header overwritten in a leaf page",
       [](const QString &path) {
         test::damageRecordHeader(path, u"messages"_s);
         // All 600 rows are still counted although quick_check reports trouble, so a plain read
         // would not reveal this damage.
         EXPECT_EQ(test::sqliteValue(path, u"SELECT count(*) FROM messages"_s), u"600"_s);
         EXPECT_NE(test::sqliteValue(path, u"PRAGMA quick_check"_s), u"ok"_s);
       },
       "-3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes only the database itself. The files set aside in earlier rounds stay, which is what
    // makes the names count up.
    QFile::remove(dbPath());
    test::writeBusyDatabase(dbPath());
    c.damage(dbPath());
    // Without the marker of an interrupted run the file would not be checked whole, and the
    // damaged leaf page would go unnoticed.
    test::markRunEndedMidway(dbPath());
    // Taken after the damage and before the open, to compare with the file that is set aside.
    const QByteArray damaged = test::fileBytes(dbPath());
    ManualClock clock(kUpgradeMillis * 1000);
    ScopedClock scoped(clock);

    DbSchema::Checked checked = await(DbSchema::openChecked(dbPath()));
    ASSERT_TRUE(checked.setAside);
    // A second damaged file in the same second does not take the first's name.
    EXPECT_EQ(*checked.setAside, asideName(dbPath()) + QString::fromLatin1(c.aside));
    EXPECT_FALSE(checked.damage.isEmpty());
    EXPECT_EQ(test::fileBytes(*checked.setAside), damaged);
    // The new file is whole, usable, and for its owner alone.
    await(checked.db->execute(u"INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)"_s,
                              {u"conv_new"_s, u"新的"_s, qint64(1), qint64(1)}));
    await(checked.db->close());
    EXPECT_EQ(value(u"PRAGMA quick_check"_s), u"ok"_s);
    // The new file starts empty: none of the 600 messages is carried over from the damaged one.
    EXPECT_EQ(value(u"SELECT count(*) FROM messages"_s), u"0"_s);
    EXPECT_EQ(value(u"SELECT title FROM conversations"_s), u"新的"_s);
    EXPECT_EQ(test::modeOf(dbPath()), 0600);
  }
}

// A file whose damage only the whole-file check finds: after a clean end it
// is opened as it is (the next start that follows a run ended midway finds
// it), and the marker of the run lies beside it only while it is open.
TEST_F(DbSchemaTest, OnlyARunThatEndedMidwayHasTheFileCheckedWhole) {
  const QString marker = DbSchema::runningMarker(dbPath());
  test::writeBusyDatabase(dbPath());
  test::damageRecordHeader(dbPath(), u"messages"_s);

  // There is no marker yet, so the damage is not looked for. This open leaves a marker of its own.
  DbSchema::Checked clean = await(DbSchema::openChecked(dbPath()));
  EXPECT_EQ(clean.setAside, std::nullopt);
  EXPECT_TRUE(QFile::exists(marker));
  await(clean.db->close());
  // Closing the database does not remove the marker; only this separate call declares the run
  // ended cleanly.
  DbSchema::closedCleanly(dbPath());
  EXPECT_FALSE(QFile::exists(marker));

  // A run that closed the file but never said it ended cleanly.
  DbSchema::Checked again = await(DbSchema::openChecked(dbPath()));
  EXPECT_EQ(again.setAside, std::nullopt);
  // Closed without closedCleanly, so the marker stays and the next open checks the whole file and
  // finds the damage.
  await(again.db->close());
  DbSchema::Checked midway = await(DbSchema::openChecked(dbPath()));
  EXPECT_TRUE(midway.setAside);
  await(midway.db->close());
}

// What SQLite reads of a 100,000-message file as it is opened: a few pages
// after a clean end, every page after a run that ended midway.
TEST_F(DbSchemaTest, ACleanlyClosedLargeFileIsNotReadWhole) {
  {
    DbSchema::Checked made = await(DbSchema::openChecked(dbPath()));
    await(made.db->close());
  }
  // Each message holds 120 letters and its number, so 100,000 of them come to more than 12 million
  // bytes of text, enough for the size check below.
  test::sqliteCli(dbPath(), u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
                            " INSERT INTO messages (id, role, content, created_at, images, attachments, origin, seq,"
                            " conversation_id) SELECT 'msg_' || i, 'user', printf('%.*c', 120, 'x') || i, i, '[]',"
                            " '[]', 'chat', i, 'conv_1' FROM n;"_s);
  // Removes the marker left by the open that made the file, so the first case really starts from a
  // clean end.
  DbSchema::closedCleanly(dbPath());
  const qint64 size = QFileInfo(dbPath()).size();
  ASSERT_GT(size, 10'000'000);

  struct Case {
    const char *name;
    bool endedMidway;
  };
  for (const Case &c : {Case{"after a clean end", false}, Case{"after a run that ended midway", true}}) {
    SCOPED_TRACE(c.name);
    if (c.endedMidway) test::markRunEndedMidway(dbPath());
    // Set up before the open and anew in each round, so it counts only the reads of that one open
    // and close.
    test::ReadCountingVfs reads(dbPath());
    DbSchema::Checked checked = await(DbSchema::openChecked(dbPath()));
    EXPECT_EQ(checked.setAside, std::nullopt);
    await(checked.db->close());
    DbSchema::closedCleanly(dbPath());
    // For a file of 12,000,000 bytes, a clean start must read fewer than 120,000 of them and a
    // checked start at least 10,800,000. The gap leaves room for changes in page layout.
    if (c.endedMidway)
      EXPECT_GE(reads.bytesRead(), size * 9 / 10);
    else
      EXPECT_LT(reads.bytesRead(), size / 100);
  }
  EXPECT_EQ(value(u"SELECT count(*) FROM messages"_s), u"100000"_s);
}

// A damaged file whose newest transactions still lie in its write-ahead log,
// as a run that ended midway leaves it: the log goes with it, or nothing
// moves.
TEST_F(DbSchemaTest, TheLogOfADamagedFileGoesWithItOrNothingMoves) {
  struct Case {
    const char *name;
    int nameLength;  // of the file's name; the set-aside name is 24 longer
  };
  // Names up to 255 bytes: at 230 the moved file's name fits and its log's
  // does not.
  for (const Case &c : {Case{"both names fit", 5}, Case{"the log's new name is too long", 230}}) {
    SCOPED_TRACE(c.name);
    const QString source = filePath(u"source-%1.db"_s.arg(c.nameLength));
    // One letter, the sevens and ".db" add up to nameLength: 5 gives "q7.db".
    const QString path = filePath(u"q"_s + QString(c.nameLength - 4, u'7') + u".db"_s);
    test::writeBusyDatabase(source);
    test::damageRecordHeader(source, u"messages"_s);
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(source).constData(), &writer), SQLITE_OK);
    // With automatic checkpoints off, the new conversation stays in the write-ahead log and is
    // missing from the main file.
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                           " INSERT INTO conversations VALUES ('conv_newest', '最新的', 1, 1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Copied while the writer holds it open: the log is not folded in.
    ASSERT_TRUE(QFile::copy(source, path));
    ASSERT_TRUE(QFile::copy(source + u"-wal"_s, path + u"-wal"_s));
    // Must come after both copies: when the last connection closes, SQLite folds the log into the
    // file and deletes it.
    sqlite3_close(writer);
    test::markRunEndedMidway(path);
    const QByteArray file = test::fileBytes(path);
    const QByteArray log = test::fileBytes(path + u"-wal"_s);
    ASSERT_GT(log.size(), 0);
    ManualClock clock(kUpgradeMillis * 1000);
    ScopedClock scoped(clock);

    if (c.nameLength < 100) {
      DbSchema::Checked checked = await(DbSchema::openChecked(path));
      ASSERT_TRUE(checked.setAside);
      await(checked.db->close());
      EXPECT_EQ(test::fileBytes(*checked.setAside), file);
      // The log is compared before anything opens the set-aside file, since opening it lets SQLite
      // fold the log in and change both.
      EXPECT_EQ(test::fileBytes(*checked.setAside + u"-wal"_s), log);
      // SQLite finds a log only by the database's own name plus "-wal". That the newest
      // conversation can be read shows that the two still belong together after the move.
      EXPECT_EQ(test::sqliteValue(*checked.setAside, u"SELECT title FROM conversations"_s), u"最新的"_s);
    } else {
      // The open fails as a whole, and no new database takes the old one's place. File and log are
      // unchanged under their old names, and nothing is left under a set-aside name.
      EXPECT_THROW(await(DbSchema::openChecked(path)), DatabaseException);
      EXPECT_EQ(test::fileBytes(path), file);
      EXPECT_EQ(test::fileBytes(path + u"-wal"_s), log);
      EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + u".damaged-*"_s}),
                QStringList{});
    }
  }
}

TEST_F(DbSchemaTest, ASoundFileIsOpenedAsItIs) {
  test::writeBusyDatabase(dbPath());
  // Forces the check of the whole file, so the test shows that a sound file passes it and not that
  // the check was skipped.
  test::markRunEndedMidway(dbPath());
  DbSchema::Checked checked = await(DbSchema::openChecked(dbPath()));
  EXPECT_EQ(checked.setAside, std::nullopt);
  EXPECT_EQ(await(checked.db->query(u"SELECT count(*) AS n FROM messages"_s)).first()["n"], 600);
  await(checked.db->close());
  EXPECT_EQ(QDir(QFileInfo(dbPath()).absolutePath()).entryList({u"*.damaged-*"_s}, QDir::Files), QStringList{});

  // A new file is made for its owner alone, and so are its journals.
  const QString fresh = filePath(u"new/q7.db"_s);
  DbSchema::Checked made = await(DbSchema::openChecked(fresh));
  await(made.db->execute(u"INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', 1, 1)"_s));
  EXPECT_EQ(test::modeOf(QFileInfo(fresh).absolutePath()), 0700);
  EXPECT_EQ(test::modeOf(fresh), 0600);
  // Looked at while the database is open, because SQLite removes the log when the last connection
  // closes.
  EXPECT_EQ(test::modeOf(fresh + u"-wal"_s), 0600);
  await(made.db->close());
}

}  // namespace
}  // namespace q7
