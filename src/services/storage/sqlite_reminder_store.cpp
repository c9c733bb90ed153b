#include "services/storage/sqlite_reminder_store.h"

namespace q7 {

using namespace Qt::StringLiterals;

QCoro::Task<> SqliteReminderStore::createSchema(SqlRunner &db) {
  auto table = db.execute(
      u"CREATE TABLE IF NOT EXISTS reminders (id TEXT PRIMARY KEY, fire_at INTEGER, message TEXT, source_text TEXT, "
      "kind TEXT, state TEXT, created_at INTEGER, fired_at INTEGER, message_id TEXT)"_s);
  co_await table;
  auto index =
      db.execute(u"CREATE INDEX IF NOT EXISTS idx_reminders_pending ON reminders (state, fire_at ASC, id ASC)"_s);
  co_await index;
}

}  // namespace q7
