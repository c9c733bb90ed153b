#pragma once
// Which conversation the chat shows and what of it has been read: the list
// of conversations, the one open, its reads (the newest messages when it
// opens, older pages on demand) and the row writes of renaming, deleting and
// creating one, all through the chat's one `ChatWriteQueue`. The session
// (conversation_session.h) composes it: the session decides what a switch
// ends (the run, the queue, the banner); this part decides which read is
// still wanted.
//
// Every switch and every clear raises a generation: a read that comes back
// after a later switch is dropped, so only the conversation opened last is
// shown. Older pages go in above the rows, never into the history, one read
// at a time; a page that fails stops the paging (asking again at every
// scroll would fail the same way).
//
// Invariants: the list shown is the store's with the rows still queued laid
// over it; nothing read after `dispose` is applied; no read throws to its
// caller (a failure comes back as text).

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/agent/chat_item.h"
#include "core/agent/chat_rows.h"
#include "core/agent/chat_write_queue.h"
#include "core/models/chat_message.h"
#include "core/models/conversation.h"
#include "core/models/conversation_store.h"
#include "core/models/message_store.h"
#include "core/util/async.h"

namespace q7 {

class ConversationNavigator : public QObject {
 public:
  static constexpr char16_t kReadFailed[] = u"读取聊天记录失败：";
  static constexpr char16_t kNewTitle[] = u"新对话";

  // What a read of a conversation brought: its newest messages, or why
  // nothing came.
  struct Opened {
    QString id;
    QList<ChatMessage> messages;
    std::optional<QString> failure;
  };
  // What a page of older messages added above the rows.
  struct Page {
    int added = 0;
    std::optional<QString> failure;
  };

  // `changed` is told whenever the list, the loading marks or the pages
  // changed.
  ConversationNavigator(std::shared_ptr<MessageStore> messages, std::shared_ptr<ConversationStore> conversations,
                        ChatWriteQueue *writes, ChatRows *rows, std::function<void()> changed);

  const QString &current() const { return current_; }
  const QList<Conversation> &list() const { return list_; }
  bool loading() const { return loading_; }
  // A switch's read has not landed yet: the chat shown is not the whole
  // conversation (its history only looks empty).
  bool opening() const { return opening_; }
  bool hasOlder() const { return !olderChunk_.isEmpty(); }
  bool loadingOlder() const { return loadingOlder_; }

  // The first load: reads the list and opens `last` when it is listed,
  // else c_legacy (or, with none listed, a fresh c_legacy), else the
  // newest. None when a switch came meanwhile or after `dispose`.
  QCoro::Task<std::optional<Opened>> openFirst(QString last);
  // Leaves the conversation shown for `id`: reads already under way are
  // dropped, and the pages go.
  void switchTo(const QString &id);
  // The open conversation is emptied: reads under way are dropped.
  void forgetReads();
  // Reads `id`'s newest messages once the chat's earlier writes are in;
  // none when another switch came meanwhile or after `dispose`.
  QCoro::Task<std::optional<Opened>> open(QString id);
  // Shows what was opened above whatever arrived since the switch, and
  // gives the messages to put in front of the history (with the erasures
  // still queued applied).
  QList<ChatMessage> show(const QList<ChatMessage> &messages);
  // The next older page above the rows; 0 added while one is read, with no
  // more, or once the conversation changed.
  QCoro::Task<Page> loadOlder();

  QCoro::Task<> refresh();
  // A row write of `id`'s (made, touched, titled) queued, the list shown
  // with it at once.
  OneShot<std::exception_ptr> writeRow(const QString &id, ChatWriteQueue::RowWrite row);
  // Nothing of `id` that waits is written any more; its erasure is queued
  // and the list shows it gone.
  OneShot<std::exception_ptr> erase(const QString &id);
  QCoro::Task<> rename(QString id, QString title);

  void dispose() { disposed_ = true; }

  // Stored messages as the chat shows them: hidden continuations and tool
  // results left out, each tool call with its stored result (`later` holds
  // the messages stored after them).
  static QList<ChatItem> rebuildItems(const QList<ChatMessage> &messages, const QList<ChatMessage> &later = {});

 private:
  void notify() {
    if (!disposed_ && changed_) changed_();
  }

  std::shared_ptr<MessageStore> messages_;
  std::shared_ptr<ConversationStore> conversations_;
  ChatWriteQueue *writes_;
  ChatRows *rows_;
  std::function<void()> changed_;
  bool disposed_ = false;

  QString current_ = Conversation::kLegacyId;
  QList<Conversation> list_;
  bool loading_ = true;
  bool opening_ = false;
  quint64 generation_ = 0;
  // The oldest messages read so far, the first of them the anchor of the
  // next older page; empty once the first message shows.
  QList<ChatMessage> olderChunk_;
  bool loadingOlder_ = false;
};

}  // namespace q7
