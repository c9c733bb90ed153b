#pragma once
// The chat's engine: one conversation open at a time, its history and rows,
// and one agent run at a time from the send to its stored end. The user's
// actions come in as ops (core/agent/session_op.h) through `submit`, the
// one way in. The session claims the run, reads the key, drives the loop
// (or an unattended runner), stores what the run produced through the
// chat's one write queue, continues a run by itself where the budget says
// so, retries a failed exchange, answers the run's requests and speaks the
// reminders. It composes the parts that each hold one concern of their own:
// `RunProjector` (the run's events into rows), `ConversationNavigator` (the
// list, the open conversation and its reads), `UnattendedController`
// (unattended runs, their queue, the desktop shell and the reports) and
// `DigestKeeper` (the digest of a long conversation's older stretch). The
// page (providers/chat_provider.h) only maps what it holds to properties
// and forwards the user's actions as ops; a test drives it with a
// `ChatHost` of its own and a `ChatItemList`.
//
// Runs. Each run is a `ChatRun`: a number and a stop source of its own,
// claimed before the first wait of whatever starts it (a send, a
// continuation, a retry, an unattended goal), so a second send during the
// key read or the waits joins it as an interjection (shown after the first
// bubble, refused with it when there is no key). A stop, a failure, a switch
// or disposal ends the run for the session at once; the run's coroutine
// still reads its stream to the end (a loop is never dropped mid-wait) and
// ignores whatever comes once its run is no longer current, and the loop's
// interjection source answers for that run only. Every text delta of a run
// goes to its one answer; the first text of a later turn opens a paragraph
// of its own (`AssistantItem::appendText`). The run's own user message is
// stored as the run starts (a crash in an hour-long run keeps it); the end's
// store of the same id keeps its place. The answer being written is stored
// as it streams (`AnswerCheckpoint`, at most every second of the `Clock`),
// marked cut until the run ends; a kill leaves the row cut and its cause.
//
// Writes. Every write of the chat (messages, reminders, conversation rows
// and titles, erasures) goes through one `ChatWriteQueue` in the order made;
// a failed write stays at the front with everything after it and the banner
// says so until the last one lands. Clearing or deleting drops what waits of
// that conversation, the erasure itself the next write taken.
//
// End of a run: the rule is `RunBudget`'s. A "max_turns" run that
// progressed continues; else the task is judged (a checklist run), the
// workflow finishes with its verdict and, with auto-approve, an incomplete
// task continues. A continuation claims the run, reads the key again (none:
// the task stops, and what the user typed meanwhile is kept) and sends the
// hidden `autoContinue` message. A retry never touches an answered
// exchange; it does the first that applies: writes what a failed save left
// (asking the model nothing when the banner was about the save); sends the
// message a missing key refused; sends again the user message a failed run
// left last in the history, keeping its id and row.
//
// Approvals and questions are the run's `RunRequests`: `ApprovalAsked` /
// `QuestionAsked` events of the run's own stream, each naming the call that
// waits, answered by id. A stop, failure, hand-over or disposal answers every
// waiting request with "这一轮已经停了".
//
// Unattended runs are the session's own run with the controller's runner in
// place of the loop; queued goals start through the session's claim like
// any run, and a stop empties the queue.
//
// Conversations: a switch stops a busy run first and stores a message still
// queued in the conversation being left; the navigator then drops any read
// of an earlier switch. Reminders fire on the session's clock into the
// conversation open when they fire.
//
// Memory: each run recalls memories for its message, lets `DigestKeeper`
// consider a digest (a switch or a clear resets it, and an attempt under way
// then changes nothing), sends the history past the digest with the digest
// as the conversation summary, and after a run whose stream ended ticks the
// `SummarySchedule` and summarises.
//
// Bounds: one run and one digest attempt at a time; a run's wait for a
// request ends by its time-out (`RunRequests`); queued goals are bounded by
// `UnattendedQueue`; the history sent is trimmed to the work level's limit;
// older pages are read one at a time.
//
// Invariants: nothing throws to the caller of an op but `Clear`'s store
// failure (other failures become the banner); no continuation touches a
// destroyed session (coroutines check a `QPointer` after every wait); only
// the latest conversation's read is applied.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/agent/agent_event.h"
#include "core/agent/answer_checkpoint.h"
#include "core/agent/chat_host.h"
#include "core/agent/chat_item.h"
#include "core/agent/chat_rows.h"
#include "core/agent/chat_run.h"
#include "core/agent/chat_write_queue.h"
#include "core/agent/digest_keeper.h"
#include "core/agent/run_budget.h"
#include "core/agent/run_projector.h"
#include "core/agent/run_requests.h"
#include "core/agent/conversation_navigator.h"
#include "core/agent/session_op.h"
#include "core/agent/unattended_controller.h"
#include "core/agent/workflow_tracker.h"
#include "core/memory/memory_entry.h"
#include "core/memory/memory_summarizer.h"
#include "core/models/attachment.h"
#include "core/models/chat_message.h"
#include "core/models/conversation_store.h"
#include "core/models/image_part.h"
#include "core/models/message_store.h"
#include "core/reminder/reminder.h"
#include "core/todo/todo_list.h"
#include "core/util/async.h"
#include "core/util/stop_token.h"

