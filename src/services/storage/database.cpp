/*
 * Runs SQLite on one worker thread per database and lets coroutines on the event loop await the
 * results. A call becomes a job that passes DbCore's transaction hold, waits in the worker's
 * queue, runs against the Connection, and sends its value or exception back through a one-shot to
 * the application's thread. While a transaction is active, calls from outside it are held back and
 * started in order when it ends. Opening also migrates the schema when the stored version differs,
 * and closing is itself a queued job, so work issued earlier finishes first.
 */
#include "services/storage/database.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QUtf8StringView>

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include <cerrno>

#include "core/util/async.h"
#include "core/util/errno_clause.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString databaseFailureText(int code, int systemError, const QString &sqliteText) {
  const auto denied = [systemError] { return systemError == EACCES || systemError == EPERM; };
  QString cause;
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, or 3 * 256 +
  // 10, and 778 & 0xff gives 10, which is SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_FULL: cause = u"磁盘满了，数据库写不进去"_s; break;
    case SQLITE_READONLY: cause = u"数据库文件是只读的，写不进去"_s; break;
    case SQLITE_PERM:
    case SQLITE_AUTH: cause = u"没有权限读写数据库文件"_s; break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: cause = u"数据库文件坏了"_s; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: cause = u"数据库正被别的程序占着"_s; break;
    case SQLITE_CANTOPEN:
      // SQLite has one code for every failed open, so the system's error number separates missing
      // rights from other causes.
      cause = denied() ? u"没有权限打开数据库文件"_s : u"数据库文件打不开"_s;
      break;
    case SQLITE_IOERR:
      // SQLite names only the step that failed; the system says why.
      if (systemError == ENOSPC || systemError == EDQUOT) cause = u"磁盘满了，数据库写不进去"_s;
      else if (systemError == EROFS) cause = u"数据库所在的磁盘是只读的"_s;
      else if (denied()) cause = u"没有权限读写数据库文件"_s;
      else cause = u"读写数据库文件时磁盘出错了"_s;
      break;
    default: cause = u"数据库出错了"_s;
  }
  return withSystemText(cause, sqliteText);
}

namespace {

// What a job that gives nothing gives (QCoro tasks cannot carry
// std::monostate).
struct Done {};

DatabaseException closedError() { return DatabaseException(u"数据库已经关闭，不能再读写。"_s); }

// The connection as the worker thread sees it; nothing else touches it.
struct Connection {
  sqlite3 *db = nullptr;
  std::function<void(const QString &)> onStatement;

  // The null pointer left behind is the sign of a closed database that Statement and runBatch test
  // for, and it makes a second call do nothing.
  void close() {
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
};

// Reads the connection's last error, so it has to be called straight after the failing call,
// before another one on the same connection replaces it.
[[noreturn]] void failWith(sqlite3 *db) {
  const int code = sqlite3_extended_errcode(db);
  const int systemError = sqlite3_system_errno(db);
  throw DatabaseException(databaseFailureText(code, systemError, QString::fromUtf8(sqlite3_errmsg(db))), code,
                          systemError);
}

// One prepared statement for one run. The constructor prepares, checks and binds; then step() is
// called until it gives false, and row() is valid only after a step() that gave true.
class Statement {
 public:
  Statement(Connection &connection, const QString &sql, const SqlArgs &args) : db_(connection.db) {
    if (!db_) throw closedError();
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = nullptr;
    sqlite3_stmt *prepared = nullptr;
    const int rc = sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &prepared, &tail);
    owner_.reset(prepared);
    stmt_ = prepared;
    if (rc != SQLITE_OK) failWith(db_);
    // SQLite accepts blank text or a lone comment without an error and hands back no statement.
    if (!stmt_) throw DatabaseException(u"数据库出错：语句是空的。"_s);
    // SQLite compiles just the first statement and points tail at the rest, which would otherwise
    // be dropped silently. "SELECT 1; " passes, while "SELECT 1; SELECT 2" throws at the second S.
    for (const char *end = utf8.constData() + utf8.size(); tail && tail < end; ++tail)
      if (!QChar::isSpace(static_cast<uchar>(*tail)) && *tail != ';')
        throw DatabaseException(u"数据库出错：一次只能执行一条语句。"_s);
    const int wanted = sqlite3_bind_parameter_count(stmt_);
    // SQLite reads an unbound parameter as NULL, so a missing argument would quietly change the
    // meaning of the statement.
    if (wanted != args.size())
      throw DatabaseException(u"数据库出错：语句要 %1 个参数，给了 %2 个。"_s.arg(wanted).arg(args.size()));
    // SQLite numbers parameters from 1: args[0] goes to parameter 1.
    for (int i = 0; i < wanted; ++i) bind(i + 1, args[i]);
  }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // True while there is a row to read.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    failWith(db_);
  }

