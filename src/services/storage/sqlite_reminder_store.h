#pragma once

#include <memory>

#include "core/reminder/reminder_store.h"
#include "services/storage/database.h"

namespace q7 {

class SqliteReminderStore final : public ReminderStore {
 public:
  explicit SqliteReminderStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  static QCoro::Task<> createSchema(SqlRunner &db);

  QCoro::Task<> save(Reminder reminder) override;
  // Both read the rows by their stored state text; a row that cannot be
  // read is left out with a debug line (it still counts to the limit).
  QCoro::Task<QList<Reminder>> pending() override;
  QCoro::Task<QList<Reminder>> fired() override;

 private:
  QCoro::Task<QList<Reminder>> select(QString sql, QString state, int limit);
  std::shared_ptr<Database> db_;
};

}  // namespace q7
