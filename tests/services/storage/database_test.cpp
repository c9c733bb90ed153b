/*
 * Exercises the database wrapper, whose statements, batches and transactions are issued as
 * coroutine tasks and awaited later. Most results are read back by file path and not through the
 * object under test, so they show what was really committed. The concurrency tests depend on
 * issuing several jobs before awaiting any, since the order of issue is what the database must
 * keep. Two tests need a second process: one opens a database in a read-only folder, the other
 * holds the write lock.
 */
#include "services/storage/database.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/util/async.h"
#include "storage_test_support.h"

#include "support/outside_programs.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

class DatabaseTest : public test::StorageTest {
 protected:
  // The column has no declared type, so SQLite stores each value in the class it was bound with.
  // The table must not exist yet, so a test that calls this twice on one file has to drop it in
  // between.
  std::shared_ptr<Database> openPlain() {
    auto db = await(Database::open(dbPath()));
    await(db->execute(u"CREATE TABLE t (x)"_s));
    return db;
  }
  // Reads over a connection of its own, which sees only what has been committed.
  QString column(const QString &query) { return test::sqliteValue(dbPath(), query); }
};

// A data folder that takes no writes (a read-only disk, a folder the user
// may not write) is named as such, in the user's words, not with SQLite's
// "unable to open database file": for a first start, where the file is
// still to be made, and for a database already there.
TEST_F(DatabaseTest, AReadOnlyDataFolderIsNamedAsSuch) {
  QTemporaryDir root;
  const QString empty = root.filePath(u"empty"_s);
  const QString filled = root.filePath(u"filled"_s);
  ASSERT_TRUE(QDir().mkpath(empty));
  ASSERT_TRUE(QDir().mkpath(filled));
  {
    // Made and closed while the folder still takes writes; the read-only mount comes later and
    // only for the child.
    auto made = await(Database::open(filled + u"/q7.db"_s));
    await(made->execute(u"CREATE TABLE t (x)"_s));
    await(made->close());
  }
  for (const QString &folder : {empty, filled}) {
    SCOPED_TRACE(folder.toStdString());
    // In the script below, "sh" after the script text becomes $0, the folder $1 and the helper
    // program $2. The folder is first bound onto itself because only a mount point can be
    // remounted read-only. Taking away write permission would not do, since root is not held back
    // by permission bits.
    QStringList arguments;
    // Mounting needs root rights. An ordinary user gets them inside a new user namespace, while
    // root needs no such namespace.
    if (::geteuid() != 0) arguments << u"--user"_s << u"--map-root-user"_s;
    // The folder becomes read-only for this one process and what it starts.
    arguments << u"--mount"_s << u"--propagation"_s << u"private"_s << test::outsideProgram(u"sh"_s) << u"-c"_s
              << u"mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\" \"$1/q7.db\""_s
              << u"sh"_s << folder << test::helperProgram(u"database_open_host"_s);
    QProcess host;
    host.start(test::outsideProgram(u"unshare"_s), arguments);
    ASSERT_TRUE(host.waitForFinished(60'000));
    ASSERT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(host.readAllStandardOutput()).trimmed(),
              u"数据库打不开：数据文件夹是只读的，写不进去（"_s + folder + u"）"_s);
  }
}

TEST_F(DatabaseTest, RowsKeepEachStorageClass) {
  // The CAST relabels the blob's bytes as text without checking them, which is how text that is
  // not valid UTF-8 gets into the file. Bytes 61 FF 62 come back as "a", the replacement character
  // and "b".
  makeFile(u"CREATE TABLE v (i, r, t, b, n, bad);"
           "INSERT INTO v VALUES (42, 1.5, '文字', X'00FF', NULL, CAST(X'61FF62' AS TEXT));"_s);
  auto db = await(Database::open(dbPath()));
  const QList<Json> rows = await(db->query(u"SELECT * FROM v"_s));
  ASSERT_EQ(rows.size(), 1);
  const Json &row = rows.first();
  EXPECT_EQ(row["i"], 42);
  // The comparison above would also hold for 42.0, so the type is checked on its own.
  EXPECT_TRUE(row["i"].is_number_integer());
  EXPECT_EQ(row["r"], 1.5);
  EXPECT_EQ(row["t"], "文字");
  ASSERT_TRUE(row["b"].is_binary());
  const std::vector<std::uint8_t> &bytes = row["b"].get_binary();
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF}));
  EXPECT_TRUE(row["n"].is_null());
  EXPECT_EQ(fromStd(row["bad"].get<std::string>()), u"a\uFFFDb"_s);  // text that is not UTF-8
  // The keys must come in the order of the SELECT. A Json type that sorts its keys would give b,
  // bad, i, n, r, t.
  std::vector<std::string> names;
  for (auto it = row.begin(); it != row.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"i", "r", "t", "b", "n", "bad"}));
}

