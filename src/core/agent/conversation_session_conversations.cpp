// A session's conversations: the first load, switching, renaming and
// deleting, stored messages turned back into chat items, and the reminders
// that speak into the open conversation.

#include <QHash>

#include "core/reminder/reminder_scheduler.h"
#include "core/util/async.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/errors.h"
#include "core/util/ids.h"
#include "core/util/text.h"
#include "core/tools/tool_result.h"
#include "core/agent/conversation_session.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[chat]";
constexpr char16_t kReadFailed[] = u"读取聊天记录失败：";
constexpr char16_t kNewTitle[] = u"新对话";
constexpr char16_t kResultMissing[] = u"这次调用的结果没留在记录里";

QCoro::Task<std::optional<QString>> noMessage() { co_return std::nullopt; }

// The banner over a last exchange with no finished answer: what cut the
// answer when the store refused it, else the exit or a stop.
QString unfinishedTurnText(std::optional<CutCause> cutBy) {
  QString why;
  switch (cutBy.value_or(CutCause::closed)) {
    case CutCause::diskFull: why = u"磁盘满了，后面的没存下"_s; break;
    case CutCause::readOnly: why = u"数据库变成只读的了，后面的没存下"_s; break;
    case CutCause::writeFailed: why = u"后面的存不进去了"_s; break;
    case CutCause::closed: return QString::fromUtf16(ConversationSession::kTurnUnfinished);
  }
  return u"这一句还没答完：上次写回答时"_s + why + u"。按「重试」重新回答这一句。"_s;
}

bool visible(const ChatMessage &message) {
  switch (message.role) {
    case Role::user: return message.origin != MessageOrigin::autoContinue;
    case Role::assistant:
      return !trim(message.content).isEmpty() || !trim(message.reasoning.value_or(QString())).isEmpty() ||
             message.hasToolCalls();
    default: return false;
  }
}

}  // namespace

QList<ChatItem> ConversationSession::rebuildItems(const QList<ChatMessage> &messages, const QList<ChatMessage> &later) {
  QHash<QString, const ChatMessage *> results;
  for (const QList<ChatMessage> *list : {&messages, &later})
    for (const ChatMessage &message : *list)
      if (message.role == Role::tool && message.toolCallId) results.insert(*message.toolCallId, &message);

  QList<ChatItem> items;
  for (const ChatMessage &message : messages) {
    if (!visible(message)) continue;
    if (message.role == Role::user) {
      items.append(UserItem{message.id, message.content, message.images, message.attachments, message.origin});
      continue;
    }
    AssistantItemOptions options;
    options.text = message.content;
    options.reasoning = message.reasoning.value_or(QString());
    options.streaming = false;
    options.fromReminder = message.origin == MessageOrigin::reminder;
    options.createdAt = message.createdAt;
    auto item = std::make_shared<AssistantItem>(message.id, options);
    if (message.cut) {
      item->stopReason = AssistantItem::kCut.toString();
      item->cutCause = message.cutCause;
    }
    if (message.toolCalls) {
      for (const ToolCall &call : *message.toolCalls) {
        ToolTrace trace(call);
        const ChatMessage *result = results.value(call.id);
        trace.result = result ? ToolResult::fromModelText(result->content)
                              : ToolResult::failure(QString::fromUtf16(kResultMissing));
        item->traces.push_back(std::move(trace));
      }
    }
    items.append(item);
  }
  return items;
}

QCoro::Task<> ConversationSession::refreshConversations() {
  QPointer<ConversationSession> self(this);
  std::shared_ptr<ConversationStore> store = conversations_;
  try {
    QCoro::Task<QList<Conversation>> listing = store->list();
    QList<Conversation> list = co_await listing;
    if (!self || disposed_) co_return;
    conversationList_ = writes_.withQueuedRows(list);
  } catch (...) {
    debugLine(kTag, u"读对话列表失败："_s + failureText(std::current_exception()));
  }
  if (self && !disposed_) notify();
}

QCoro::Task<> ConversationSession::reloadConversationsAsync() {
  QCoro::Task<> refreshing = refreshConversations();
  co_await refreshing;
}

void ConversationSession::offerUnfinishedTurn() {
  if (run_ || history_.isEmpty()) return;
  qsizetype at = history_.size() - 1;
  std::optional<CutCause> cutBy;
  if (history_[at].role == Role::assistant && history_[at].cut) cutBy = history_[at--].cutCause;
  if (at < 0 || history_[at].role != Role::user) return;
  failedTurn_ = history_[at].id;
  if (!error_) error_ = unfinishedTurnText(cutBy);
}

void ConversationSession::applyOpened(const QList<ChatMessage> &messages) {
  history_ = messages + history_;
  olderChunk_ = messages;
  loadingOlder_ = false;
  rows_->replaceAll(rebuildItems(messages) + rows_->items());
}