  // Members are keyed by column name, so of two columns with the same name only the later value
  // remains; a join needs aliases to keep both.
  Json row() const {
    Json row = Json::object();
    const int columns = sqlite3_column_count(stmt_);
    for (int i = 0; i < columns; ++i) {
      const std::string name = sqlite3_column_name(stmt_, i);
      // The type belongs to the value and not to the column, so it is asked anew for each row.
      switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
          row[name] = static_cast<qint64>(sqlite3_column_int64(stmt_, i));
          break;
        case SQLITE_FLOAT:
          row[name] = sqlite3_column_double(stmt_, i);
          break;
        case SQLITE_TEXT: {
          // The text is fetched before its length, because fetching may convert the value and the
          // byte count must be that of the converted text. The length is then used rather than a
          // terminator, so embedded zero bytes survive.
          const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, i));
          const qsizetype length = sqlite3_column_bytes(stmt_, i);
          if (QUtf8StringView(text, length).isValidUtf8())
            row[name] = std::string(text, static_cast<std::size_t>(length));
          else
            row[name] = QString::fromUtf8(text, length).toStdString();  // replaces what is not UTF-8
          break;
        }
        case SQLITE_BLOB: {
          // A zero-length blob comes back as a null pointer with length 0, which makes an empty
          // vector.
          const auto *bytes = static_cast<const std::uint8_t *>(sqlite3_column_blob(stmt_, i));
          const int length = sqlite3_column_bytes(stmt_, i);
          row[name] = Json::binary(std::vector<std::uint8_t>(bytes, bytes + length));
          break;
        }
        default:
          row[name] = nullptr;
      }
    }
    return row;
  }

 private:
  void bind(int index, const SqlValue &value) {
    int rc = SQLITE_OK;
    std::visit(
        [&](const auto &v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            rc = sqlite3_bind_null(stmt_, index);
          } else if constexpr (std::is_same_v<T, qint64>) {
            rc = sqlite3_bind_int64(stmt_, index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            rc = sqlite3_bind_double(stmt_, index, v);
          } else if constexpr (std::is_same_v<T, QString>) {
            const QByteArray utf8 = v.toUtf8();
            // The UTF-8 copy dies at the end of this branch, before the statement runs;
            // SQLITE_TRANSIENT makes SQLite take its own copy.
            rc = sqlite3_bind_text64(stmt_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
          } else {
            // Binding a null data pointer would store SQL NULL; the zero-length form keeps an
            // empty value an empty blob.
            rc = v.isEmpty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                             : sqlite3_bind_blob64(stmt_, index, v.constData(),
                                                   static_cast<sqlite3_uint64>(v.size()), SQLITE_TRANSIENT);
          }
        },
        value.value());
    if (rc != SQLITE_OK) failWith(db_);
  }

  struct Finalize {
    // The result of finalizing is ignored: it repeats the error of the last step, which step() has
    // thrown already.
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
  };
  sqlite3 *db_;
  // Finalized however the constructor ends, a throw included.
  std::unique_ptr<sqlite3_stmt, Finalize> owner_;
  sqlite3_stmt *stmt_ = nullptr;
};

QList<Json> runQuery(Connection &connection, const QString &sql, const SqlArgs &args) {
  // All rows are read into memory before the return, so no statement stays open between jobs.
  Statement statement(connection, sql, args);
  QList<Json> rows;
  while (statement.step()) rows.append(statement.row());
  return rows;
}

SqlChange runExecute(Connection &connection, const QString &sql, const SqlArgs &args) {
  Statement statement(connection, sql, args);
  // Steps to the end so that the statement completes; rows it may give are dropped.
  while (statement.step()) {
  }
  // SQLite updates these numbers only for row changes and inserts: after a CREATE TABLE they still
  // show what an earlier statement left.
  return {sqlite3_changes64(connection.db), sqlite3_last_insert_rowid(connection.db)};
}

