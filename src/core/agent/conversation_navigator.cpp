/*
 * Reads conversations from the stores and puts them on the chat's rows, dropping reads that a
 * later switch has made stale. A switch goes through switchTo, then open, then show; openFirst
 * does the first two steps itself at the start. After each wait the coroutines check that the
 * object still lives, is not disposed and, where a conversation's messages are read, that
 * generation_ is unchanged. loadOlder pages upwards from olderChunk_, which show fills. Row writes
 * go to the shared queue, and list_ is laid over with the queued rows again so that it shows them
 * before they are stored.
 */
#include "core/agent/conversation_navigator.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

#include "core/tools/tool_result.h"
#include "core/util/debug_log.h"
#include "core/util/errors.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[chat]";
constexpr char16_t kResultMissing[] = u"这次调用的结果没留在记录里";

// Decides which messages get a row of their own. An assistant message with blank text and
// reasoning still counts when it has tool calls, since its traces are shown; tool results fall
// under the default and appear only inside those traces.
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

// The queue and the rows are borrowed and must outlive this object, while the stores are shared so
// that a read under way can keep them alive.
ConversationNavigator::ConversationNavigator(std::shared_ptr<MessageStore> messages,
                                             std::shared_ptr<ConversationStore> conversations, ChatWriteQueue *writes,
                                             ChatRows *rows, std::function<void()> changed)
    : messages_(std::move(messages)),
      conversations_(std::move(conversations)),
      writes_(writes),
      rows_(rows),
      changed_(std::move(changed)) {}

