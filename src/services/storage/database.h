#pragma once
// The asynchronous SQL layer: one worker thread owns the SQLite connection
// and runs jobs one at a time, in the order the event loop issued them;
// callers await the results on the event loop.
//
// Rows come back as JSON objects keyed by column name, so "missing" and "not
// a text" are plain checks for the readers: INTEGER is an integer, REAL a
// real number, TEXT a string (invalid UTF-8 replaced), BLOB a JSON binary
// value, NULL null.
//
// The SQL layer (`services/storage/database.h`): `Database::open(path,
// options)` gives a `std::shared_ptr<Database>` (a folder or file that takes no
// writes fails it as "数据库打不开：数据文件夹是只读的，写不进去（…）", not with SQLite's English);
// one worker thread owns the `sqlite3` connection and runs jobs one at a time
// in the order the event loop issued them; results are awaited on the event
// loop. Three calls run statements (`SqlRunner`): `query(sql, args)` gives the
// rows, `execute` gives the changes and last row id, `batch(statements)` runs a
// list as one job and one transaction (a savepoint inside a caller's
// transaction). Values are always bound ("?" with `SqlValue`: NULL, integer,
// real, text, blob); the only SQL made from text are the message insert's fixed
// column list, `addColumnIfMissing`'s ALTER (plain words only) and the version
// pragma. Rows are `Json` objects keyed by column: INTEGER, REAL, TEXT (invalid
// UTF-8 replaced), BLOB (a JSON binary value) and NULL, so a reader tells
// "missing" from "not a text" at a glance (`services/storage/row_reader.h`).
//
// `transaction(body)` hands the body a runner whose statements are the only
// ones that run until it ends; every other job waits in its order and runs
// after the commit or rollback. `close()` is a job: earlier jobs still run,
// later calls throw `DatabaseException`. The connection waits up to 10 s for
// another process's lock, and runs in WAL mode with `synchronous = NORMAL` (an
// append costs a fraction of a rollback-journal commit; see
// `benchmarks/services/storage`). `Options::onStatement` sees each statement as
// it starts, on the worker thread.
//
// Invariants: one worker thread owns the connection and runs jobs in the order
// the event loop issued them; values are always bound, never spliced into SQL;
// a transaction's statements are the only ones that run until it ends; a
// failure reaches the caller as a Chinese sentence with SQLite's text in
// brackets.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "core/util/errors.h"
#include "core/util/json.h"
#include "services/storage/sql_value.h"

namespace q7 {

// A failed statement, open or migration, with SQLite's own message.
class DatabaseException : public Q7Error {
 public:
  DatabaseException(QString message, int code = 0) : Q7Error(std::move(message)), code_(code) {}
  QString typeName() const override { return QStringLiteral("DatabaseException"); }
  // SQLite's extended result code; 0 for failures of the layer itself.
  int code() const { return code_; }

 private:
  int code_;
};

// What the user reads for a failure SQLite reports: the cause it names in
// our words (a full disk, a read-only file, no permission, a damaged file),
// SQLite's own text in brackets. `systemError` is the errno SQLite saw, 0
// when none.
QString databaseFailureText(int code, int systemError, const QString &sqliteText);

// Where statements run: the database itself, or one transaction of it.
class SqlRunner {
 public:
  virtual ~SqlRunner() = default;

  // One statement; its rows.
  virtual QCoro::Task<QList<Json>> query(QString sql, SqlArgs args = {}) = 0;
  // One statement; what it changed.
  virtual QCoro::Task<SqlChange> execute(QString sql, SqlArgs args = {}) = 0;
  // The statements in order as one job and one transaction: all of them
  // take effect or none does.
  virtual QCoro::Task<> batch(QList<SqlStatement> statements) = 0;
};

// "PRAGMA user_version".
QCoro::Task<int> readUserVersion(SqlRunner &runner);
QCoro::Task<> writeUserVersion(SqlRunner &runner, int version);

namespace detail {
struct DbCore;
}

struct DatabaseOptions {
  using CreateStep = std::function<QCoro::Task<>(SqlRunner &)>;
  using UpgradeStep = std::function<QCoro::Task<>(SqlRunner &, int oldVersion, int newVersion)>;

  // The schema version the file must have; 0 leaves the version alone.
  int version = 0;
  CreateStep onCreate;    // for a file at version 0
  UpgradeStep onUpgrade;  // for a file between 1 and version - 1
  // How long a statement waits for another process's lock before it fails.
  int busyTimeoutMs = 10'000;
  // Each statement's SQL as it starts; called on the worker thread.
  std::function<void(const QString &sql)> onStatement;
};

class Database final : public SqlRunner {
 public:
  using Options = DatabaseOptions;

  enum class TransactionKind { immediate, exclusive };

  // Opens the file read-write, creating it when missing, and brings it to
  // options.version: inside one exclusive transaction the version is read
  // again and onCreate or onUpgrade runs, then the version is written. A file
  // of a higher version gets no step and is stamped with options.version. A
  // failure rolls everything back, closes the connection and is rethrown.
  static QCoro::Task<std::shared_ptr<Database>> open(QString path, Options options = {});

  ~Database() override;
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  QCoro::Task<QList<Json>> query(QString sql, SqlArgs args = {}) override;
  QCoro::Task<SqlChange> execute(QString sql, SqlArgs args = {}) override;
  QCoro::Task<> batch(QList<SqlStatement> statements) override;

  // Runs body inside one transaction that may await between its statements.
  // Until it ends, only the statements body issues through its runner run;
  // every other job waits, in its order, and runs after the commit (body
  // returned) or the rollback (body threw; the error is rethrown). A body
  // that never finishes holds the database for good.
  QCoro::Task<> transaction(std::function<QCoro::Task<>(SqlRunner &)> body,
                            TransactionKind kind = TransactionKind::immediate);

  // A job like any other: what was issued before still runs; what is issued
  // after fails with a DatabaseException. Closing twice is harmless.
  QCoro::Task<> close();
  bool isClosed() const;

  const QString &path() const { return path_; }

 private:
  Database(std::shared_ptr<detail::DbCore> core, QString path);
  std::shared_ptr<detail::DbCore> core_;
  QString path_;
};

}  // namespace q7