void runBatch(Connection &connection, const QList<SqlStatement> &statements) {
  if (!connection.db) throw closedError();
  // Inside a caller's transaction a savepoint keeps the batch whole on its own.
  const bool outer = sqlite3_get_autocommit(connection.db) != 0;
  // Taking the write lock at the start makes a competing writer show here and not halfway through
  // the batch. It stands outside the try because a failed BEGIN leaves nothing to undo.
  runExecute(connection, outer ? u"BEGIN IMMEDIATE"_s : u"SAVEPOINT q7_batch"_s, {});
  try {
    for (const SqlStatement &statement : statements) runExecute(connection, statement.sql, statement.args);
    runExecute(connection, outer ? u"COMMIT"_s : u"RELEASE q7_batch"_s, {});
  } catch (...) {
    try {
      if (outer) {
        // SQLite rolls back by itself on some errors, such as a full disk. Autocommit is then on
        // again and a ROLLBACK would only fail.
        if (!sqlite3_get_autocommit(connection.db)) runExecute(connection, u"ROLLBACK"_s, {});
      } else {
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE takes it away, and
        // the caller's transaction goes on.
        runExecute(connection, u"ROLLBACK TO q7_batch"_s, {});
        runExecute(connection, u"RELEASE q7_batch"_s, {});
      }
    } catch (...) {
      // The first error is the one worth reporting.
    }
    throw;
  }
}

// Called by SQLite on the worker thread as a statement starts, so onStatement must not count on
// the event loop's thread. The text still has its placeholders, not the bound values.
int traceStatement(unsigned, void *context, void *, void *sql) {
  auto *connection = static_cast<Connection *>(context);
  if (connection->onStatement) connection->onStatement(QString::fromUtf8(static_cast<const char *>(sql)));
  return 0;
}

// Why the database cannot be written, in the user's words, when its folder
// (or the file itself) does not take writes: SQLite only says it is
// "unable to open database file" or "attempt to write a readonly database".
std::optional<QString> readOnlyReason(const QString &path) {
  const QFileInfo file(path);
  const QFileInfo folder(file.absolutePath());
  // The folder is tested first because SQLite has to create its journal files beside the database,
  // even where the file itself can be written.
  if (folder.isDir() && !folder.isWritable()) return u"数据文件夹是只读的，写不进去（"_s + folder.filePath() + u"）"_s;
  if (file.exists() && !file.isWritable()) return u"数据库文件是只读的，写不进去（"_s + path + u"）"_s;
  return std::nullopt;
}

void runOpen(Connection &connection, const QString &path, int busyTimeoutMs,
             std::function<void(const QString &)> onStatement) {
  sqlite3 *db = nullptr;
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle that holds the message and the system error; both
    // are read before the close below frees it.
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    const int systemError = db ? sqlite3_system_errno(db) : 0;
    sqlite3_close_v2(db);
    if (const std::optional<QString> readOnly = readOnlyReason(path))
      throw DatabaseException(u"数据库打不开："_s + *readOnly, rc);
    throw DatabaseException(u"数据库打不开（"_s + path + u"）："_s + databaseFailureText(rc, systemError, message), rc);
  }
  connection.db = db;
  connection.onStatement = std::move(onStatement);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyTimeoutMs);
  // SQLite keeps this address for as long as the trace is set, so the Connection must not move
  // while open; it is a member of SqlWorker, which stays in place.
  if (connection.onStatement) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, &connection);
  try {
    // Write-ahead logging: an append costs a fraction of a rollback-journal
    // commit, and readers in other processes never block the writer. NORMAL
    // sync may lose the last commits on power loss, never the file.
    runQuery(connection, u"PRAGMA journal_mode = WAL"_s, {});
    runExecute(connection, u"PRAGMA synchronous = NORMAL"_s, {});
  } catch (const DatabaseException &error) {
    // Closing here leaves the worker with a null connection, so a later job gets the closed error
    // and not a half-configured database.
    connection.close();
    // A database that opens but cannot be written (its file or folder
    // read-only) fails here, at its first write.
    if (const std::optional<QString> readOnly = readOnlyReason(path))
      throw DatabaseException(u"数据库打不开："_s + *readOnly, error.code());
    throw;
  } catch (...) {
    connection.close();
    throw;
  }
}

}  // namespace