QCoro::Task<int> ConversationSession::loadOlderAsync() {
  if (disposed_ || loadingOlder_ || olderChunk_.isEmpty()) co_return 0;
  QPointer<ConversationSession> self(this);
  std::shared_ptr<MessageStore> messages = messages_;
  const quint64 generation = switchGeneration_;
  const QString anchor = olderChunk_.first().id;
  loadingOlder_ = true;
  notify();
  MessageStore::Page page;
  std::optional<QString> failure;
  try {
    QCoro::Task<MessageStore::Page> reading = messages->older(conversationId_, anchor, MessageStore::kOlderPage);
    page = co_await reading;
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  // Another conversation, or this one cleared: the page belongs to none
  // shown, and that chat's own paging is not this read's.
  if (!self || disposed_ || generation != switchGeneration_) co_return 0;
  loadingOlder_ = false;
  if (failure) {
    // Asking again at every scroll would fail the same way.
    olderChunk_.clear();
    error_ = QString::fromUtf16(kReadFailed) + *failure;
    notify();
    co_return 0;
  }
  const QList<ChatItem> items = rebuildItems(page.messages, olderChunk_);
  olderChunk_ = page.reachedStart ? QList<ChatMessage>() : page.messages;
  rows_->prepend(items);
  notify();
  co_return static_cast<int>(items.size());
}

QCoro::Task<> ConversationSession::loadAsync() {
  if (disposed_) co_return;
  QPointer<ConversationSession> self(this);
  std::shared_ptr<ConversationStore> conversations = conversations_;
  std::shared_ptr<MessageStore> messages = messages_;
  const QString last = host_->lastConversationId();
  // A conversation opened while this load reads wins over it.
  const quint64 generation = ++switchGeneration_;
  loading_ = true;
  opening_ = true;
  notify();

  std::optional<QString> failure;
  QString openId;
  QList<ChatMessage> recent;
  try {
    QCoro::Task<QList<Conversation>> listing = conversations->list();
    QList<Conversation> list = co_await listing;
    if (!self || disposed_) co_return;
    conversationList_ = writes_.withQueuedRows(list);
    const auto listed = [&list](const QString &id) {
      return std::any_of(list.cbegin(), list.cend(), [&id](const Conversation &c) { return c.id == id; });
    };
    if (!last.isEmpty() && listed(last)) openId = last;
    else if (listed(Conversation::kLegacyId) || list.isEmpty()) openId = Conversation::kLegacyId;
    else openId = list.first().id;
    if (generation == switchGeneration_) {
      conversationId_ = openId;
      QCoro::Task<QList<ChatMessage>> reading = messages->recent(openId);
      recent = co_await reading;
    }
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (!self || disposed_) co_return;
  if (generation == switchGeneration_) {
    opening_ = false;
    if (failure) {
      error_ = QString::fromUtf16(kReadFailed) + *failure;
    } else {
      digests_.reset();
      applyOpened(writes_.withQueuedErase(openId, recent));
      // A database set aside at the start is said once, where chats show.
      error_ = host_->databaseNotice();
      offerUnfinishedTurn();
    }
  }
  loading_ = false;
  notify();
  startReminders();
}

void ConversationSession::switchTo(const QString &id) {
  if (run_) stop();
  // A message still queued when the last run ended belongs to the
  // conversation it was typed in, not to the next one's first run.
  if (!outbox_.isEmpty()) {
    const QList<ChatMessage> left = takeOutbox();
    history_.append(left);
    persist(left);
  }
  ++switchGeneration_;
  opening_ = false;
  conversationId_ = id;
  refused_.reset();
  failedTurn_.reset();
  dropSession();
  history_.clear();
  dropHeld();
  olderChunk_.clear();
  loadingOlder_ = false;
  rows_->replaceAll({});
  digests_.reset();
  budget_.reset();
  queue_.clear();
  queueOutcomes_.clear();
  startingQueued_ = false;
  clearBanner();
  notify();
}

QCoro::Task<> ConversationSession::newConversationAsync() {
  if (disposed_) co_return;
  if (run_) stop();
  QPointer<ConversationSession> self(this);
  std::shared_ptr<ChatHost> host = host_;
  const QString id = newId(u"conv"_s);
  switchTo(id);
  // Its row waits with the chat's other writes: a full disk keeps it for
  // the next chance, in front of its first messages.
  queueWrite(id, RowWrite{.make = true, .touch = true, .title = QString::fromUtf16(kNewTitle)});
  conversationList_ = writes_.withQueuedRows(conversationList_);
  notify();
  try {
    QCoro::Task<> remembering = host->rememberConversation(id);
    co_await remembering;
  } catch (...) {
    debugLine(kTag, u"记住新对话失败："_s + failureText(std::current_exception()));
  }
  if (!self || disposed_) co_return;
  QCoro::Task<> refreshing = refreshConversations();
  co_await refreshing;
}

QCoro::Task<> ConversationSession::openConversationAsync(QString id) {
  if (disposed_ || id == conversationId_) co_return;
  QPointer<ConversationSession> self(this);
  std::shared_ptr<MessageStore> messages = messages_;
  std::shared_ptr<ChatHost> host = host_;
  switchTo(id);
  const quint64 generation = switchGeneration_;
  opening_ = true;
  std::optional<QString> failure;
  QList<ChatMessage> recent;
  // The chat's own writes go one at a time: the read comes after those
  // already made (an answer that just ended), or after the queue stalled.
  QCoro::Task<> settling = writes_.settled();
  co_await settling;
  if (!self || disposed_ || generation != switchGeneration_) co_return;
  try {
    QCoro::Task<QList<ChatMessage>> reading = messages->recent(id);
    recent = co_await reading;
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (!self || disposed_ || generation != switchGeneration_) co_return;
  opening_ = false;
  if (failure) {
    error_ = QString::fromUtf16(kReadFailed) + *failure;
    notify();
    co_return;
  }
  applyOpened(writes_.withQueuedErase(id, recent));
  clearBanner();
  offerUnfinishedTurn();
  notify();
  try {
    QCoro::Task<> remembering = host->rememberConversation(id);
    co_await remembering;
  } catch (...) {
    debugLine(kTag, u"记住上次的对话失败："_s + failureText(std::current_exception()));
  }
}

QCoro::Task<> ConversationSession::renameConversationAsync(QString id, QString title) {
  const QString trimmed = trim(title);
  if (disposed_ || trimmed.isEmpty()) co_return;
  // In the queue, so a title still waiting there (the first message's)
  // cannot land after the user's.
  const OneShot<std::exception_ptr> renaming =
      queueWrite(id, RowWrite{.make = false, .touch = false, .title = trimmed});
  conversationList_ = writes_.withQueuedRows(conversationList_);
  notify();
  auto waiting = renaming.wait();
  co_await waiting;
}

QCoro::Task<> ConversationSession::deleteConversationAsync(QString id) {
  if (disposed_) co_return;
  QPointer<ConversationSession> self(this);
  if (id == conversationId_ && run_) stop();
  // Nothing of it that waits or is under way (the stop's own store
  // included) is written after the erasure.
  writes_.drop(id, true);
  const OneShot<std::exception_ptr> erasing = queueWrite(id, EraseWrite{.row = true});
  conversationList_ = writes_.withQueuedRows(conversationList_);
  auto waiting = erasing.wait();
  // One that fails waits in the queue like any write, and the banner says
  // it is not in yet: the conversation is gone from the list meanwhile.
  co_await waiting;
  if (!self || disposed_) co_return;
  // Only when it is still what the user looks at; they may have moved on.
  if (id == conversationId_) {
    QCoro::Task<> creating = newConversationAsync();
    co_await creating;
  } else {
    QCoro::Task<> refreshing = refreshConversations();
    co_await refreshing;
  }
}

void ConversationSession::startReminders() {
  if (disposed_) return;
  if (!scheduler_) {
    QPointer<ConversationSession> self(this);
    ReminderFiredCallback onFired = [self](Reminder reminder) -> QCoro::Task<std::optional<QString>> {
      if (!self) return noMessage();
      return self->onReminderFired(std::move(reminder));
    };
    scheduler_ = std::make_unique<ReminderScheduler>(host_->reminderStore(), std::move(onFired), kReminderPollMs,
                                                     clock_);
  }
  scheduler_->start();
}

QCoro::Task<std::optional<QString>> ConversationSession::onReminderFired(Reminder reminder) {
  AssistantMessageOptions options;
  options.origin = MessageOrigin::reminder;
  const ChatMessage message = ChatMessage::assistant(reminder.message, options);
  const QString id = message.id;
  // Behind the chat's earlier writes, and before the messages of a run
  // under way, here and in the store.
  const OneShot<std::exception_ptr> storing = persist({message});
  if (run_) run_->overtaken = true;
  history_.append(message);
  AssistantItemOptions item;
  item.text = reminder.message;
  item.streaming = false;
  item.fromReminder = true;
  item.createdAt = reminder.firedAt ? reminder.firedAt->toMSecsSinceEpoch() : clock_->nowMillis();
  rows_->append(std::make_shared<AssistantItem>(id, item));
  notify();
  // The reminder counts as said once its message was tried; one that
  // failed waits in the queue with the chat's other writes.
  auto waiting = storing.wait();
  co_await waiting;
  co_return id;
}

}  // namespace q7
