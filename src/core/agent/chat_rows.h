#pragma once
// The rows a conversation shows, as the conversation session keeps them:
// the page's list model implements this, a test a plain list. Assistant
// items are shared and change in place while they stream; `refresh` says
// that one did.

#include <QList>

#include <algorithm>

#include "core/agent/chat_item.h"

namespace q7 {

class ChatRows {
 public:
  virtual ~ChatRows() = default;
  virtual const QList<ChatItem> &items() const = 0;
  virtual void append(ChatItem item) = 0;
  // Rows above all others (older messages read later).
  virtual void prepend(QList<ChatItem> items) = 0;
  virtual void replaceAll(QList<ChatItem> items) = 0;
  // Drops the row at index and every row after it.
  virtual void truncate(qsizetype from) = 0;
  virtual void refresh(const AssistantItem *item) = 0;
};

// The rows with nobody drawing them.
class ChatItemList final : public ChatRows {
 public:
  const QList<ChatItem> &items() const override { return items_; }
  void append(ChatItem item) override { items_.append(std::move(item)); }
  void prepend(QList<ChatItem> items) override { items_ = std::move(items) + items_; }
  void replaceAll(QList<ChatItem> items) override { items_ = std::move(items); }
  void truncate(qsizetype from) override { items_.resize(std::clamp<qsizetype>(from, 0, items_.size())); }
  void refresh(const AssistantItem *) override {}

 private:
  QList<ChatItem> items_;
};

}  // namespace q7
