#pragma once

#include <memory>
#include <optional>

#include "core/models/message_store.h"
#include "services/storage/database.h"

namespace q7 {

class SqliteMessageStore final : public MessageStore {
 public:
  explicit SqliteMessageStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  // The table, its order index, and the per-conversation index once the
  // table has conversation_id.
  static QCoro::Task<> createSchema(SqlRunner &db);

  QCoro::Task<> append(QList<ChatMessage> messages, QString conversationId) override;
  QCoro::Task<QList<ChatMessage>> recent(QString conversationId) override;
  QCoro::Task<Page> older(QString conversationId, QString beforeId, int limit) override;
  QCoro::Task<> clear(QString conversationId) override;
  QCoro::Task<> deleteMessages(QString conversationId, QStringList ids) override;
  // One transaction: the old rows go and the new ones take new numbers.
  QCoro::Task<> appendAtEnd(QList<ChatMessage> messages, QString conversationId) override;

  // One stored row as a message; none, with a debug line, for a row that
  // cannot be read.
  static std::optional<ChatMessage> fromRow(const Json &row);

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace q7