namespace q7 {

class Clock;
class ReminderScheduler;
class UnattendedRunner;

class ConversationSession : public QObject {
 public:
  static constexpr char16_t kNoKey[] = u"还没设置 API Key。去「设置」里填一个就能开始聊了。";
  static constexpr const char16_t *kPersistFailed = ChatWriteQueue::kPersistFailed;
  // The last exchange of a conversation opened has no finished answer.
  static constexpr char16_t kTurnUnfinished[] =
      u"这一句还没答完：上次写回答时程序关掉了，或者这一轮停了。按「重试」重新回答这一句。";
  static constexpr qint64 kAnswerSaveMs = AnswerCheckpoint::kSaveMs;
  static constexpr qint64 kReminderPollMs = 15'000;

  using UnattendedRun = UnattendedController::Run;

  // What the page hears. `changed` comes at once; `streamed` for text and
  // reasoning, which the page may pace.
  struct Listener {
    std::function<void()> changed;
    std::function<void()> streamed;
    // A refused message was sent after all (by a retry).
    std::function<void()> refusedMessageSent;
    // The unattended run's figures or its presence changed.
    std::function<void()> unattendedChanged;
  };

  // `rows` outlives the session; the clock paces the answer's saves, the
  // requests' time-outs, the queue's gap and the reminders (the process
  // clock when none).
  ConversationSession(std::shared_ptr<ChatHost> host, std::shared_ptr<MessageStore> messages,
                      std::shared_ptr<ConversationStore> conversations, ChatRows *rows, Clock *clock = nullptr);
  ~ConversationSession() override;

  void setListener(Listener listener) { listener_ = std::move(listener); }

  // ---- What the page shows ----
  const QString &conversationId() const { return navigator_.current(); }
  const QList<ChatMessage> &history() const { return history_; }
  bool busy() const { return run_ != nullptr; }
  bool loading() const { return navigator_.loading(); }
  bool hasOlder() const { return navigator_.hasOlder(); }
  bool loadingOlder() const { return navigator_.loadingOlder(); }
  const std::optional<QString> &error() const { return error_; }
  bool canRetry() const;
  const WorkflowTracker &workflow() const { return workflow_; }
  const std::shared_ptr<AssistantItem> &currentAnswer() const { return projector_.answer(); }
  const std::optional<ApprovalAsked> &pendingApproval() const { return approval_; }
  const std::optional<QuestionAsked> &pendingQuestion() const { return question_; }
  // The call that the pending approval is about, if any.
  std::optional<QString> awaitingCallId() const;
  QList<TodoItem> todos() const;
  const QList<Conversation> &conversations() const { return navigator_.list(); }
  const UnattendedRun *unattendedRun() const { return unattended_.run(); }
  bool hotkeyRegistered() const { return unattended_.hotkeyRegistered(); }
  QStringList queuedGoals() const { return unattended_.queuedGoals(); }
  bool unattendedAvailable() const { return unattended_.available(); }
  const DigestKeeper &digests() const { return digests_; }

