#include "core/agent/conversation_session.h"

#include <QScopeGuard>

#include "core/agent/context_fit.h"
#include "core/agent/unattended_runner.h"
#include "core/models/prune_old_images.h"
#include "core/models/conversation.h"
#include "core/reminder/reminder_scheduler.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/ids.h"
#include "core/util/text.h"
#include "core/util/errors.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[chat]";

QString eventName(const AgentEvent &event) {
  static const char *const names[] = {"TurnStarted",   "UserInterjected", "TextDelta",       "ReasoningDelta",
                                      "ToolCallStarted", "ToolCallFinished", "TurnComplete",  "UsageReported",
                                      "ContextTrimmed", "ContextCompacted", "UnattendedReportReady",
                                      "ApprovalAsked",  "QuestionAsked",   "RequestAnswered",
                                      "RunComplete",    "AgentFailed"};
  static_assert(std::size(names) == std::variant_size_v<AgentEvent>);
  return QString::fromLatin1(names[event.index()]);
}

}  // namespace

ConversationSession::ConversationSession(std::shared_ptr<ChatHost> host, std::shared_ptr<MessageStore> messages,
                                         std::shared_ptr<ConversationStore> conversations, ChatRows *rows,
                                         Clock *clock)
    : host_(std::move(host)),
      messages_(std::move(messages)),
      conversations_(std::move(conversations)),
      rows_(rows),
      clock_(clock ? clock : &Clock::instance()),
      workflow_(clock_),
      writes_(messages_, conversations_, clock_),
      navigator_(messages_, conversations_, &writes_, rows_, [this] { tellReading(); }),
      unattended_(host_->unattended(), rows_, clock_, unattendedHooks()) {
  budget_ = RunBudget(clock_);
  requests_ = makeRequests();
  // The queue's writer may outlive this session: dispose() detaches it, and
  // it reports nothing after.
  writes_.setListener({
      .stalled =
          [this](const QString &banner) {
            if (disposed_) return;
            setBanner(banner);
          },
      .drained =
          [this](const QString &banner) {
            if (disposed_ || error_ != banner) return;
            setBanner(std::nullopt);
          },
      .rowsChanged =
          [this] {
            if (!disposed_) runDetached(navigator_.refresh());
          },
  });
}

ConversationSession::~ConversationSession() { dispose(); }

bool ConversationSession::canRetry() const {
  if (busy() || !error_) return false;
  return hasUnsaved() || run_.refused || unansweredTurn();
}

std::optional<ChatMessage> ConversationSession::unansweredTurn() const {
  if (!run_.failedTurn || history_.isEmpty()) return std::nullopt;
  qsizetype at = history_.size() - 1;
  // An answer cut off as it was written does not answer its turn.
  if (history_[at].role == Role::assistant && history_[at].cut) --at;
  if (at < 0) return std::nullopt;
  const ChatMessage &turn = history_[at];
  if (turn.role != Role::user || turn.id != *run_.failedTurn) return std::nullopt;
  return turn;
}

void ConversationSession::dismissError() {
  if (!error_) return;
  setBanner(std::nullopt);
}

void ConversationSession::interject(const ChatMessage &message, OneShot<bool> taken) {
  UserItem item{message.id, message.content, message.images, message.attachments, MessageOrigin::chat};
  if (run_.carryOver) {
    rows_->append(item);
    taken.set(true);
  } else {
    run_.held.append({item, taken});
  }
  run_.outbox.append(message);
  budget_.reset();
  setBanner(std::nullopt);
}

QList<TodoItem> ConversationSession::todos() const {
  if (!session_) return {};
  return session_->context()->todos().items();
}

