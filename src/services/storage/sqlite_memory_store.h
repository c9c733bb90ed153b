#pragma once

#include <memory>

#include "core/memory/memory_store.h"
#include "services/storage/database.h"

namespace q7 {

class SqliteMemoryStore final : public MemoryStore {
 public:
  explicit SqliteMemoryStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  static QCoro::Task<> createSchema(SqlRunner &db);

  // In the table's storage order; unreadable rows are skipped with a debug
  // line (they still count).
  QCoro::Task<QList<MemoryEntry>> all() override;
  QCoro::Task<int> count() override;
  // Closes the connection every store shares: called once, at exit.
  QCoro::Task<> close() override;

 protected:
  QCoro::Task<> saveEntry(MemoryEntry entry) override;
  QCoro::Task<> removeEntry(QString id) override;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace q7
