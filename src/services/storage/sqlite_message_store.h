#pragma once

#include <exception>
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
  CutCause cutCauseOf(const std::exception_ptr &failure) const override;
  // On a full disk the reserve beside the file is given up for the mark.
  QCoro::Task<> markCut(QString conversationId, QString id, CutCause cause) override;

  // A few pages of room kept beside the database file (its path +
  // "-reserve"), so that the mark of an answer a full disk cut still fits
  // once nothing else does: the mark is the only write that frees it. Made
  // when missing; without a file (an in-memory database) there is none.
  static constexpr qint64 kReserveBytes = 64 * 1024;
  QCoro::Task<> keepReserve();
  QString reservePath() const;

  // One stored row as a message; none, with a debug line, for a row that
  // cannot be read.
  static std::optional<ChatMessage> fromRow(const Json &row);

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace q7