QCoro::Task<> ConversationSession::sendAsync(QString text, QList<Attachment> attachments, QList<ImagePart> images,
                                      OneShot<bool> taken) {
  // Every way out that did not take the message says so.
  auto untaken = qScopeGuard([taken]() mutable { taken.set(false); });
  const QString trimmed = trim(text);
  if (disposed_ || (trimmed.isEmpty() && attachments.isEmpty() && images.isEmpty())) co_return;
  UserMessageOptions options;
  options.attachments = attachments;
  options.images = images;
  const ChatMessage message = ChatMessage::user(trimmed, options);
  if (run_.busy()) {
    // Told by the interjection: at once, or when the run it waits for has
    // its key.
    untaken.dismiss();
    interject(message, taken);
    co_return;
  }
  QCoro::Task<std::optional<KeyedRun>> claiming = claimKeyedRun();
  const std::optional<KeyedRun> claimed = co_await claiming;
  if (!claimed) co_return;
  const std::shared_ptr<Claim> &run = claimed->run;
  const std::optional<QString> &key = claimed->read.key;
  const std::optional<QString> &refusal = claimed->read.refusal;
  if (refusal) {
    // A retry sends this one.
    run_.refused = message;
    dropClaim(refusal);
    co_return;
  }

  run_.refused.reset();
  run_.failedTurn.reset();
  taken.set(true);
  run_.carryOver = UserItem{message.id, message.content, message.images, message.attachments, MessageOrigin::chat};
  rows_->append(*run_.carryOver);
  run_.showHeld(rows_);
  budget_.reset();
  setBanner(std::nullopt);

  // While a conversation's read is under way its history only looks empty.
  const bool firstMessage = history_.isEmpty() && !navigator_.opening();
  noteConversation(conversationId(), firstMessage ? std::optional(trimmed) : std::nullopt);
  QCoro::Task<> running = runLoop(message, *key, run);
  co_await running;
}

void ConversationSession::noteConversation(const QString &conversationId, std::optional<QString> titleText) {
  RowWrite row{.make = true, .touch = true, .title = std::nullopt};
  if (titleText) row.title = Conversation::titleFrom(*titleText);
  navigator_.writeRow(conversationId, row);
  tellReading();
}

QCoro::Task<> ConversationSession::runLoop(ChatMessage message, QString apiKey, std::shared_ptr<Claim> run) {
  QPointer<ConversationSession> self(this);
  std::shared_ptr<ChatHost> host = host_;
  run_.key = apiKey;
  // Stored now, not with the answer: a run may last an hour, and a crash or
  // a power loss meanwhile must not take the user's words with it. The
  // end's store of the same id keeps this place, or moves it behind a
  // reminder stored meanwhile (see `ChatRun::Claim::overtaken`).
  persist({message});

  QCoro::Task<> preparing = host->prepareRun();
  co_await preparing;
  if (!self || disposed_ || !run_.isCurrent(run)) co_return;

  if (!session_) session_ = host->openSession(apiKey, requests_->approvalCallback(), requests_->questionCallback());
  // A stopped run still finishing a tool call keeps its session alive.
  std::shared_ptr<AgentSession> session = session_;
  const std::shared_ptr<ToolContext> context = session->context();
  TodoList &todos = context->todos();
  budget_.noteChecklistAtStart(&todos);
  workflow_.start(goalText(message), todos);
  session->prepareForRun();
  tell(event::WorkflowChanged{});
  tellTodos();

  projector_.open();

  QCoro::Task<QList<MemoryEntry>> recalling = recallFor(message);
  const QList<MemoryEntry> recalled = co_await recalling;
  if (!self || disposed_ || !run_.isCurrent(run)) co_return;
  if (!disposed_) digests_.consider(history_, session->client());

  QList<ChatMessage> history = pruneOldImages(digests_.pastDigest(history_));
  history = trimHistory(history, session->workLevel().historyLimit).messages;
  qsizetype withImages = 0;
  for (const ChatMessage &sent : history)
    if (!sent.images.isEmpty()) ++withImages;
  debugLine(kTag, u"发出历史 %1 条，其中带图 %2 条"_s.arg(history.size()).arg(withImages));

  std::shared_ptr<AgentLoop> loop = session->loop();
  // Answers for this run only: a later run installs its own.
  loop->setInterjections([self, run]() -> QList<ChatMessage> {
    if (!self || !self->run_.isCurrent(run)) return {};
    const QList<ChatMessage> taken = self->run_.takeOutbox();
    // Stored as they join the run, as the run's own message was: an answer
    // stored while it streams after them must come after them on reload.
    // The end's store of the same ids keeps these places.
    if (!taken.isEmpty()) self->persist(taken);
    return taken;
  });
  AgentLoop::RunOptions options;
  options.taskGoal = goalText(message);
  options.maxTurns = turnsForTodo();
  options.recalled = recalled;
  options.conversationSummary = digests_.digest();
  options.stop = run->stop.token();
  // An unattended run drives the loop round by round through its runner,
  // which this frame keeps alive as long as the stream.
  std::shared_ptr<UnattendedRunner> runner;
  QCoro::AsyncGenerator<AgentEvent> stream = [&] {
    if (!unattended_.active()) {
      // What this run's calls ask the user comes on its own stream.
      options.inbox = std::make_shared<RunInbox>();
      requests_->attach(options.inbox);
      return loop->run(history, message, options);
    }
    runner = unattended_.makeRunner(history, message, recalled, digests_.digest(), session->loop(),
                                    [self, run] { return !self || !self->run_.isCurrent(run); });
    return runner->run(run->stop.token());
  }();
  try {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      if (self && !disposed_ && run_.isCurrent(run)) onEvent(*it);
      co_await ++it;
    }
  } catch (...) {
    const QString failure = failureText(std::current_exception());
    if (self && !disposed_ && run_.isCurrent(run)) fail(u"出了点问题："_s + failure);
  }
  // Runs whose stream ended count towards the summariser; stopped ones not.
  if (self && !disposed_ && !run->stopped) maybeSummarize(session);
}

