/*
 * Keeps conversations as rows of one SQLite table, with every value bound to a placeholder. Reads
 * fetch whole rows and pass them through conversationFromRow, which drops a malformed one so that
 * it cannot fail an entire list. createSchema has to have run on the database before the other
 * methods are used.
 */
#include "services/storage/sqlite_conversation_store.h"

#include "core/util/debug_log.h"
#include "services/storage/row_reader.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

std::optional<Conversation> conversationFromRow(const Json &row) {
  try {
    const QString id = textColumn(row, "id").value_or(QString());
    // A row without an id is dropped with no log line; a missing title or time merely becomes ""
    // or 0.
    if (id.isEmpty()) return std::nullopt;
    return Conversation{id, textColumn(row, "title").value_or(QString()), integerColumn(row, "created_at").value_or(0),
                        integerColumn(row, "updated_at").value_or(0)};
  } catch (const RowFormatError &error) {
    debugLine(u"[chat]", u"会话行的列类型不对，已跳过："_s + error.message() + u"："_s + jsonText(row));
    return std::nullopt;
  }
}

}  // namespace

QCoro::Task<> SqliteConversationStore::createSchema(SqlRunner &db) {
  auto table = db.execute(
      u"CREATE TABLE IF NOT EXISTS conversations (id TEXT PRIMARY KEY, title TEXT, created_at INTEGER, "
      "updated_at INTEGER)"_s);
  co_await table;
  // Has the same order as list(), so SQLite can walk the index instead of sorting. The id settles
  // ties between equal times.
  auto index = db.execute(
      u"CREATE INDEX IF NOT EXISTS idx_conversations_recent ON conversations (updated_at DESC, id DESC)"_s);
  co_await index;
}

QCoro::Task<QList<Conversation>> SqliteConversationStore::list() {
  auto reading = db_->query(u"SELECT * FROM conversations ORDER BY updated_at DESC, id DESC"_s);
  const QList<Json> rows = co_await reading;
  QList<Conversation> conversations;
  for (const Json &row : rows)
    if (std::optional<Conversation> conversation = conversationFromRow(row)) conversations.append(*conversation);
  co_return conversations;
}

QCoro::Task<std::optional<Conversation>> SqliteConversationStore::get(QString id) {
  auto reading = db_->query(u"SELECT * FROM conversations WHERE id = ?"_s, {id});
  const QList<Json> rows = co_await reading;
  // A row that cannot be decoded looks the same to the caller as no row.
  std::optional<Conversation> found = rows.isEmpty() ? std::nullopt : conversationFromRow(rows.first());
  co_return found;
}

QCoro::Task<> SqliteConversationStore::upsert(Conversation conversation) {
  // On a conflict created_at keeps its first value: a row created at 100 and upserted with both
  // times at 200 ends with 100 and 200.
  auto writing = db_->execute(
      u"INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?) ON CONFLICT(id) DO UPDATE "
      "SET title = excluded.title, updated_at = excluded.updated_at"_s,
      {conversation.id, conversation.title, conversation.createdAt, conversation.updatedAt});
  co_await writing;
}

QCoro::Task<> SqliteConversationStore::rename(QString id, QString title) {
  // Leaves updated_at alone, so a renamed conversation keeps its place in the list; an unknown id
  // changes nothing.
  auto writing = db_->execute(u"UPDATE conversations SET title = ? WHERE id = ?"_s, {title, id});
  co_await writing;
}

QCoro::Task<> SqliteConversationStore::remove(QString id) {
  auto deleting = db_->execute(u"DELETE FROM conversations WHERE id = ?"_s, {id});
  co_await deleting;
}

}  // namespace q7
