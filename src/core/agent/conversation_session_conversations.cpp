// The session's side of its conversations: the first load, switching,
// creating and deleting one (what a switch ends is the session's; which
// read is still wanted is the navigator's), and the reminders that speak
// into the open conversation.

#include "core/reminder/reminder_scheduler.h"
#include "core/util/async.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/errors.h"
#include "core/util/ids.h"
#include "core/agent/conversation_session.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[chat]";

QCoro::Task<std::optional<QString>> noMessage() { co_return std::nullopt; }

// The banner over a last exchange with no finished answer: what cut the
// answer when the store refused it, else the exit or a stop.
QString unfinishedTurnText(std::optional<CutCause> cutBy) {
  QString why;
  switch (cutBy.value_or(CutCause::closed)) {
    case CutCause::diskFull: why = u"磁盘满了，后面的没存下"_s; break;
    case CutCause::readOnly: why = u"数据库变成只读的了，后面的没存下"_s; break;
    case CutCause::writeFailed: why = u"后面的存不进去了"_s; break;
    case CutCause::serviceBroke: why = u"模型服务的回答断了"_s; break;
    case CutCause::runFailed: why = u"出了错，没能接着写"_s; break;
    case CutCause::closed: return QString::fromUtf16(ConversationSession::kTurnUnfinished);
  }
  return u"这一句还没答完：上次写回答时"_s + why + u"。按「重试」重新回答这一句。"_s;
}

}  // namespace

void ConversationSession::offerUnfinishedTurn() {
  if (run_.busy() || history_.isEmpty()) return;
  qsizetype at = history_.size() - 1;
  std::optional<CutCause> cutBy;
  if (history_[at].role == Role::assistant && history_[at].cut) cutBy = history_[at--].cutCause;
  if (at < 0 || history_[at].role != Role::user) return;
  run_.failedTurn = history_[at].id;
  if (!error_) error_ = unfinishedTurnText(cutBy);
}

QCoro::Task<int> ConversationSession::loadOlderAsync() {
  if (disposed_) co_return 0;
  QPointer<ConversationSession> self(this);
  QCoro::Task<ConversationNavigator::Page> paging = navigator_.loadOlder();
  const ConversationNavigator::Page page = co_await paging;
  if (!self || disposed_) co_return 0;
  if (page.failure) setBanner(page.failure);
  co_return page.added;
}

QCoro::Task<> ConversationSession::loadAsync() {
  if (disposed_) co_return;
  QPointer<ConversationSession> self(this);
  QCoro::Task<std::optional<ConversationNavigator::Opened>> opening =
      navigator_.openFirst(host_->lastConversationId());
  const std::optional<ConversationNavigator::Opened> opened = co_await opening;
  if (!self || disposed_) co_return;
  if (opened) {
    if (opened->failure) {
      error_ = QString::fromUtf16(ConversationNavigator::kReadFailed) + *opened->failure;
    } else {
      digests_.reset();
      history_ = navigator_.show(opened->messages) + history_;
      // A database set aside at the start is said once, where chats show.
      error_ = host_->databaseNotice();
      offerUnfinishedTurn();
    }
  }
  tell(event::ConversationShown{conversationId()});
  tellReading();
  tellBanner();
  startReminders();
}

void ConversationSession::switchTo(const QString &id) {
  if (run_.busy()) stop();
  // A message still queued when the last run ended belongs to the
  // conversation it was typed in, not to the next one's first run.
  if (!run_.outbox.isEmpty()) {
    const QList<ChatMessage> left = run_.takeOutbox();
    history_.append(left);
    persist(left);
  }
  navigator_.switchTo(id);
  run_.refused.reset();
  run_.failedTurn.reset();
  dropSession();
  history_.clear();
  run_.dropHeld();
  rows_->replaceAll({});
  digests_.reset();
  budget_.reset();
  unattended_.forgetQueue();
  tell(event::ConversationShown{id});
  tellReading();
  tellUnattendedOffer();
  clearBanner();
}

QCoro::Task<> ConversationSession::newConversationAsync() {
  if (disposed_) co_return;
  if (run_.busy()) stop();
  QPointer<ConversationSession> self(this);
  std::shared_ptr<ChatHost> host = host_;
  const QString id = newId(u"conv"_s);
  switchTo(id);
  // Its row waits with the chat's other writes: a full disk keeps it for
  // the next chance, in front of its first messages.
  navigator_.writeRow(
      id, RowWrite{.make = true, .touch = true, .title = QString::fromUtf16(ConversationNavigator::kNewTitle)});
  tellReading();
  try {
    QCoro::Task<> remembering = host->rememberConversation(id);
    co_await remembering;
  } catch (...) {
    debugLine(kTag, u"记住新对话失败："_s + failureText(std::current_exception()));
  }
  if (!self || disposed_) co_return;
  QCoro::Task<> refreshing = navigator_.refresh();
  co_await refreshing;
}

QCoro::Task<> ConversationSession::openConversationAsync(QString id) {
  if (disposed_ || id == conversationId()) co_return;
  QPointer<ConversationSession> self(this);
  std::shared_ptr<ChatHost> host = host_;
  switchTo(id);
  QCoro::Task<std::optional<ConversationNavigator::Opened>> opening = navigator_.open(id);
  const std::optional<ConversationNavigator::Opened> opened = co_await opening;
  if (!self || disposed_ || !opened) co_return;
  tellReading();
  if (opened->failure) {
    setBanner(QString::fromUtf16(ConversationNavigator::kReadFailed) + *opened->failure);
    co_return;
  }
  history_ = navigator_.show(opened->messages) + history_;
  clearBanner();
  offerUnfinishedTurn();
  tellBanner();
  try {
    QCoro::Task<> remembering = host->rememberConversation(id);
    co_await remembering;
  } catch (...) {
    debugLine(kTag, u"记住上次的对话失败："_s + failureText(std::current_exception()));
  }
}

QCoro::Task<> ConversationSession::deleteConversationAsync(QString id) {
  if (disposed_) co_return;
  QPointer<ConversationSession> self(this);
  if (id == conversationId() && run_.busy()) stop();
  const OneShot<std::exception_ptr> erasing = navigator_.erase(id);
  tellReading();
  auto waiting = erasing.wait();
  // One that fails waits in the queue like any write, and the banner says
  // it is not in yet: the conversation is gone from the list meanwhile.
  co_await waiting;
  if (!self || disposed_) co_return;
  // Only when it is still what the user looks at; they may have moved on.
  if (id == conversationId()) {
    QCoro::Task<> creating = newConversationAsync();
    co_await creating;
  } else {
    QCoro::Task<> refreshing = navigator_.refresh();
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
  if (run_.busy()) run_.current->overtaken = true;
  history_.append(message);
  AssistantItemOptions item;
  item.text = reminder.message;
  item.streaming = false;
  item.fromReminder = true;
  item.createdAt = reminder.firedAt ? reminder.firedAt->toMSecsSinceEpoch() : clock_->nowMillis();
  rows_->append(std::make_shared<AssistantItem>(id, item));
  tellBanner();
  // The reminder counts as said once its message was tried; one that
  // failed waits in the queue with the chat's other writes.
  auto waiting = storing.wait();
  co_await waiting;
  co_return id;
}

}  // namespace q7
