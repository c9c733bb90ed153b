#include "services/storage/sqlite_memory_store.h"

namespace q7 {

using namespace Qt::StringLiterals;

QCoro::Task<> SqliteMemoryStore::createSchema(SqlRunner &db) {
  auto table = db.execute(
      u"CREATE TABLE memories (id TEXT PRIMARY KEY, kind TEXT, content TEXT, subject TEXT, tags TEXT, "
      "importance INTEGER, created_at INTEGER, updated_at INTEGER, last_used_at INTEGER, use_count INTEGER)"_s);
  co_await table;
}

}  // namespace q7