std::optional<QString> ConversationSession::goalText(const std::optional<ChatMessage> &message) const {
  // The request this run serves: the one the user just sent, or, for a
  // continuation, the newest one the user typed.
  const auto typed = [](const ChatMessage &m) { return m.role == Role::user && m.origin != MessageOrigin::autoContinue; };
  if (message && typed(*message)) return message->content;
  for (auto it = history_.crbegin(); it != history_.crend(); ++it)
    if (typed(*it)) return it->content;
  return std::nullopt;
}

void ConversationSession::onEvent(const AgentEvent &event) {
  try {
    workflow_.onEvent(event);
    // The stored row follows the first answer only: it gets its last words
    // before the answer goes on in another item.
    if (std::holds_alternative<UserInterjected>(event) && run_.busy())
      run_.current->answer->flush(projector_.answer().get());
    const RunProjector::Change shown = projector_.apply(event);
    if (std::holds_alternative<TurnStarted>(event)) {
      unattended_.onTurn();
    } else if (const auto *ready = std::get_if<UnattendedReportReady>(&event)) {
      unattended_.onReport(ready->report);
    } else if (std::holds_alternative<TextDelta>(event)) {
      noteAnswerText();
    } else if (std::holds_alternative<ToolCallStarted>(event)) {
      tell(event::CallsChanged{});
    } else if (std::holds_alternative<ToolCallFinished>(event)) {
      if (session_) workflow_.syncTodo(session_->context()->todos());
      tell(event::CallsChanged{});
      // What a call changes beside its row: the checklist, or what the
      // desktop turned out to allow.
      tellTodos();
      tellUnattendedOffer();
    } else if (const auto *usage = std::get_if<UsageReported>(&event)) {
      budget_.noteUsage(usage->usage.promptTokens + usage->usage.completionTokens);
    } else if (std::holds_alternative<ApprovalAsked>(event) || std::holds_alternative<QuestionAsked>(event) ||
               std::holds_alternative<RequestAnswered>(event)) {
      onRequestEvent(event);
    } else if (const auto *complete = std::get_if<RunComplete>(&event)) {
      finish(complete->newMessages, complete->stopReason);
      return;
    } else if (const auto *failed = std::get_if<AgentFailed>(&event)) {
      // An unattended runner goes on after a failed round.
      if (unattended_.active()) {
        setBanner(failed->message);
      } else {
        fail(failed->message, failed->midAnswer);
        return;
      }
    }
    if (shown == RunProjector::Change::streamed) tell(event::AnswerStreamed{});
    else tell(event::WorkflowChanged{});
  } catch (...) {
    debugLine(kTag, u"处理 "_s + eventName(event) + u" 时出错："_s + describeException(std::current_exception()) +
                        u"\n"_s + exceptionStack(std::current_exception()));
  }
}

void ConversationSession::dropClaim(const std::optional<QString> &refusal) {
  // Whatever was sent during the claim goes with it, and stays with the
  // user: the composer keeps it.
  run_.outbox.clear();
  run_.dropHeld();
  run_.current.reset();
  // A banner that says no key could be had goes once the settings give one.
  if (refusal) error_ = keyRefusal_ = refusal;
  tellBusy();
}

