// The session's side of unattended runs: claiming one for a goal (typed,
// queued or handed over by the interactive run in progress) and running it
// as the session's own run. Everything that is only about running with
// nobody at the computer is `UnattendedController`'s.

#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/errors.h"
#include "core/util/text.h"
#include "core/agent/conversation_session.h"

namespace q7 {

using namespace Qt::StringLiterals;

void ConversationSession::tellUnattendedFigures() {
  std::optional<event::UnattendedFigures> figures;
  if (const UnattendedRun *run = unattended_.run())
    figures = event::UnattendedFigures{run->id, run->goal, run->turns, run->tokens};
  tell(event::UnattendedChanged{figures});
}

UnattendedController::Hooks ConversationSession::unattendedHooks() {
  return UnattendedController::Hooks{
      .busy = [this] { return busy(); },
      .stop = [this] { stop(); },
      .start = [this](QString goal) { return startUnattendedAsync(std::move(goal), std::nullopt, true); },
      .changed = [this] { tellUnattendedOffer(); },
      .figuresChanged = [this] { tellUnattendedFigures(); },
  };
}

QCoro::Task<bool> ConversationSession::startUnattendedAsync(QString goal, std::optional<UserItem> carryOver,
                                                            bool fromQueue) {
  const QString trimmed = trim(goal);
  if (disposed_ || trimmed.isEmpty() || run_.busy()) co_return false;
  QPointer<ConversationSession> self(this);
  QCoro::Task<std::optional<KeyedRun>> claiming = claimKeyedRun();
  const std::optional<KeyedRun> claimed = co_await claiming;
  if (!claimed) co_return false;
  const std::shared_ptr<Claim> &run = claimed->run;
  const std::optional<QString> &key = claimed->read.key;
  const std::optional<QString> &refusal = claimed->read.refusal;
  if (refusal) {
    dropClaim(refusal);
    co_return false;
  }

  unattended_.begin(trimmed, fromQueue);
  UserMessageOptions options;
  if (carryOver) {
    options.id = carryOver->id;
    options.images = carryOver->images;
    options.origin = carryOver->origin;
  }
  const ChatMessage message = ChatMessage::user(trimmed, options);
  if (carryOver) {
    run_.carryOver = *carryOver;
  } else {
    run_.carryOver = UserItem{message.id, trimmed, {}, {}, MessageOrigin::chat};
    rows_->append(*run_.carryOver);
  }
  run_.showHeld(rows_);
  budget_.reset();
  tellUnattendedFigures();
  setBanner(std::nullopt);

  // While a conversation's read is under way its history only looks empty.
  const bool firstMessage = history_.isEmpty() && !navigator_.opening();
  noteConversation(conversationId(), firstMessage ? std::optional(trimmed) : std::nullopt);

  QCoro::Task<> arming = unattended_.arm();
  co_await arming;
  if (!self || disposed_ || !run_.isCurrent(run)) co_return false;

  runDetached(startRunOrFail(message, *key, run));
  co_return true;
}

QCoro::Task<> ConversationSession::startRunOrFail(ChatMessage message, QString apiKey, std::shared_ptr<Claim> run) {
  QPointer<ConversationSession> self(this);
  try {
    QCoro::Task<> running = runLoop(std::move(message), std::move(apiKey), run);
    co_await running;
  } catch (...) {
    const QString failure = failureText(std::current_exception());
    if (self && !self->disposed_ && self->run_.isCurrent(run)) self->fail(u"出了点问题："_s + failure);
  }
}

QCoro::Task<bool> ConversationSession::handOverToUnattendedAsync() {
  if (disposed_ || !run_.busy() || unattended_.active()) co_return false;
  const QString goal = UnattendedController::handoverGoal(run_.carryOver, history_);
  if (goal.isEmpty()) co_return false;
  const std::optional<UserItem> item = run_.carryOver;
  const qsizetype keptFrom = history_.size();
  stopForHandover();

  QPointer<ConversationSession> self(this);
  QCoro::Task<bool> starting = startUnattendedAsync(goal, item, false);
  const bool started = co_await starting;
  if (!self || started || !item) co_return started;
  // Refused: the message the user sent stays, above its partial answer,
  // as after a plain stop.
  if (keptFrom <= history_.size()) history_.insert(keptFrom, item->message());
  co_return false;
}

void ConversationSession::stopForHandover() {
  settleRequests();
  run_.current->stopped = true;
  run_.current->stop.requestStop();
  // Stored ahead of the partial answer, so a reload shows the question
  // above its answer; the unattended run's own store of the same id keeps
  // this place.
  if (run_.carryOver) persist({run_.carryOver->message()});
  finishStopped(false);
}

}  // namespace q7
