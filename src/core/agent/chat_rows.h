#pragma once
// The rows a conversation shows, as the conversation session keeps them:
// the page's list model implements this, a test a plain list. Assistant
// items are shared and change in place while they stream; `refresh` says
// at once that one did, `note` says so for the page's next paced
// notification (`publishNoted` on the page's model), both naming the parts
// that changed, so a view re-reads only those.

#include <QList>

#include <algorithm>

#include "core/agent/chat_item.h"

namespace q7 {

// The parts of an answer's row: its text, its reasoning, and everything
// else it shows (its calls, files, state, notices and usage).
enum AnswerPart : unsigned {
  answerText = 1u << 0,
  answerReasoning = 1u << 1,
  answerState = 1u << 2,
  answerAll = answerText | answerReasoning | answerState,
};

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
  virtual void refresh(const AssistantItem *item, unsigned parts = answerAll) = 0;
  virtual void note(const AssistantItem *item, unsigned parts) = 0;
};

// The rows with nobody drawing them.
class ChatItemList final : public ChatRows {
 public:
  const QList<ChatItem> &items() const override { return items_; }
  void append(ChatItem item) override { items_.append(std::move(item)); }
  void prepend(QList<ChatItem> items) override { items_ = std::move(items) + items_; }
  void replaceAll(QList<ChatItem> items) override { items_ = std::move(items); }
  void truncate(qsizetype from) override { items_.resize(std::clamp<qsizetype>(from, 0, items_.size())); }
  void refresh(const AssistantItem *, unsigned) override {}
  void note(const AssistantItem *, unsigned) override {}

 private:
  QList<ChatItem> items_;
};

}  // namespace q7