namespace detail {

// One thread, one connection, one queue: jobs run in the order posted.
class SqlWorker {
 public:
  using Job = std::function<void(Connection &)>;

  SqlWorker() : thread_([this] { run(); }) {}
  // Blocks until the jobs already posted have run, since the loop ends only on an empty queue.
  ~SqlWorker() {
    {
      // Setting the flag under the lock keeps the worker from missing it between testing its
      // condition and going to sleep.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void post(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) break;  // stopping, and everything posted has run
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs with the mutex released, so post() does not wait for SQL. A job must not throw, as
      // that would end the program; submit catches everything inside its job.
      job(connection_);
    }
    // The connection is closed on the thread that used it; after an explicit close job this does
    // nothing.
    connection_.close();
  }

  Connection connection_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest exists
};

// What a job leaves behind: the value when it succeeded, otherwise the exception it threw.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
using OutcomeShot = OneShot<std::shared_ptr<Outcome<T>>>;

template <typename T>
QCoro::Task<T> awaitOutcome(OutcomeShot<T> shot) {
  std::shared_ptr<Outcome<T>> outcome = co_await shot.wait();
  if (outcome->error) std::rethrow_exception(outcome->error);
  T value = std::move(*outcome->value);
  co_return value;
}

// The unreachable co_return makes this a coroutine, so the error is kept in the task and met at
// the co_await. As a plain function it would throw out of submit itself.
template <typename T>
QCoro::Task<T> failedTask(std::exception_ptr error) {
  std::rethrow_exception(error);
  co_return T{};
}

// Lives on the event loop's thread; the worker only ever sees jobs.
struct DbCore {
  SqlWorker worker;
  // 0 means no transaction, and calls from outside one pass 0 as well; that is why the numbering
  // below starts at 1.
  quint64 activeTransaction = 0;
  quint64 nextTransaction = 1;
  bool closing = false;
  // Issued while another caller's transaction runs: started (true) when it
  // ends, failed (false) when the database goes away first.
  std::deque<std::function<void(bool)>> held;

  ~DbCore() {
    // The list is moved out first, so an action that reaches the queue again cannot disturb the
    // loop.
    auto waiting = std::move(held);
    for (auto &action : waiting) action(false);
  }

  // While transaction 3 runs, a call with 3 goes straight through and one with 0 is held. With no
  // transaction active, the action starts at once.
  void dispatch(quint64 transaction, std::function<void(bool)> action) {
    if (activeTransaction != 0 && transaction != activeTransaction)
      held.push_back(std::move(action));
    else
      action(true);
  }

  void endTransaction() {
    activeTransaction = 0;
    // A held action may itself start a transaction, which stops the loop. With a query, a
    // transaction and another query held, the first query is posted, the transaction becomes
    // active, and the last query waits for its end.
    while (activeTransaction == 0 && !held.empty()) {
      auto action = std::move(held.front());
      held.pop_front();
      action(true);
    }
  }

  // Wraps the work in a job that catches any exception, sends it through dispatch and returns a
  // task that waits for the outcome. Refusals also come back as failed tasks, so callers handle
  // errors in one place, at the await.
  template <typename T>
  QCoro::Task<T> submit(quint64 transaction, std::function<T(Connection &)> work, bool evenWhenClosing = false) {
    // Closing turns away new outside calls, but a transaction already running may still finish
    // under its own number, and the closing job itself gets through by the flag.
    if (closing && transaction == 0 && !evenWhenClosing) return failedTask<T>(std::make_exception_ptr(closedError()));
    // Catches a runner kept beyond its transaction: its number no longer matches the active one.
    if (transaction != 0 && transaction != activeTransaction)
      return failedTask<T>(std::make_exception_ptr(StateError(u"这个事务已经结束了。"_s)));
    OutcomeShot<T> shot;
    auto job = [work = std::move(work), shot](Connection &connection) {
      auto outcome = std::make_shared<Outcome<T>>();
      try {
        outcome->value = work(connection);
      } catch (...) {
        outcome->error = std::current_exception();
      }
      // The queued call sets the shot on the application's thread, so the waiting coroutine
      // resumes there and never on the worker.
      if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [shot, outcome]() mutable { shot.set(outcome); }, Qt::QueuedConnection);
    };
    // The raw pointer is enough because a held action is stored in this object and is called at
    // the latest by its destructor.
    dispatch(transaction, [this, job = std::move(job), shot](bool run) mutable {
      if (run) {
        worker.post(std::move(job));
      } else {
        auto outcome = std::make_shared<Outcome<T>>();
        outcome->error = std::make_exception_ptr(closedError());
        shot.set(outcome);
      }
    });
    return awaitOutcome<T>(shot);
  }

