#include "services/storage/db_schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/models/conversation.h"
#include "core/util/clock.h"
#include "core/util/errors.h"
#include "services/storage/sqlite_conversation_store.h"
#include "services/storage/sqlite_memory_store.h"
#include "services/storage/sqlite_message_store.h"
#include "services/storage/sqlite_reminder_store.h"
#include "services/storage/private_data.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

bool isPlainWord(const QString &text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_') return false;
  return true;
}

bool isDamageCode(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// What SQLite finds wrong with the file, or nothing for a sound one: the
// check's error, or the rows it reports (the pages can be sound and a
// record in them not). Read on a connection of its own before the file is
// switched to write-ahead logging, so a damaged file is not written to. Any
// other failure is left for the real open to report.
std::optional<QString> checkFile(const QString &path) {
  sqlite3 *db = nullptr;
  std::optional<QString> damage;
  const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (opened == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10'000);
    // The last connection to close would fold a left-behind log into the
    // file and delete it: the file may be about to be set aside as it is.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
    QStringList found;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW)
        found.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
    }
    if (isDamageCode(sqlite3_extended_errcode(db))) damage = QString::fromUtf8(sqlite3_errmsg(db));
    else if (rc == SQLITE_DONE && found != QStringList{u"ok"_s}) damage = found.mid(0, 3).join(u"；"_s);
    sqlite3_finalize(statement);
  } else if (db && isDamageCode(sqlite3_extended_errcode(db))) {
    damage = QString::fromUtf8(sqlite3_errmsg(db));
  }
  sqlite3_close_v2(db);
  return damage;
}

// Made durable before the file is written to: a marker lost in a power cut
// would leave that cut's damage unchecked.
void placeMarker(const QString &marker) {
  const int fd = ::open(QFile::encodeName(marker).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
  const int folder = ::open(QFile::encodeName(QFileInfo(marker).absolutePath()).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::fsync(folder);
  ::close(folder);
}

bool isDamage(const DatabaseException &error) { return isDamageCode(error.code()); }

// A new file is made for its owner alone: SQLite gives its journals the
// database file's mode.
void createPrivately(const QString &path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  tightenPrivateFile(path);
}

// Puts back what a failed set-aside had already moved.
void moveBack(const QList<std::pair<QString, QString>> &moved) {
  for (const auto &[from, to] : moved) QFile::rename(to, from);
}

// Renames the file and its journals to a dated name that is still free;
// the new name, or why it could not be moved. The write-ahead log and the
// rollback journal hold committed or half-undone work of the file kept: one
// that cannot go with it fails the whole move, which is undone.
QString setAside(const QString &path, std::optional<QString> &failure) {
  const QString stem = path + u".damaged-"_s + Clock::instance().nowLocal().toString(u"yyyyMMdd-HHmmss"_s);
  QString target = stem;
  for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + u"-wal"_s); ++n)
    target = stem + u'-' + QString::number(n);
  QList<std::pair<QString, QString>> moved;
  for (const QString &suffix : {QString(), u"-wal"_s, u"-journal"_s}) {
    QFile file(path + suffix);
    if (!suffix.isEmpty() && !file.exists()) continue;
    if (!file.rename(target + suffix)) {
      failure = file.errorString();
      moveBack(moved);
      return target;
    }
    moved.append({path + suffix, target + suffix});
  }
  // The shared-memory index is rebuilt from the log whenever it is opened;
  // one left behind would describe the wrong log to the new file.
  QFile index(path + u"-shm"_s);
  if (index.exists() && !index.rename(target + u"-shm"_s)) index.remove();
  return target;
}

}  // namespace

QCoro::Task<> DbSchema::createAll(SqlRunner &db) {
  auto memories = SqliteMemoryStore::createSchema(db);
  co_await memories;
  auto messages = SqliteMessageStore::createSchema(db);
  co_await messages;
  auto reminders = SqliteReminderStore::createSchema(db);
  co_await reminders;
  auto conversations = SqliteConversationStore::createSchema(db);
  co_await conversations;
}

