#pragma once
// Where the messages of every conversation are kept.

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>

#include "core/models/chat_message.h"

namespace q7 {

class MessageStore {
 public:
  static constexpr int kRecentLimit = 200;

  virtual ~MessageStore() = default;

  // Stores the messages in list order; all of them or, on an error, none.
  // A message whose id is stored already is replaced in its old place.
  virtual QCoro::Task<> append(QList<ChatMessage> messages, QString conversationId) = 0;
  // The same, but after everything stored so far: a message stored already
  // leaves its old place. This default is two steps; a store that can make
  // it one does.
  virtual QCoro::Task<> appendAtEnd(QList<ChatMessage> messages, QString conversationId);
  // The newest kRecentLimit stored messages of the conversation, oldest
  // first. Rows that cannot be read are left out (they still count).
  virtual QCoro::Task<QList<ChatMessage>> recent(QString conversationId) = 0;

  // Older messages, read a page at a time as the user scrolls back.
  static constexpr int kOlderPage = 100;
  struct Page {
    QList<ChatMessage> messages;  // oldest first
    bool reachedStart = false;    // nothing stored before the first of them
  };
  // Up to `limit` messages of the conversation stored before the message
  // `beforeId`; none, at the start, when that message is gone.
  virtual QCoro::Task<Page> older(QString conversationId, QString beforeId, int limit) = 0;
  virtual QCoro::Task<> clear(QString conversationId) = 0;
  // Removes these messages of the conversation, all or none; ids it does
  // not hold are skipped.
  virtual QCoro::Task<> deleteMessages(QString conversationId, QStringList ids) = 0;

  // Why a write of this store failed, as the cause of an answer it left
  // cut.
  virtual CutCause cutCauseOf(const std::exception_ptr &failure) const;
  // Gives a stored answer that is still cut the cause it stays cut by; an
  // answer no longer cut, or not stored, is left alone. A store that can
  // make this land on a disk that refuses bigger writes does.
  virtual QCoro::Task<> markCut(QString conversationId, QString id, CutCause cause);
};

inline CutCause MessageStore::cutCauseOf(const std::exception_ptr &) const { return CutCause::writeFailed; }

inline QCoro::Task<> MessageStore::markCut(QString, QString, CutCause) { co_return; }

inline QCoro::Task<> MessageStore::appendAtEnd(QList<ChatMessage> messages, QString conversationId) {
  QStringList ids;
  for (const ChatMessage &message : messages) ids.append(message.id);
  QCoro::Task<> removing = deleteMessages(conversationId, ids);
  co_await removing;
  QCoro::Task<> appending = append(std::move(messages), std::move(conversationId));
  co_await appending;
}

}  // namespace q7