  QCoro::Task<QList<Json>> query(quint64 transaction, QString sql, SqlArgs args) {
    return submit<QList<Json>>(transaction, [sql = std::move(sql), args = std::move(args)](Connection &connection) {
      return runQuery(connection, sql, args);
    });
  }
  QCoro::Task<SqlChange> execute(quint64 transaction, QString sql, SqlArgs args) {
    return submit<SqlChange>(transaction, [sql = std::move(sql), args = std::move(args)](Connection &connection) {
      return runExecute(connection, sql, args);
    });
  }
  QCoro::Task<Done> batch(quint64 transaction, QList<SqlStatement> statements) {
    return submit<Done>(transaction, [statements = std::move(statements)](Connection &connection) {
      runBatch(connection, statements);
      return Done{};
    });
  }
};

}  // namespace detail

namespace {

// Drops the placeholder result. The task is taken by value, so this coroutine keeps it alive until
// it is done.
QCoro::Task<> discard(QCoro::Task<Done> task) { co_await task; }

QCoro::Task<> alreadyClosed() { co_return; }

// The runner a transaction's body gets: its jobs pass the hold, and only
// while the transaction lasts.
class TransactionRunner final : public SqlRunner {
 public:
  // The core is only borrowed: runTransaction holds the shared pointer for as long as the runner
  // exists.
  TransactionRunner(detail::DbCore &core, quint64 id) : core_(core), id_(id) {}

  QCoro::Task<QList<Json>> query(QString sql, SqlArgs args = {}) override {
    return core_.query(id_, std::move(sql), std::move(args));
  }
  QCoro::Task<SqlChange> execute(QString sql, SqlArgs args = {}) override {
    return core_.execute(id_, std::move(sql), std::move(args));
  }
  QCoro::Task<> batch(QList<SqlStatement> statements) override {
    return discard(core_.batch(id_, std::move(statements)));
  }

 private:
  detail::DbCore &core_;
  quint64 id_;
};

// Waits for its turn, runs BEGIN, the body and COMMIT under one number, and rolls back on an
// error. The core comes in as a shared pointer by value, so it outlives a Database object dropped
// during the wait.
QCoro::Task<> runTransaction(std::shared_ptr<detail::DbCore> core, std::function<QCoro::Task<>(SqlRunner &)> body,
                             Database::TransactionKind kind) {
  if (core->closing) throw closedError();
  const quint64 id = core->nextTransaction++;
  OneShot<bool> turn;
  detail::DbCore *raw = core.get();
  // The number becomes active inside the action, in the same step that grants the turn. Set after
  // the await, it would leave a gap in which another caller's statement could slip in.
  core->dispatch(0, [raw, id, turn](bool run) mutable {
    if (run) raw->activeTransaction = id;
    turn.set(run);
  });
  const bool granted = co_await turn.wait();
  if (!granted) throw closedError();

  TransactionRunner runner(*core, id);
  std::exception_ptr error;
  bool begun = false;
  try {
    auto begin = runner.execute(kind == Database::TransactionKind::exclusive ? u"BEGIN EXCLUSIVE"_s
                                                                             : u"BEGIN IMMEDIATE"_s);
    co_await begin;
    // begun is true just while there is something to undo: a failed BEGIN leaves it false, and a
    // finished COMMIT clears it again.
    begun = true;
    auto work = body(runner);
    co_await work;
    auto commit = runner.execute(u"COMMIT"_s);
    co_await commit;
    begun = false;
  } catch (...) {
    error = std::current_exception();
  }
  // C++ allows no co_await inside a catch block, so the error is stored above and the rollback is
  // awaited here.
  if (begun) {
    try {
      auto rollback = runner.execute(u"ROLLBACK"_s);
      co_await rollback;
    } catch (...) {
      // A failed commit may have ended the transaction already.
    }
  }
  // Reached on success and on failure alike; without it the held calls would wait forever. It
  // follows the rollback, because afterwards the runner's number is refused.
  core->endTransaction();
  if (error) std::rethrow_exception(error);
}

QCoro::Task<> migrate(SqlRunner &runner, Database::Options options) {
  // The version is read again inside the transaction, since another process may have migrated the
  // file in the meantime. With version 3 wanted, a stored 0 calls onCreate, 1 calls onUpgrade from
  // 1 to 3, and 3 or 5 calls neither.
  auto reading = readUserVersion(runner);
  const int stored = co_await reading;
  if (stored == 0) {
    if (options.onCreate) {
      auto create = options.onCreate(runner);
      co_await create;
    }
  } else if (stored < options.version) {
    if (options.onUpgrade) {
      auto upgrade = options.onUpgrade(runner, stored, options.version);
      co_await upgrade;
    }
  }
  // The number is written in the same transaction as the schema change, so a failed step leaves
  // the old version and the next open tries again.
  auto stamping = writeUserVersion(runner, options.version);
  co_await stamping;
}

}  // namespace

