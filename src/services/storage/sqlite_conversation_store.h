/*
 * Declares a conversation store whose listing, lookup, upsert, rename and removal are coroutines
 * working through one shared Database handle.
 */
#pragma once

#include <memory>
#include <optional>

#include "core/models/conversation_store.h"
#include "services/storage/database.h"

namespace q7 {

class SqliteConversationStore final : public ConversationStore {
 public:
  explicit SqliteConversationStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  static std::shared_ptr<SqliteConversationStore> fromDatabase(std::shared_ptr<Database> db) {
    return std::make_shared<SqliteConversationStore>(std::move(db));
  }

  // Static and handed its runner, so the schema can be made without a store instance; db_ plays no
  // part in it.
  static QCoro::Task<> createSchema(SqlRunner &db);

  QCoro::Task<QList<Conversation>> list() override;
  QCoro::Task<std::optional<Conversation>> get(QString id) override;
  QCoro::Task<> upsert(Conversation conversation) override;
  QCoro::Task<> rename(QString id, QString title) override;
  QCoro::Task<> remove(QString id) override;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace q7