QCoro::Task<> DbSchema::upgrade(SqlRunner &db, int oldVersion, int) {
  if (oldVersion < 2) {
    auto reminders = SqliteReminderStore::createSchema(db);
    co_await reminders;
    auto origin = addColumnIfMissing(db, u"origin"_s, u"TEXT"_s);
    co_await origin;
  }
  if (oldVersion < 3) {
    auto seq = addColumnIfMissing(db, u"seq"_s, u"INTEGER"_s);
    co_await seq;
    // Old rows keep their insertion order.
    auto numbered = db.execute(u"UPDATE messages SET seq = rowid WHERE seq IS NULL"_s);
    co_await numbered;
    // An older build indexed created_at under this name.
    auto dropped = db.execute(u"DROP INDEX IF EXISTS idx_messages_recent"_s);
    co_await dropped;
    auto messages = SqliteMessageStore::createSchema(db);
    co_await messages;
  }
  if (oldVersion < 4) {
    auto attachments = addColumnIfMissing(db, u"attachments"_s, u"TEXT"_s);
    co_await attachments;
  }
  if (oldVersion < 5) {
    auto conversations = SqliteConversationStore::createSchema(db);
    co_await conversations;
    auto column = addColumnIfMissing(db, u"conversation_id"_s, u"TEXT"_s);
    co_await column;
    auto legacy = db.execute(u"UPDATE messages SET conversation_id = ? WHERE conversation_id IS NULL"_s,
                             {Conversation::kLegacyId});
    co_await legacy;
    auto counting = db.query(u"SELECT COUNT(*) AS n FROM messages"_s);
    const QList<Json> counted = co_await counting;
    const qint64 count = counted.isEmpty() ? 0 : counted.first().value("n", qint64{0});
    if (count > 0) {
      const qint64 now = Clock::instance().nowMillis();
      auto inserted = db.execute(
          u"INSERT OR IGNORE INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)"_s,
          {Conversation::kLegacyId, u"以前的对话"_s, now, now});
      co_await inserted;
    }
    // Now that conversation_id exists this adds idx_messages_conv.
    auto messages = SqliteMessageStore::createSchema(db);
    co_await messages;
  }
  if (oldVersion < 6) {
    auto cut = addColumnIfMissing(db, u"cut"_s, u"INTEGER"_s);
    co_await cut;
  }
}

QCoro::Task<bool> DbSchema::hasColumn(SqlRunner &db, QString column) {
  auto reading = db.query(u"PRAGMA table_info(messages)"_s);
  const QList<Json> rows = co_await reading;
  const std::string wanted = column.toStdString();
  for (const Json &row : rows)
    if (auto it = row.find("name"); it != row.end() && it->is_string() && it->get<std::string>() == wanted)
      co_return true;
  co_return false;
}

QCoro::Task<> DbSchema::addColumnIfMissing(SqlRunner &db, QString column, QString type) {
  if (!isPlainWord(column) || !isPlainWord(type))
    throw ArgumentError(u"列名或类型只能由字母、数字和下划线组成："_s + column + u" "_s + type);
  auto probing = hasColumn(db, column);
  const bool present = co_await probing;
  if (present) co_return;
  auto altering = db.execute(u"ALTER TABLE messages ADD COLUMN "_s + column + u" "_s + type);
  co_await altering;
}

QCoro::Task<std::shared_ptr<Database>> DbSchema::open(QString path, Database::Options options) {
  if (path != u":memory:") {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) throw DatabaseException(u"数据库所在的文件夹建不起来："_s + folder);
  }
  options.version = kVersion;
  options.onCreate = [](SqlRunner &db) { return createAll(db); };
  options.onUpgrade = [](SqlRunner &db, int oldVersion, int newVersion) { return upgrade(db, oldVersion, newVersion); };
  auto opening = Database::open(path, std::move(options));
  std::shared_ptr<Database> db = co_await opening;
  co_return db;
}

QCoro::Task<DbSchema::Checked> DbSchema::openChecked(QString path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!makePrivateFolder(folder)) throw DatabaseException(u"数据库所在的文件夹建不起来："_s + folder);
  // A whole-file check reads every page, seconds for a large file on a
  // cold disk: only a file whose last run ended midway gets one. Damage
  // that shows only later still fails the open below.
  QFuture<std::optional<QString>> checking = QtConcurrent::run([path]() -> std::optional<QString> {
    const QString marker = runningMarker(path);
    const bool endedMidway = QFileInfo::exists(marker);
    createPrivately(path);
    placeMarker(marker);
    if (!endedMidway) return std::nullopt;
    return checkFile(path);
  });
  std::optional<QString> damage = co_await checking;
  if (!damage) {
    try {
      QCoro::Task<std::shared_ptr<Database>> opening = open(path);
      std::shared_ptr<Database> db = co_await opening;
      co_return Checked{db, std::nullopt, QString()};
    } catch (const DatabaseException &error) {
      if (!isDamage(error)) throw;
      damage = error.message();
    }
  }

  std::optional<QString> notMoved;
  const QString aside = setAside(path, notMoved);
  if (notMoved)
    throw DatabaseException(u"数据库 "_s + path + u" 坏了（"_s + *damage + u"），也没法挪到一边保留（"_s + *notMoved +
                            u"），为了不丢数据，先不启动。"_s);
  createPrivately(path);
  QCoro::Task<std::shared_ptr<Database>> reopening = open(path);
  std::shared_ptr<Database> fresh = co_await reopening;
  co_return Checked{fresh, aside, *damage};
}

QString DbSchema::runningMarker(const QString &path) { return path + u".in-use"_s; }

void DbSchema::closedCleanly(const QString &path) { QFile::remove(runningMarker(path)); }

}  // namespace q7