TEST_F(DatabaseTest, ValuesAreBoundNeverSpliced) {
  auto db = openPlain();
  // Pasted into the statement, this text would end the literal and drop the table. Bound, it is
  // only a value.
  const QString tricky = u"x'); DROP TABLE t; --"_s;
  await(db->execute(u"INSERT INTO t VALUES (?)"_s, {tricky}));
  // The length is given because a literal passed alone would be cut at its zero byte.
  await(db->execute(u"INSERT INTO t VALUES (?)"_s, {QByteArray("\x01\x00", 2)}));
  // An empty byte array is stored as a blob of length zero, whereas the empty optional in the next
  // statement becomes NULL.
  await(db->execute(u"INSERT INTO t VALUES (?)"_s, {QByteArray()}));
  await(db->execute(u"INSERT INTO t VALUES (?)"_s, {std::optional<QString>()}));
  // quote() doubles the apostrophe inside the text, so x' shows up as x''.
  EXPECT_EQ(column(u"SELECT typeof(x) || ':' || quote(x) FROM t ORDER BY rowid"_s),
            u"text:'x''); DROP TABLE t; --'\nblob:X'0100'\nblob:X''\nnull:NULL"_s);
}

TEST_F(DatabaseTest, StatementErrorsReachTheCaller) {
  auto db = openPlain();
  struct Case {
    QString sql;
    SqlArgs args;
    QString message;
  };
  // The first message carries SQLite's own reason in brackets; the other two are the wrapper's
  // wording. The case with two statements matters because SQLite prepares only the first and
  // leaves the rest unread, so without a check the second would be dropped silently.
  const QList<Case> cases{
      {u"SELECT nope FROM t"_s, {}, u"数据库出错了（no such column: nope）"_s},
      {u"INSERT INTO t VALUES (?)"_s, {}, u"数据库出错：语句要 1 个参数，给了 0 个。"_s},
      {u"SELECT 1; SELECT 2"_s, {}, u"数据库出错：一次只能执行一条语句。"_s},
  };
  for (const Case &c : cases) {
    try {
      await(db->query(c.sql, c.args));
      ADD_FAILURE() << c.sql.toStdString();
    } catch (const DatabaseException &error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
  // A trailing semicolon is still one statement.
  EXPECT_EQ(await(db->query(u"SELECT 7 AS n;  "_s)).first()["n"], 7);
}

TEST_F(DatabaseTest, ABatchIsAllOrNothing) {
  auto db = openPlain();
  // The first two statements succeed and the third names a missing table, so a count of 0 proves
  // that finished work was undone.
  const QList<SqlStatement> failing{{u"INSERT INTO t VALUES (1)"_s, {}},
                                    {u"INSERT INTO t VALUES (2)"_s, {}},
                                    {u"INSERT INTO nowhere VALUES (3)"_s, {}}};
  EXPECT_THROW(await(db->batch(failing)), DatabaseException);
  EXPECT_EQ(column(u"SELECT COUNT(*) FROM t"_s), u"0"_s);
  // Also shows that the same connection takes a new batch after the failed one.
  await(db->batch({{u"INSERT INTO t VALUES (?)"_s, {1}}, {u"INSERT INTO t VALUES (?)"_s, {2}}}));
  EXPECT_EQ(column(u"SELECT group_concat(x) FROM t"_s), u"1,2"_s);
}

// The body of a transaction that stops in the middle until gate opens.
QCoro::Task<> pausedBody(SqlRunner &tx, OneShot<bool> gate, std::shared_ptr<bool> paused,
                         std::shared_ptr<qint64> countInside, bool fail) {
  auto first = tx.execute(u"INSERT INTO t VALUES (1)"_s);
  co_await first;
  *paused = true;
  co_await gate.wait();
  // Counted after the gate opens, with the outside insert still waiting. The result is 1, the
  // transaction's own row; a 2 would mean that the outside row had slipped in.
  auto counting = tx.query(u"SELECT COUNT(*) AS n FROM t"_s);
  const QList<Json> rows = co_await counting;
  *countInside = rows.first()["n"].get<qint64>();
  // Thrown when row 1 is written and row 2 is not, so the rollback has something to undo.
  if (fail) throw StateError(u"中途出错"_s);
  auto second = tx.execute(u"INSERT INTO t VALUES (2)"_s);
  co_await second;
}

// Lets a test see whether a task has finished without awaiting it. The flag is shared because the
// coroutine writes to it after this call has returned to the test.
QCoro::Task<> markDone(QCoro::Task<SqlChange> task, std::shared_ptr<bool> done) {
  co_await task;
  *done = true;
}

TEST_F(DatabaseTest, ATransactionHoldsOtherJobsUntilItEnds) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "rolled back" : "committed");
    auto db = openPlain();
    OneShot<bool> gate;
    auto paused = std::make_shared<bool>(false);
    // Starts at -1, which no count can give, so a body that never counted is noticed.
    auto countInside = std::make_shared<qint64>(-1);
    // The lambda is not a coroutine itself. It hands its captures to pausedBody as parameters,
    // which live in that coroutine's frame and stay valid after the lambda is gone.
    auto transaction = db->transaction([=](SqlRunner &tx) { return pausedBody(tx, gate, paused, countInside, fail); });
    ASSERT_TRUE(test::pumpUntil([&] { return *paused; }));
    auto outsideDone = std::make_shared<bool>(false);
    auto outside = markDone(db->execute(u"INSERT INTO t VALUES (100)"_s), outsideDone);
    // Runs the event loop for a while, to give the outside insert a chance to finish too early.
    test::pump(50);
    EXPECT_FALSE(*outsideDone);  // held, not failed and not run
    gate.set(true);
    if (fail)
      EXPECT_THROW(await(transaction), StateError);
    else
      await(transaction);
    await(outside);
    EXPECT_EQ(*countInside, 1);
    // In order of insertion: 1,2,100 after a commit, and 100 alone after a rollback.
    EXPECT_EQ(column(u"SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY rowid)"_s),
              fail ? u"100"_s : u"1,2,100"_s);
    // Both rounds use the same file, and openPlain creates the table anew.
    await(db->execute(u"DROP TABLE t"_s));
  }
}