void ConversationSession::endRun() {
  requests_->detach();
  if (run_.busy()) run_.current->answer->stop();
  run_.carryOver.reset();
  projector_.forget();
  run_.dropHeld();
  run_.current.reset();
  carryOutPendingReset();
  tellBusy();
}

void ConversationSession::finish(const QList<ChatMessage> &finished, const QString &stopReason) {
  const bool wasUnattended = unattended_.active();
  QList<ChatMessage> newMessages = finished;
  if (run_.busy()) run_.current->answer->adopt(newMessages);
  projector_.close(stopReason);
  history_.append(newMessages);
  const bool overtaken = run_.busy() && run_.current->overtaken;
  endRun();
  unattended_.close(error_);
  QList<ChatMessage> toStore;
  for (const ChatMessage &message : newMessages)
    if (message.role != Role::system) toStore.append(message);
  persist(toStore, overtaken);
  tellBanner();
  tellTodos();
  judgeRun(newMessages, stopReason, wasUnattended);
  // Goals queued while an interactive run went on start once it is over.
  if (!unattended_.active()) unattended_.startNextSoon();
}

void ConversationSession::stop() {
  if (!run_.busy()) return;
  run_.current->stopped = true;
  unattended_.clearQueue();
  tellUnattendedOffer();
  settleRequests();
  run_.current->stop.requestStop();
  finishStopped();
}

void ConversationSession::fail(const QString &text, bool midAnswer) {
  if (!run_.busy()) return;
  setBanner(text);
  run_.current->stop.requestStop();
  // What the answer said before the failure is only its start: stored, shown
  // and sent on as cut, never as a finished answer.
  finishStopped(true, midAnswer ? CutCause::serviceBroke : CutCause::runFailed);
  // Only a turn nothing answered (or an answer cut off) may be sent again.
  if (unsentTurn()) run_.failedTurn = unsentTurn()->id;
  tellBanner();
}

std::optional<ChatMessage> ConversationSession::unsentTurn() const {
  qsizetype at = history_.size() - 1;
  if (at >= 0 && history_[at].role == Role::assistant && history_[at].cut) --at;
  if (at < 0 || history_[at].role != Role::user) return std::nullopt;
  return history_[at];
}

void ConversationSession::finishStopped(bool keepPending, std::optional<CutCause> cutBy) {
  // The run is over: nothing it asked can still be answered.
  settleRequests();
  QList<ChatMessage> kept;
  if (keepPending && run_.carryOver) kept.append(run_.carryOver->message());
  const std::shared_ptr<AssistantItem> answer = projector_.answer();
  if (answer) {
    const QString partial = trim(answer->text);
    if (!partial.isEmpty() && cutBy) answer->cutCause = *cutBy;
    projector_.close(!partial.isEmpty() && cutBy ? AssistantItem::kCut.toString() : u"stopped"_s);
    if (!partial.isEmpty()) {
      ChatMessage message = ChatMessage::assistant(partial);
      if (cutBy) {
        message.cut = true;
        message.cutCause = *cutBy;
      }
      kept.append(message);
    }
  }
  // What was stored as it streamed is no longer cut: the run ended here.
  if (run_.busy() && run_.current->answer->started()) {
    if (!run_.current->answer->follows(answer.get())) run_.current->answer->storeFinished();
    else run_.current->answer->adopt(kept);
  }
  if (run_.carryOver) kept.append(run_.takeOutbox());
  else run_.outbox.clear();
  history_.append(kept);
  persist(kept, run_.busy() && run_.current->overtaken);
  workflow_.finish(QString());
  tell(event::WorkflowChanged{});
  endRun();
  // An unattended run stopped before its own report: the report its close
  // writes is stored as the run's last word, so the next start shows how
  // it ended rather than a question left unanswered.
  if (const std::optional<UnattendedReport> report = unattended_.close(error_)) {
    const ChatMessage told = ChatMessage::assistant(report->render());
    history_.append(told);
    persist({told});
  }
  if (!unattended_.active()) unattended_.startNextSoon();
  tellBanner();
}

void ConversationSession::noteAnswerText() {
  // An unattended run stores each of its rounds as it ends.
  if (!run_.busy() || unattended_.active() || !projector_.answer()) return;
  run_.current->answer->noteText(projector_.answer());
}

void ConversationSession::clearBanner() {
  if (hasUnsaved() && !writes_.banner().isEmpty()) setBanner(writes_.banner());
  else setBanner(std::nullopt);
}