QList<ChatItem> ConversationNavigator::rebuildItems(const QList<ChatMessage> &messages,
                                                    const QList<ChatMessage> &later) {
  // Points into the two lists, which stay unchanged during the call. If a call id occurs twice,
  // the last result inserted wins, so one from `later` replaces one from `messages`.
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
      // A reloaded answer gets the same stop reason that a live one gets when it is cut off.
      item->stopReason = AssistantItem::kCut.toString();
      item->cutCause = message.cutCause;
    }
    if (message.toolCalls) {
      for (const ToolCall &call : *message.toolCalls) {
        ToolTrace trace(call);
        // value() gives null for an unknown id; the call is then shown as failed with a note
        // rather than left without a result, like one still running.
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

QCoro::Task<std::optional<ConversationNavigator::Opened>> ConversationNavigator::openFirst(QString last) {
  if (disposed_) co_return std::nullopt;
  QPointer<ConversationNavigator> self(this);
  // Copies held by the coroutine's frame: the stores stay alive across the waits even if the
  // navigator is destroyed.
  std::shared_ptr<ConversationStore> conversations = conversations_;
  std::shared_ptr<MessageStore> messages = messages_;
  // A conversation opened while this load reads wins over it.
  const quint64 generation = ++generation_;
  loading_ = true;
  opening_ = true;
  notify();

  Opened opened;
  try {
    QCoro::Task<QList<Conversation>> listing = conversations->list();
    QList<Conversation> list = co_await listing;
    // `self` is tested first because disposed_ is itself a member and cannot be read once the
    // object is gone.
    if (!self || disposed_) co_return std::nullopt;
    list_ = writes_->withQueuedRows(list);
    const auto listed = [&list](const QString &id) {
      return std::any_of(list.cbegin(), list.cend(), [&id](const Conversation &c) { return c.id == id; });
    };
    // The conversation open last time wins if still listed, then the legacy one, which also serves
    // an empty list, then the first listed.
    if (!last.isEmpty() && listed(last)) opened.id = last;
    else if (listed(Conversation::kLegacyId) || list.isEmpty()) opened.id = Conversation::kLegacyId;
    else opened.id = list.first().id;
    // A switch during the listing has already set current_; overwriting it here would undo the
    // user's choice.
    if (generation == generation_) {
      current_ = opened.id;
      QCoro::Task<QList<ChatMessage>> reading = messages->recent(opened.id);
      opened.messages = co_await reading;
    }
  } catch (...) {
    opened.failure = failureText(std::current_exception());
  }
  if (!self || disposed_) co_return std::nullopt;
  // Cleared before the generation check, as the first load is over even when a switch overtook it.
  // opening_ is left alone in that case, because it now belongs to the newer read.
  loading_ = false;
  if (generation != generation_) co_return std::nullopt;
  opening_ = false;
  co_return opened;
}

void ConversationNavigator::switchTo(const QString &id) {
  current_ = id;
  forgetReads();
}

void ConversationNavigator::forgetReads() {
  ++generation_;
  opening_ = false;
  olderChunk_.clear();
  loadingOlder_ = false;
}

// Does not raise the generation itself, so switchTo must come first; otherwise an earlier read
// would still count as wanted.
QCoro::Task<std::optional<ConversationNavigator::Opened>> ConversationNavigator::open(QString id) {
  if (disposed_) co_return std::nullopt;
  QPointer<ConversationNavigator> self(this);
  std::shared_ptr<MessageStore> messages = messages_;
  const quint64 generation = generation_;
  opening_ = true;
  Opened opened{.id = id};
  // The chat's own writes go one at a time: the read comes after those
  // already made (an answer that just ended), or after the queue stalled.
  QCoro::Task<> settling = writes_->settled();
  co_await settling;
  if (!self || disposed_ || generation != generation_) co_return std::nullopt;
  try {
    QCoro::Task<QList<ChatMessage>> reading = messages->recent(id);
    opened.messages = co_await reading;
  } catch (...) {
    opened.failure = failureText(std::current_exception());
  }
  if (!self || disposed_ || generation != generation_) co_return std::nullopt;
  opening_ = false;
  co_return opened;
}

QList<ChatMessage> ConversationNavigator::show(const QList<ChatMessage> &read) {
  // The erasures are looked up under current_, so `read` must belong to the conversation now
  // shown.
  const QList<ChatMessage> messages = writes_->withQueuedErase(current_, read);
  olderChunk_ = messages;
  loadingOlder_ = false;
  // Rows that arrived while the read was under way stay, below the stored ones.
  rows_->replaceAll(rebuildItems(messages) + rows_->items());
  return messages;
}

QCoro::Task<ConversationNavigator::Page> ConversationNavigator::loadOlder() {
  if (disposed_ || loadingOlder_ || olderChunk_.isEmpty()) co_return Page{};
  QPointer<ConversationNavigator> self(this);
  std::shared_ptr<MessageStore> messages = messages_;
  const quint64 generation = generation_;
  // Copied, since olderChunk_ may be cleared or replaced during the wait.
  const QString anchor = olderChunk_.first().id;
  loadingOlder_ = true;
  notify();
  MessageStore::Page page;
  std::optional<QString> failure;
  try {
    QCoro::Task<MessageStore::Page> reading = messages->older(current_, anchor, MessageStore::kOlderPage);
    page = co_await reading;
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  // Another conversation, or this one cleared: the page belongs to none
  // shown, and that chat's own paging is not this read's.
  if (!self || disposed_ || generation != generation_) co_return Page{};
  loadingOlder_ = false;
  if (failure) {
    // An empty chunk makes hasOlder() false and the guard at the top return at once, which ends
    // the paging.
    olderChunk_.clear();
    co_return Page{.added = 0, .failure = QString::fromUtf16(kReadFailed) + *failure};
  }
  // Must run before olderChunk_ is replaced: a call at the end of this page may have its result at
  // the start of the chunk below.
  const QList<ChatItem> items = rebuildItems(page.messages, olderChunk_);
  olderChunk_ = page.reachedStart ? QList<ChatMessage>() : page.messages;
  rows_->prepend(items);
  notify();
  // Counts rows, not messages: a page of a question, an answer with one tool call and that call's
  // result adds 2. A page of hidden messages adds 0 although older ones may remain.
  co_return Page{.added = static_cast<int>(items.size())};
}

QCoro::Task<> ConversationNavigator::refresh() {
  if (disposed_) co_return;
  QPointer<ConversationNavigator> self(this);
  std::shared_ptr<ConversationStore> store = conversations_;
  try {
    QCoro::Task<QList<Conversation>> listing = store->list();
    QList<Conversation> list = co_await listing;
    if (!self || disposed_) co_return;
    list_ = writes_->withQueuedRows(list);
  } catch (...) {
    // The list shown before stays in place when the store cannot be read.
    debugLine(kTag, u"读对话列表失败："_s + failureText(std::current_exception()));
  }
  if (self) notify();
}

OneShot<std::exception_ptr> ConversationNavigator::writeRow(const QString &id, ChatWriteQueue::RowWrite row) {
  // Queued first, so that the overlay on the next line already includes this write. Callers
  // announce the change themselves.
  OneShot<std::exception_ptr> written = writes_->queue(id, row);
  list_ = writes_->withQueuedRows(list_);
  return written;
}

OneShot<std::exception_ptr> ConversationNavigator::erase(const QString &id) {
  // Nothing of it that waits or is under way (a stopped run's own store
  // included) is written after the erasure.
  writes_->drop(id, true);
  OneShot<std::exception_ptr> erased = writes_->queue(id, ChatWriteQueue::EraseWrite{.row = true});
  list_ = writes_->withQueuedRows(list_);
  return erased;
}

QCoro::Task<> ConversationNavigator::rename(QString id, QString title) {
  const QString trimmed = trim(title);
  if (disposed_ || trimmed.isEmpty()) co_return;
  // In the queue, so a title still waiting there (the first message's)
  // cannot land after the user's.
  const OneShot<std::exception_ptr> renaming =
      writeRow(id, ChatWriteQueue::RowWrite{.make = false, .touch = false, .title = trimmed});
  notify();
  // No member is touched after this wait, so unlike the reads it needs no check that the navigator
  // still exists.
  auto waiting = renaming.wait();
  co_await waiting;
}

}  // namespace q7