// The list is taken by value because the coroutine may still be reading it after the caller's
// temporary has gone.
QCoro::Task<> insertAll(SqlRunner &tx, QStringList values) {
  for (const QString &value : values) {
    auto inserting = tx.execute(u"INSERT INTO t VALUES (?)"_s, {value});
    co_await inserting;
  }
}

// A version step with no work of its own, for callbacks that only record that they were called.
QCoro::Task<> nothing() { co_return; }

TEST_F(DatabaseTest, TransactionsQueueBehindEachOtherInIssueOrder) {
  auto db = openPlain();
  // All four jobs are issued before the first await. The row ids then show the order in which they
  // ran: both rows of the first transaction, p, the second transaction, q.
  auto first = db->transaction([](SqlRunner &tx) { return insertAll(tx, {u"a1"_s, u"a2"_s}); });
  auto plain = db->execute(u"INSERT INTO t VALUES ('p')"_s);
  auto second = db->transaction([](SqlRunner &tx) { return insertAll(tx, {u"b1"_s}); });
  auto last = db->execute(u"INSERT INTO t VALUES ('q')"_s);
  await(first);
  await(plain);
  await(second);
  await(last);
  EXPECT_EQ(column(u"SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY rowid)"_s), u"a1,a2,p,b1,q"_s);
}

TEST_F(DatabaseTest, CloseRunsWhatCameBeforeAndRefusesWhatComesAfter) {
  auto db = openPlain();
  std::vector<QCoro::Task<SqlChange>> before;
  for (int i = 0; i < 50; ++i) before.push_back(db->execute(u"INSERT INTO t VALUES (?)"_s, {i}));
  // Not awaited yet. The database counts as closed from this call on, even though the 50 inserts
  // before it still have to finish, so the next statement is refused.
  auto closing = db->close();
  auto after = db->execute(u"INSERT INTO t VALUES (999)"_s);
  EXPECT_TRUE(db->isClosed());
  for (auto &task : before) EXPECT_EQ(await(task).changes, 1);
  await(closing);
  try {
    await(after);
    ADD_FAILURE() << "a statement ran after close";
  } catch (const DatabaseException &error) {
    EXPECT_EQ(error.message(), u"数据库已经关闭，不能再读写。"_s);
  }
  await(db->close());  // twice is harmless
  EXPECT_EQ(column(u"SELECT COUNT(*) FROM t"_s), u"50"_s);
}

