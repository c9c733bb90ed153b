/*
 * Keeps memory entries as rows of one SQLite table, with the tag list packed into a text column as
 * JSON. Saving encodes an entry and replaces the whole row of the same id; reading decodes row by
 * row and drops those that fail. The table has to exist before the other calls are made.
 */
#include "services/storage/sqlite_memory_store.h"

#include "core/util/debug_log.h"
#include "core/util/errors.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// The row with its tags column decoded; throws for a row that cannot be one.
MemoryEntry entryFromRow(Json row) {
  // A missing, non-text or empty tags column gives an empty list. Text that is not a JSON array
  // throws, and all() then drops just that row; non-string elements inside a valid array are left
  // out quietly.
  Json tags = Json::array();
  auto it = row.find("tags");
  if (it != row.end() && it->is_string() && !it->get_ref<const std::string &>().empty()) {
    const std::optional<Json> decoded = parseJson(QByteArrayView(it->get_ref<const std::string &>()));
    if (!decoded || !decoded->is_array()) throw ArgumentError(u"tags 列不是 JSON 列表"_s);
    for (const Json &tag : *decoded)
      if (tag.is_string()) tags.push_back(tag);
  }
  // The row is this function's own copy, so the text can be swapped for the decoded array that
  // fromJson receives.
  row["tags"] = std::move(tags);
  return MemoryEntry::fromJson(row);
}

}  // namespace

QCoro::Task<> SqliteMemoryStore::createSchema(SqlRunner &db) {
  // Without IF NOT EXISTS this fails on a database that already has the table, so run it once per
  // database.
  auto table = db.execute(
      u"CREATE TABLE memories (id TEXT PRIMARY KEY, kind TEXT, content TEXT, subject TEXT, tags TEXT, "
      "importance INTEGER, created_at INTEGER, updated_at INTEGER, last_used_at INTEGER, use_count INTEGER)"_s);
  co_await table;
}

QCoro::Task<QList<MemoryEntry>> SqliteMemoryStore::all() {
  auto reading = db_->query(u"SELECT * FROM memories"_s);
  const QList<Json> rows = co_await reading;
  QList<MemoryEntry> entries;
  entries.reserve(rows.size());
  for (const Json &row : rows) {
    try {
      entries.append(entryFromRow(row));
    } catch (...) {
      debugLine(u"[记忆]", u"记忆行解析失败，已跳过："_s + describeException(std::current_exception()));
    }
  }
  co_return entries;
}

QCoro::Task<int> SqliteMemoryStore::count() {
  auto counting = db_->query(u"SELECT COUNT(*) AS n FROM memories"_s);
  const QList<Json> rows = co_await counting;
  co_return rows.isEmpty() ? 0 : rows.first().value("n", 0);
}

QCoro::Task<> SqliteMemoryStore::close() {
  auto closing = db_->close();
  co_await closing;
}

QCoro::Task<> SqliteMemoryStore::saveEntry(MemoryEntry entry) {
  const Json json = entry.toJson();
  // Value order must follow the column list. Tags are bound as JSON text, the form entryFromRow
  // decodes.
  auto saving = db_->execute(
      u"INSERT OR REPLACE INTO memories (id, kind, content, subject, tags, importance, created_at, updated_at, "
      "last_used_at, use_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
      {entry.id, memoryKindName(entry.kind), entry.content, entry.subject, jsonText(json["tags"]), entry.importance,
       entry.createdAt, entry.updatedAt, entry.lastUsedAt, entry.useCount});
  co_await saving;
}

QCoro::Task<> SqliteMemoryStore::removeEntry(QString id) {
  // Checked before any SQL is issued, so a protected id raises and its row stays.
  if (isProtectedMemoryId(id)) throw ProtectedMemoryException(id);
  auto removing = db_->execute(u"DELETE FROM memories WHERE id = ?"_s, {id});
  co_await removing;
}

}  // namespace q7