QCoro::Task<int> readUserVersion(SqlRunner &runner) {
  auto reading = runner.query(u"PRAGMA user_version"_s);
  const QList<Json> rows = co_await reading;
  // A database that was never stamped answers 0, which migrate takes as new.
  if (rows.isEmpty()) co_return 0;
  const Json &value = rows.first()["user_version"];
  co_return value.is_number_integer() ? value.get<int>() : 0;
}

QCoro::Task<> writeUserVersion(SqlRunner &runner, int version) {
  // PRAGMA takes no bound values; the text is made from an integer only.
  auto stamping = runner.execute(u"PRAGMA user_version = %1"_s.arg(version));
  co_await stamping;
}

Database::Database(std::shared_ptr<detail::DbCore> core, QString path) : core_(std::move(core)), path_(std::move(path)) {}

Database::~Database() = default;

QCoro::Task<std::shared_ptr<Database>> Database::open(QString path, Options options) {
  auto core = std::make_shared<detail::DbCore>();
  auto opened = core->submit<Done>(
      0, [path, busy = options.busyTimeoutMs, onStatement = options.onStatement](Connection &connection) {
        runOpen(connection, path, busy, onStatement);
        return Done{};
      });
  // An open that fails throws here, before a Database exists; letting go of the core then ends the
  // worker thread.
  co_await opened;
  std::shared_ptr<Database> db(new Database(core, path));
  // A version of 0 or less switches schema versioning off, and the callbacks are not run.
  if (options.version <= 0) co_return db;

  std::exception_ptr error;
  try {
    auto reading = readUserVersion(*db);
    const int stored = co_await reading;
    // This first look takes no exclusive lock, so an open with a current schema does not get in
    // the way of other users of the file.
    if (stored != options.version) {
      auto migration = db->transaction([options](SqlRunner &runner) { return migrate(runner, options); },
                                       TransactionKind::exclusive);
      co_await migration;
    }
  } catch (...) {
    error = std::current_exception();
  }
  // The connection is closed before the caller sees the error, so a failed migration does not keep
  // the file open.
  if (error) {
    auto closing = db->close();
    co_await closing;
    std::rethrow_exception(error);
  }
  co_return db;
}

QCoro::Task<QList<Json>> Database::query(QString sql, SqlArgs args) {
  return core_->query(0, std::move(sql), std::move(args));
}

QCoro::Task<SqlChange> Database::execute(QString sql, SqlArgs args) {
  return core_->execute(0, std::move(sql), std::move(args));
}

QCoro::Task<> Database::batch(QList<SqlStatement> statements) { return discard(core_->batch(0, std::move(statements))); }

// The body must use the runner it is given. A call on the Database itself is held until the
// transaction ends, so a body that awaits one would wait for itself.
QCoro::Task<> Database::transaction(std::function<QCoro::Task<>(SqlRunner &)> body, TransactionKind kind) {
  return runTransaction(core_, std::move(body), kind);
}

QCoro::Task<> Database::close() {
  if (core_->closing) return alreadyClosed();
  // Set at once, so later outside calls fail while the closing job may still be held behind a
  // running transaction. A second close() returns immediately and does not wait for the first.
  core_->closing = true;
  return discard(core_->submit<Done>(
      0,
      [](Connection &connection) {
        connection.close();
        return Done{};
      },
      true));
}

// True from the moment close() is called, possibly before the connection has really been closed.
bool Database::isClosed() const { return core_->closing; }

}  // namespace q7