void ConversationSession::dropSession() {
  if (!session_) return;
  // The checklist goes with the session; the strip must not keep showing it.
  const bool hadTodos = session_->context()->todos().isNotEmpty();
  session_->dispose();
  session_.reset();
  if (hadTodos) tellTodos();
}

void ConversationSession::carryOutPendingReset() {
  if (!run_.resetPending) return;
  run_.resetPending = false;
  dropSession();
  summarySchedule_.reset();
}

void ConversationSession::resetSession() {
  if (keyRefusal_ && error_ == keyRefusal_) runDetached(recheckKeyRefusal());
  if (run_.busy()) {
    run_.resetPending = true;
    return;
  }
  dropSession();
  summarySchedule_.reset();
}

QCoro::Task<> ConversationSession::recheckKeyRefusal() {
  QPointer<ConversationSession> self(this);
  std::shared_ptr<ChatHost> host = host_;
  const std::optional<QString> shown = error_;
  QCoro::Task<ChatKeyRead> reading = host->readKey();
  const ChatKeyRead read = co_await reading;
  // Another banner took its place meanwhile: that one stays.
  if (!self || disposed_ || error_ != shown) co_return;
  keyRefusal_ = read.key ? std::nullopt : read.refusal;
  setBanner(keyRefusal_);
}

QCoro::Task<> ConversationSession::clearAsync() {
  if (run_.busy()) stop();
  rows_->replaceAll({});
  history_.clear();
  run_.outbox.clear();
  run_.refused.reset();
  run_.failedTurn.reset();
  // The conversation's row and title stay; nothing of its messages that
  // waits or is under way comes back.
  writes_.drop(conversationId(), false);
  unattended_.forgetQueue();
  tellUnattendedOffer();
  budget_.reset();
  digests_.reset();
  // A conversation read still under way would bring back what was cleared.
  navigator_.forgetReads();
  tellReading();
  run_.key.reset();
  clearBanner();
  QPointer<ConversationSession> self(this);
  const OneShot<std::exception_ptr> clearing = queueWrite(conversationId(), EraseWrite{.row = false});
  auto waiting = clearing.wait();
  const std::exception_ptr failure = co_await waiting;
  if (self && !disposed_) tellBanner();
  if (failure) std::rethrow_exception(failure);
}

void ConversationSession::dispose() {
  if (disposed_) return;
  disposed_ = true;
  settleRequests();
  requests_->close();
  unattended_.dispose();
  navigator_.dispose();
  // The run's stream ends at its next step; its coroutine reads it out.
  if (run_.busy()) run_.current->stop.requestStop();
  if (run_.busy()) run_.current->answer->stop();
  run_.current.reset();
  if (scheduler_) scheduler_->dispose();
  digests_.reset();
  dropSession();
  writes_.detach();
}

QCoro::Task<> ConversationSession::shutdownAsync() {
  if (disposed_) co_return;
  if (run_.busy()) {
    stop();
  } else if (!run_.outbox.isEmpty()) {
    const QList<ChatMessage> left = run_.takeOutbox();
    history_.append(left);
    persist(left);
  }
  // The last chance for what a failed save left.
  writes_.write();
  QPointer<ConversationSession> self(this);
  QCoro::Task<> settling = writes_.settled();
  co_await settling;
  if (self) dispose();
}

void ConversationSession::tell(SessionEvent event) {
  if (!disposed_ && listener_) listener_(event);
}

void ConversationSession::tellBusy() {
  tell(event::BusyChanged{busy()});
  tellBanner();
}

void ConversationSession::tellBanner() { tell(event::BannerChanged{error_, canRetry()}); }

void ConversationSession::setBanner(std::optional<QString> text) {
  error_ = std::move(text);
  tellBanner();
}

void ConversationSession::tellTodos() { tell(event::TodosChanged{todos()}); }

void ConversationSession::tellReading() {
  tell(event::ConversationsChanged{navigator_.list()});
  tell(event::ReadingChanged{navigator_.loading(), navigator_.hasOlder(), navigator_.loadingOlder()});
}

void ConversationSession::tellUnattendedOffer() {
  tell(event::UnattendedOffer{unattended_.available(), unattended_.hotkeyRegistered(), unattended_.queuedGoals()});
}

}  // namespace q7
