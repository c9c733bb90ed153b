#include "services/storage/db_schema.h"

#include <QDir>
#include <QFileInfo>

#include "core/models/conversation.h"
#include "core/util/clock.h"
#include "core/util/errors.h"
#include "services/storage/sqlite_conversation_store.h"
#include "services/storage/sqlite_memory_store.h"
#include "services/storage/sqlite_message_store.h"
#include "services/storage/sqlite_reminder_store.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

bool isPlainWord(const QString &text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_') return false;
  return true;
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

}  // namespace q7
