#pragma once
// The conversation list. Independent of the messages: removing a
// conversation leaves its messages, appending messages leaves the row.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/models/conversation.h"

namespace q7 {

class ConversationStore {
 public:
  virtual ~ConversationStore() = default;

  // Most recently updated first.
  virtual QCoro::Task<QList<Conversation>> list() = 0;
  virtual QCoro::Task<std::optional<Conversation>> get(QString id) = 0;
  // Inserts, or replaces the title and update time of the stored one (its
  // creation time stays).
  virtual QCoro::Task<> upsert(Conversation conversation) = 0;
  // The title only; the update time stays.
  virtual QCoro::Task<> rename(QString id, QString title) = 0;
  // The row only, never its messages.
  virtual QCoro::Task<> remove(QString id) = 0;
};

}  // namespace q7
