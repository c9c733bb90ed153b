// The end of a run: the checklist's turn limit, the task verdict, the
// automatic continuation and the retry of a failed exchange.

#include "core/todo/todo_list.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/text.h"
#include "core/agent/conversation_session.h"
#include "core/util/errors.h"

namespace q7 {

using namespace Qt::StringLiterals;

std::optional<int> ConversationSession::turnsForTodo() const {
  if (!session_) return std::nullopt;
  const std::shared_ptr<AgentLoop> loop = session_->loop();
  return RunBudget::turnsFor(session_->context()->todos(),
                             loop ? std::optional<int>(loop->config().maxTurns) : std::nullopt);
}

QCoro::Task<std::optional<ConversationSession::KeyedRun>> ConversationSession::claimKeyedRun() {
  // Claimed before the first wait (the task starts at once): a send during
  // the key read joins this run instead of starting its own.
  std::shared_ptr<Claim> run = run_.claim(&writes_, conversationId(), clock_);
  tellBusy();
  QPointer<ConversationSession> self(this);
  std::shared_ptr<ChatHost> host = host_;
  QCoro::Task<ChatKeyRead> reading = host->readKey();
  ChatKeyRead read = co_await reading;
  if (!self || self->disposed_ || !self->run_.isCurrent(run)) co_return std::nullopt;
  co_return KeyedRun{run, std::move(read)};
}

void ConversationSession::judgeRun(const QList<ChatMessage> &newMessages, const QString &stopReason, bool wasUnattended) {
  if (disposed_) return;
  // A session reset at the run's end took the checklist with it.
  const std::shared_ptr<ToolContext> context = session_ ? session_->context() : nullptr;
  const RunBudget::End end = budget_.judge(newMessages, stopReason, wasUnattended, host_->autoApprove(),
                                           context ? &context->todos() : nullptr, context ? &context->files() : nullptr);
  if (end.continueNow) {
    continueRun();
    return;
  }
  workflow_.finish(end.verdict);
  tell(event::WorkflowChanged{});
  if (end.continueAfter) continueRun();
}

void ConversationSession::continueRun() {
  if (disposed_ || run_.busy() || !run_.key || trim(*run_.key).isEmpty()) return;
  runDetached(continueRunAsync());
}

QCoro::Task<> ConversationSession::continueRunAsync() {
  QCoro::Task<std::optional<KeyedRun>> claiming = claimKeyedRun();
  const std::optional<KeyedRun> claimed = co_await claiming;
  if (!claimed) co_return;
  const std::shared_ptr<Claim> &run = claimed->run;
  const ChatKeyRead &read = claimed->read;
  if (!read.key) {
    // The key was cleared since the run began: the task stops here. What
    // the user typed meanwhile is kept as after a stop, and the banner says
    // why nothing answers it.
    run_.showHeld(rows_);
    run_.current.reset();
    run_.key.reset();
    const QList<ChatMessage> typed = run_.takeOutbox();
    if (!typed.isEmpty()) {
      history_.append(typed);
      persist(typed);
      error_ = read.refusal;
      keyRefusal_ = read.refusal;
      run_.failedTurn = typed.last().id;
    }
    workflow_.finish(QString());
    tell(event::WorkflowChanged{});
    tellBusy();
    co_return;
  }

  UserMessageOptions options;
  options.origin = MessageOrigin::autoContinue;
  const ChatMessage message = ChatMessage::user(autoContinueMessage(goalText(std::nullopt)), options);
  // Not shown: the continuation speaks for the user, who did not type it.
  run_.carryOver = UserItem{message.id, message.content, {}, {}, MessageOrigin::autoContinue};
  run_.showHeld(rows_);
  setBanner(std::nullopt);
  QCoro::Task<> running = runLoop(message, *read.key, run);
  co_await running;
}

QCoro::Task<> ConversationSession::retryAsync() {
  if (disposed_ || run_.busy()) co_return;
  QPointer<ConversationSession> self(this);
  if (hasUnsaved()) {
    const bool saveFailed = showsUnsaved();
    // A write still under way was tried before this retry: it goes first,
    // then everything left is tried again.
    QCoro::Task<> ongoing = writes_.settled();
    co_await ongoing;
    if (!self || disposed_) co_return;
    writes_.write();
    QCoro::Task<> settling = writes_.settled();
    co_await settling;
    // The banner asked for the save: nothing is sent to the model.
    if (!self || disposed_ || saveFailed || hasUnsaved()) co_return;
  }
  if (run_.busy()) co_return;
  if (const std::optional<ChatMessage> refused = run_.refused) {
    const OneShot<bool> taken;
    QCoro::Task<> sending = sendAsync(refused->content, refused->attachments, refused->images, taken);
    // Known before the run ends; the composer may still hold the text.
    auto announce = [](QPointer<ConversationSession> self, OneShot<bool> taken) -> QCoro::Task<> {
      auto waiting = taken.wait();
      if (co_await waiting && self) self->tell(event::RefusedMessageSent{});
    };
    runDetached(announce(self, taken));
    co_await sending;
    co_return;
  }
  if (const std::optional<ChatMessage> turn = unansweredTurn()) {
    QCoro::Task<> retrying = retryTurn(*turn);
    co_await retrying;
  }
}

QCoro::Task<> ConversationSession::retryTurn(ChatMessage message) {
  QCoro::Task<std::optional<KeyedRun>> claiming = claimKeyedRun();
  const std::optional<KeyedRun> claimed = co_await claiming;
  if (!claimed) co_return;
  const std::shared_ptr<Claim> &run = claimed->run;
  const ChatKeyRead &read = claimed->read;
  const std::optional<ChatMessage> still = unansweredTurn();
  if (!read.key || !still || still->id != message.id) {
    dropClaim(read.refusal);
    co_return;
  }

  // The message keeps its id and its stored row; only the failed run's
  // bubble after it goes, and an answer stored cut off after it.
  qsizetype turnAt = history_.size() - 1;
  while (turnAt > 0 && history_[turnAt].id != message.id) --turnAt;
  QStringList cut;
  for (qsizetype at = turnAt + 1; at < history_.size(); ++at)
    if (history_[at].cut) cut.append(history_[at].id);
  history_.resize(turnAt);
  if (!cut.isEmpty()) queueWrite(conversationId(), DropWrite{cut});
  run_.failedTurn.reset();
  const QList<ChatItem> &items = rows_->items();
  for (qsizetype at = items.size() - 1; at >= 0; --at) {
    const auto *user = std::get_if<UserItem>(&items[at]);
    if (!user || user->id != message.id) continue;
    rows_->truncate(at + 1);
    break;
  }
  run_.carryOver = UserItem{message.id, message.content, message.images, message.attachments, message.origin};
  run_.showHeld(rows_);
  budget_.reset();
  setBanner(std::nullopt);
  QCoro::Task<> running = runLoop(message, *read.key, run);
  co_await running;
}

}  // namespace q7
