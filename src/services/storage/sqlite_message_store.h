#pragma once
// The stores hold only the shared `Database`: `SqliteMessageStore`,
// `SqliteConversationStore`, `SqliteMemoryStore` (its `close` closes the
// connection, once, at exit) and `SqliteReminderStore`. They read rows
// tolerantly: a row that cannot be read, a wrong type inside a JSON column
// included, is skipped with a debug line; statement errors reach callers.
// `recent` and `clear` are written as searches of `idx_messages_conv` (the
// legacy conversation adds the rows without a conversation, merged in seq
// order), never as a table walk. A failure SQLite reports reads
// `databaseFailureText`: the cause in our words (disk full, also an I/O error
// whose errno is ENOSPC; read-only file or disk; no permission; damaged;
// locked), SQLite's own text in brackets. `older(conversation, beforeId,
// limit)` pages back from a message: the rows before it in (seq, id) order, one
// more read than asked to tell whether the first message is reached; an anchor
// that is gone gives an empty page at the start.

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