  // ---- What the user does ----
  // Every action of the user, one op at a time (see session_op.h).
  QCoro::Task<OpResult> submit(SessionOp op);

  // One event of the current run's stream: what the run's own coroutine
  // reads from the loop or the unattended runner. Public so that a test or
  // a benchmark can play a stream without a model.
  void onEvent(const AgentEvent &event);
  // Stores the reminder's message in the open conversation and shows it;
  // gives the message's id. The reminders' scheduler calls it.
  QCoro::Task<std::optional<QString>> onReminderFired(Reminder reminder);

  // ---- The end ----
  // Ends everything this session started; later continuations do nothing.
  void dispose();
  // For the window's close: a busy run ends as a stop does, queued messages
  // of an idle chat are stored, every write is awaited, then dispose.
  QCoro::Task<> shutdownAsync();

 private:
  using Run = ChatRun;
  using MessagesWrite = ChatWriteQueue::MessagesWrite;
  using RowWrite = ChatWriteQueue::RowWrite;
  using EraseWrite = ChatWriteQueue::EraseWrite;
  using DropWrite = ChatWriteQueue::DropWrite;
  using Change = ChatWriteQueue::Change;

  void notify();
  void notifySoon();

  // ---- The ops ----
  QCoro::Task<> sendAsync(QString text, QList<Attachment> attachments, QList<ImagePart> images,
                          OneShot<bool> taken);
  void stop();
  void dismissError();
  QCoro::Task<> retryAsync();
  void resetSession();
  QCoro::Task<> recheckKeyRefusal();
  void resolveApproval(const QString &requestId, bool approved);
  void resolveQuestion(const QString &requestId, UserAnswer answer);
  QCoro::Task<> loadAsync();
  QCoro::Task<> newConversationAsync();
  QCoro::Task<> openConversationAsync(QString id);
  QCoro::Task<> deleteConversationAsync(QString id);
  QCoro::Task<int> loadOlderAsync();
  QCoro::Task<> clearAsync();
  QCoro::Task<bool> startUnattendedAsync(QString goal, std::optional<UserItem> carryOver, bool fromQueue);
  QCoro::Task<bool> handOverToUnattendedAsync();

  // ---- The run ----
  struct KeyedRun {
    std::shared_ptr<Run> run;
    ChatKeyRead read;
  };
  // Every run starts here: claimed at once, before the first wait, then
  // the key read for it. None when, once read, the run is no longer the
  // current one, and the caller then touches nothing.
  QCoro::Task<std::optional<KeyedRun>> claimKeyedRun();
  QCoro::Task<> runLoop(ChatMessage message, QString apiKey, std::shared_ptr<Run> run);
  // The loop's interjection source: the queued messages, oldest first.
  QList<ChatMessage> takeOutbox();
  void noteConversation(const QString &conversationId, std::optional<QString> titleText);
  void finish(const QList<ChatMessage> &newMessages, const QString &stopReason);
  // `midAnswer`: the failure broke off the answer as it streamed.
  void fail(const QString &text, bool midAnswer = false);
  // `cutBy`: the run failed, and an answer it began is kept as cut by it.
  void finishStopped(bool keepPending = true, std::optional<CutCause> cutBy = std::nullopt);
  // The last user message of the history, past an answer cut after it.
  std::optional<ChatMessage> unsentTurn() const;
  // A claimed run that never started (no key, or nothing left to do) lets
  // go of its claim; `refusal` is the banner's why.
  void dropClaim(const std::optional<QString> &refusal);
  void endRun();
  std::optional<QString> goalText(const std::optional<ChatMessage> &message) const;
  // `taken` is set once the message shows: at once, or when the run it
  // waits for has its key (false when that run is refused or stopped).
  void interject(const ChatMessage &message, OneShot<bool> taken);
  void showHeld();
  void dropHeld();
  void dropSession();
  void carryOutPendingReset();
  void noteAnswerText();
  OneShot<std::exception_ptr> queueWrite(const QString &conversationId, Change change) {
    return writes_.queue(conversationId, std::move(change));
  }
  OneShot<std::exception_ptr> persist(QList<ChatMessage> messages, bool atEnd = false) {
    return writes_.persist(conversationId(), std::move(messages), atEnd);
  }
  bool showsUnsaved() const { return error_ && !writes_.banner().isEmpty() && *error_ == writes_.banner(); }
  bool hasUnsaved() const { return writes_.stalled(); }
  // Takes the banner away, except the one for writes still not in.
  void clearBanner();
  // The user message a failed run left as the last of the history.
  std::optional<ChatMessage> unansweredTurn() const;

