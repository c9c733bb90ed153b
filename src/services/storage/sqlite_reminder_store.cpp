/*
 * Keeps reminders in one SQLite table and reads them back by state, soonest due first for pending
 * ones and latest fired first for fired ones. Both listings share select, which binds the state
 * and limit and turns rows into reminders, leaving out those that cannot be read. The table has to
 * be created first.
 */
#include "services/storage/sqlite_reminder_store.h"

#include "core/util/debug_log.h"
#include "core/util/errors.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kTag = u"[提醒]";

std::optional<Reminder> reminderFromRow(const Json &row) {
  const std::optional<QString> id = stringMember(row, "id");
  if (!id || id->isEmpty()) {
    debugLine(kTag, u"提醒行缺 id，已跳过："_s + jsonText(row));
    return std::nullopt;
  }
  try {
    // Q7Error alone is turned into a skipped row; an exception of another type would end the whole
    // listing.
    return Reminder::fromJson(row);
  } catch (const Q7Error &error) {
    // One unreadable row must not silence every other reminder.
    debugLine(kTag, u"提醒行读不出来，已跳过："_s + error.message() + u"："_s + jsonText(row));
    return std::nullopt;
  }
}

}  // namespace

QCoro::Task<> SqliteReminderStore::createSchema(SqlRunner &db) {
  auto table = db.execute(
      u"CREATE TABLE IF NOT EXISTS reminders (id TEXT PRIMARY KEY, fire_at INTEGER, message TEXT, source_text TEXT, "
      "kind TEXT, state TEXT, created_at INTEGER, fired_at INTEGER, message_id TEXT)"_s);
  co_await table;
  // Its columns match the filter and sort order of pending(), so SQLite can take the first rows
  // from the index without sorting.
  auto index =
      db.execute(u"CREATE INDEX IF NOT EXISTS idx_reminders_pending ON reminders (state, fire_at ASC, id ASC)"_s);
  co_await index;
}

QCoro::Task<> SqliteReminderStore::save(Reminder reminder) {
  // Times are taken from the JSON form, so the columns hold the same representation that
  // Reminder::fromJson reads back.
  const Json row = reminder.toJson();
  // An existing row with this id is replaced whole. A reminder that has not fired stores NULL in
  // fired_at.
  auto saving = db_->execute(
      u"INSERT OR REPLACE INTO reminders (id, fire_at, message, source_text, kind, state, created_at, fired_at, "
      "message_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
      {reminder.id, row["fire_at"].get<qint64>(), reminder.message, reminder.sourceText,
       reminderKindName(reminder.kind), reminderStateName(reminder.state), row["created_at"].get<qint64>(),
       row["fired_at"].is_null() ? SqlValue() : SqlValue(row["fired_at"].get<qint64>()), reminder.messageId});
  co_await saving;
}

QCoro::Task<QList<Reminder>> SqliteReminderStore::pending() {
  // The state text must equal what reminderStateName gives for that state when saving, or nothing
  // matches. The id breaks ties between equal times, so the order is stable.
  return select(u"SELECT * FROM reminders WHERE state = ? ORDER BY fire_at ASC, id ASC LIMIT ?"_s, u"pending"_s,
                kPendingLimit);
}

QCoro::Task<QList<Reminder>> SqliteReminderStore::fired() {
  return select(u"SELECT * FROM reminders WHERE state = ? ORDER BY fired_at DESC, id ASC LIMIT ?"_s, u"fired"_s,
                kFiredLimit);
}

// Parameters are taken by value because pending() and fired() pass temporaries and return the task
// without awaiting it; references would dangle once select suspends.
QCoro::Task<QList<Reminder>> SqliteReminderStore::select(QString sql, QString state, int limit) {
  auto reading = db_->query(sql, {state, limit});
  const QList<Json> rows = co_await reading;
  QList<Reminder> reminders;
  for (const Json &row : rows)
    if (std::optional<Reminder> reminder = reminderFromRow(row)) reminders.append(std::move(*reminder));
  co_return reminders;
}

}  // namespace q7