TEST_F(DatabaseTest, DroppingTheDatabaseStillFinishesItsJobs) {
  auto db = openPlain();
  std::vector<QCoro::Task<SqlChange>> pending;
  for (int i = 0; i < 20; ++i) pending.push_back(db->execute(u"INSERT INTO t VALUES (?)"_s, {i}));
  // Lets go of the test's reference with inserts still outstanding; each task must end with its
  // result all the same.
  db.reset();
  for (auto &task : pending) EXPECT_EQ(await(task).changes, 1);
  EXPECT_EQ(column(u"SELECT COUNT(*) FROM t"_s), u"20"_s);
}

TEST_F(DatabaseTest, AnotherProcessHoldingTheLockMakesUsWait) {
  auto db = openPlain();
  // A second writer, as a second copy of the program would be: it takes the
  // write lock, says so, and lets go a little later.
  QProcess holder;
  // isolation_level=None stops Python from opening transactions of its own. BEGIN IMMEDIATE takes
  // the write lock at once, not at the first write. The flush is needed because output to a pipe
  // is buffered, and "locked" would otherwise arrive only at the end.
  holder.start(test::outsideProgram(u"python3"_s), {u"-c"_s, u"import sqlite3, sys, time\n"
                                       "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                       "c.execute('BEGIN IMMEDIATE')\n"
                                       "c.execute('INSERT INTO t VALUES (1)')\n"
                                       "print('locked', flush=True)\n"
                                       "time.sleep(0.5)\n"
                                       "c.execute('COMMIT')\n"_s,
                               dbPath()});
  ASSERT_TRUE(holder.waitForStarted(10'000));
  // Also ends when the script has died, so the next check fails at once and does not wait for a
  // timeout.
  ASSERT_TRUE(test::pumpUntil([&] { return holder.canReadLine() || holder.state() == QProcess::NotRunning; }));
  ASSERT_EQ(holder.readLine().trimmed(), "locked");
  // Meets a lock held for about half a second and must wait for it, not fail as busy. The final
  // order 1,2 confirms that the other process wrote first.
  await(db->execute(u"INSERT INTO t VALUES (2)"_s));
  holder.waitForFinished(10'000);
  EXPECT_EQ(holder.exitCode(), 0);
  EXPECT_EQ(column(u"SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY rowid)"_s), u"1,2"_s);
}

TEST_F(DatabaseTest, TheVersionStepsRunOnceInsideOneTransaction) {
  struct Case {
    int stored;
    QString expectedSteps;
  };
  // Version 0 means a new file and runs onCreate, and 2 runs onUpgrade once with both numbers. At
  // 5 nothing runs. Nor does anything run at 6, yet the file is stamped back to 5, as the last
  // check of each round shows.
  const QList<Case> cases{{0, u"create"_s}, {2, u"upgrade 2→5"_s}, {5, u""_s}, {6, u""_s}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    QFile::remove(dbPath());
    makeFile(u"PRAGMA user_version = %1;"_s.arg(c.stored));
    // Static, so the callbacks can reach it without capturing anything; it therefore outlives a
    // round and has to be cleared.
    static QStringList steps;
    steps.clear();
    Database::Options options;
    options.version = 5;
    options.onCreate = [](SqlRunner &) {
      steps.append(u"create"_s);
      return nothing();
    };
    options.onUpgrade = [](SqlRunner &, int from, int to) {
      steps.append(u"upgrade %1→%2"_s.arg(from).arg(to));
      return nothing();
    };
    auto db = await(Database::open(dbPath(), options));
    await(db->close());
    EXPECT_EQ(steps.join(u","_s), c.expectedSteps);
    EXPECT_EQ(column(u"PRAGMA user_version"_s), u"5"_s);
  }
}

}  // namespace
}  // namespace q7