  // ---- End of a run ----
  std::optional<int> turnsForTodo() const;
  void judgeRun(const QList<ChatMessage> &newMessages, const QString &stopReason, bool wasUnattended);
  void continueRun();
  QCoro::Task<> continueRunAsync();
  QCoro::Task<> retryTurn(ChatMessage message);

  // ---- Approvals and questions ----
  std::shared_ptr<RunRequests> makeRequests();
  void onRequestEvent(const AgentEvent &event);
  void settleRequests();

  // ---- Conversations ----
  // The session's side of a switch: the run, the messages queued, the
  // model session, the history and rows, the digest and the banner.
  void switchTo(const QString &id);
  void offerUnfinishedTurn();
  void startReminders();

  // ---- Memory ----
  QCoro::Task<QList<MemoryEntry>> recallFor(ChatMessage message);
  void maybeSummarize(const std::shared_ptr<AgentSession> &session);

  // ---- Unattended runs ----
  QCoro::Task<> startRunOrFail(ChatMessage message, QString apiKey, std::shared_ptr<Run> run);
  void stopForHandover();
  UnattendedController::Hooks unattendedHooks();

  std::shared_ptr<ChatHost> host_;
  std::shared_ptr<MessageStore> messages_;
  std::shared_ptr<ConversationStore> conversations_;
  ChatRows *rows_;
  Clock *clock_;
  Listener listener_;

  QList<ChatMessage> history_;
  std::optional<QString> error_;
  // The last banner that said why no key could be had.
  std::optional<QString> keyRefusal_;
  RunProjector projector_{rows_};
  std::optional<UserItem> carryOver_;
  std::shared_ptr<Run> run_;
  quint64 runCounter_ = 0;
  std::shared_ptr<AgentSession> session_;
  bool disposed_ = false;
  bool resetPending_ = false;
  WorkflowTracker workflow_;
  std::optional<QString> runKey_;
  QList<ChatMessage> outbox_;
  // Messages sent while the first send of a run still waits for its key:
  // shown after that send's own bubble, or dropped with it (and their
  // senders told, so the composer keeps them).
  struct Held {
    UserItem item;
    OneShot<bool> taken;
  };
  QList<Held> heldItems_;
  // The last message refused for want of a key, kept for a retry.
  std::optional<ChatMessage> refused_;
  // The id of the user message whose run failed before anything answered it.
  std::optional<QString> failedTurn_;

  ChatWriteQueue writes_;
  ConversationNavigator navigator_;
  std::unique_ptr<ReminderScheduler> scheduler_;

  SummarySchedule summarySchedule_{10, 8, 3};
  DigestKeeper digests_;

  RunBudget budget_;
  std::shared_ptr<RunRequests> requests_;
  std::optional<ApprovalAsked> approval_;
  std::optional<QuestionAsked> question_;

  UnattendedController unattended_;
};

}  // namespace q7
