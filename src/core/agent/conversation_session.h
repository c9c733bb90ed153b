#pragma once
// The chat's engine: one conversation open at a time, its history and rows,
// and one agent run at a time from the send to its stored end. It claims
// the run, reads the key, drives the loop (or an unattended runner), turns
// the run's events into rows, stores what the run produced through the
// chat's one write queue, continues a run by itself where the budget says
// so, retries a failed exchange, queues unattended goals, keeps the digest
// of a long conversation's older stretch and speaks the reminders. The page
// (providers/chat_provider.h) only maps what it holds to properties and
// forwards the user's actions; a test drives it with a `ChatHost` of its own
// and a `ChatItemList`.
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
// as it streams (`AnswerCheckpoint`, at most every 2 s of the `Clock`),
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
// hidden `autoContinue` message. `retry()` never touches an answered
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
// Unattended runs are the session's own run with an `UnattendedRunner` in
// place of the loop; the desktop shell is armed (keep-awake, the stop hot
// key) and disarmed at the close, which writes the report, the log's finish
// line and the notification. Queued goals start `kQueueGapMs` of `Clock`
// time after any run that did not end by a user stop (a stop empties the
// queue); two or more end with a `QueueSummaryItem`.
//
// Conversations: every switch raises a generation, so only the read of the
// conversation opened last is applied, in front of whatever arrived since
// the switch. A switch stops a busy run first and stores a message still
// queued in the conversation being left. Older pages go in above the rows
// (not into the history). Reminders fire on the session's clock into the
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
// Invariants: nothing throws to the caller of an action (failures become the
// banner); no continuation touches a destroyed session (coroutines check a
// `QPointer` after every wait); only the latest conversation's read is
// applied.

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
#include "core/agent/unattended_queue.h"
#include "core/agent/unattended_records.h"
#include "core/agent/unattended_report.h"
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
class DesktopShell;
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
  static constexpr qint64 kQueueGapMs = 400;
  // How much an unattended run may spend.
  static constexpr UnattendedBudgetLevel kUnattendedLevel = UnattendedBudgetLevel::loose;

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

  struct UnattendedRun {
    QString id;
    QString goal;
    bool fromQueue = false;
    int turns = 0;
    qint64 tokens = 0;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    qint64 startedAt = 0;  // microseconds since the epoch
    QList<UnattendedRoundRecord> rounds;
    std::optional<UnattendedReport> report;
  };

  // `rows` outlives the session; the clock paces the answer's saves, the
  // requests' time-outs, the queue's gap and the reminders (the process
  // clock when none).
  ConversationSession(std::shared_ptr<ChatHost> host, std::shared_ptr<MessageStore> messages,
                      std::shared_ptr<ConversationStore> conversations, ChatRows *rows, Clock *clock = nullptr);
  ~ConversationSession() override;

  void setListener(Listener listener) { listener_ = std::move(listener); }
  Clock *clock() const { return clock_; }
  const std::shared_ptr<ChatHost> &host() const { return host_; }

  // ---- What the page shows ----
  const QString &conversationId() const { return conversationId_; }
  const QList<ChatMessage> &history() const { return history_; }
  bool busy() const { return run_ != nullptr; }
  bool loading() const { return loading_; }
  bool hasOlder() const { return !olderChunk_.isEmpty(); }
  bool loadingOlder() const { return loadingOlder_; }
  const std::optional<QString> &error() const { return error_; }
  bool canRetry() const;
  const WorkflowTracker &workflow() const { return workflow_; }
  const std::shared_ptr<AssistantItem> &currentAnswer() const { return projector_.answer(); }
  const std::optional<ApprovalAsked> &pendingApproval() const { return approval_; }
  const std::optional<QuestionAsked> &pendingQuestion() const { return question_; }
  // The call that the pending approval is about, if any.
  std::optional<QString> awaitingCallId() const;
  QList<TodoItem> todos() const;
  const QList<Conversation> &conversations() const { return conversationList_; }
  const UnattendedRun *unattendedRun() const { return unattended_.get(); }
  bool hotkeyRegistered() const { return hotkeyRegistered_; }
  QStringList queuedGoals() const;
  bool unattendedAvailable() const;
  const DigestKeeper &digests() const { return digests_; }

  // ---- Sending, stopping, retrying ----
  // Completes when the run it started ends; a send while busy only queues
  // an interjection. `taken` is set as soon as that is known: true once the
  // message shows (or waits beside the run), false when the session refused
  // it and the user still holds it.
  QCoro::Task<> sendAsync(QString text, QList<Attachment> attachments = {}, QList<ImagePart> images = {},
                          OneShot<bool> taken = {});
  void stop();
  void dismissError();
  // What the banner's retry does (see above). Completes when the write or
  // the new run ends.
  QCoro::Task<> retryAsync();
  // The loop's interjection source: the queued messages, oldest first.
  QList<ChatMessage> takeOutbox();
  // One event of the current run's stream.
  void onEvent(const AgentEvent &event);
  // At once when idle, at the end of the run when busy; a banner that said
  // no key could be had is checked again.
  void resetSession();
  // While the banner says no key could be had: reads the key again, and
  // takes the banner away when there is one now.
  QCoro::Task<> recheckKeyRefusal();

  // ---- Approvals and questions ----
  // An answer for a request that is no longer the pending one is ignored.
  void resolveApproval(const QString &requestId, bool approved);
  void resolveQuestion(const QString &requestId, UserAnswer answer);

  // ---- Conversations ----
  // Reads the list and opens the last open conversation (or c_legacy, or
  // the newest), then starts the reminders. Called once.
  QCoro::Task<> loadAsync();
  QCoro::Task<> newConversationAsync();
  // A later switch wins over this one's read.
  QCoro::Task<> openConversationAsync(QString id);
  QCoro::Task<> renameConversationAsync(QString id, QString title);
  QCoro::Task<> deleteConversationAsync(QString id);
  QCoro::Task<> reloadConversationsAsync();
  // Answers how many items the next older page added.
  QCoro::Task<int> loadOlderAsync();
  // The open conversation's messages are deleted; throws what the store
  // throws (the conversation shown is empty by then).
  QCoro::Task<> clearAsync();
  // Stores the reminder's message in the open conversation and shows it;
  // gives the message's id.
  QCoro::Task<std::optional<QString>> onReminderFired(Reminder reminder);
  // Stored messages as the chat shows them: hidden continuations and tool
  // results left out, each tool call with its stored result (`later` holds
  // the messages stored after them).
  static QList<ChatItem> rebuildItems(const QList<ChatMessage> &messages, const QList<ChatMessage> &later = {});

  // ---- Unattended runs ----
  // True when the run started; false for a blank goal, while busy, without
  // a key (the banner says so) or after disposal.
  QCoro::Task<bool> startUnattendedAsync(QString goal, std::optional<UserItem> carryOver = std::nullopt,
                                         bool fromQueue = false);
  // The interactive run in progress goes on unattended, with the goal its
  // user asked for; false (and the run goes on) without one.
  QCoro::Task<bool> handOverToUnattendedAsync();
  bool enqueueUnattended(const QString &goal);
  static QString handoverGoal(const std::optional<UserItem> &carryOver, const QList<ChatMessage> &history);
  // The report of a run that ended before its runner wrote one.
  static UnattendedReport interruptedReport(const UnattendedRun &run, const std::optional<QString> &error,
                                            qint64 nowMicros, std::optional<double> pricePerMillion);
  static std::pair<QString, QString> unattendedDoneNotice(const UnattendedReport &report);
  static std::pair<QString, QString> queueDoneNotice(const QList<QueueOutcome> &outcomes);

  // ---- The end ----
  // Ends everything this session started; later continuations do nothing.
  void dispose();
  bool disposed() const { return disposed_; }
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
  void noteConversation(const QString &conversationId, std::optional<QString> titleText);
  void finish(const QList<ChatMessage> &newMessages, const QString &stopReason);
  void fail(const QString &text);
  void finishStopped(bool keepPending = true);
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
    return writes_.persist(conversationId_, std::move(messages), atEnd);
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
  QCoro::Task<> refreshConversations();
  void applyOpened(const QList<ChatMessage> &messages);
  void switchTo(const QString &id);
  void offerUnfinishedTurn();
  void startReminders();

  // ---- Memory ----
  QCoro::Task<QList<MemoryEntry>> recallFor(ChatMessage message);
  void maybeSummarize(const std::shared_ptr<AgentSession> &session);

  // ---- Unattended runs ----
  std::shared_ptr<UnattendedRunner> makeUnattendedRunner(const QList<ChatMessage> &history, const ChatMessage &goal,
                                                         const QList<MemoryEntry> &recalled,
                                                         const std::shared_ptr<Run> &run);
  void onUnattendedTurn();
  void onUnattendedReport(const UnattendedReport &report);
  QCoro::Task<> onUnattendedRound(UnattendedRoundRecord record);
  QCoro::Task<> startRunOrFail(ChatMessage message, QString apiKey, std::shared_ptr<Run> run);
  void stopForHandover();
  void closeUnattended();
  QCoro::Task<> armDesktopShell();
  void disarmDesktopShell();
  QCoro::Task<> listenForHotkey(std::shared_ptr<DesktopShell> shell, StopToken stop);
  void startNextQueuedSoon();
  QCoro::Task<> startNextQueuedLater(StopToken stop);
  QCoro::Task<> startNextQueued();
  void showUnattended();
  static std::shared_ptr<UnattendedHost> unattendedHostOf(const ChatHost &host);

  std::shared_ptr<ChatHost> host_;
  std::shared_ptr<UnattendedHost> unattendedHost_;
  std::shared_ptr<MessageStore> messages_;
  std::shared_ptr<ConversationStore> conversations_;
  ChatRows *rows_;
  Clock *clock_;
  Listener listener_;

  QString conversationId_;
  QList<ChatMessage> history_;
  bool loading_ = true;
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

  QList<Conversation> conversationList_;
  // Raised by every switch, so a slower read of an earlier one is dropped.
  quint64 switchGeneration_ = 0;
  // A switch's read has not landed yet: the chat shown is not the whole
  // conversation.
  bool opening_ = false;
  // The oldest messages read so far, the first of them the anchor of the
  // next older page; empty once the first message shows.
  QList<ChatMessage> olderChunk_;
  bool loadingOlder_ = false;
  std::unique_ptr<ReminderScheduler> scheduler_;

  SummarySchedule summarySchedule_{10, 8, 3};
  DigestKeeper digests_;

  RunBudget budget_;
  std::shared_ptr<RunRequests> requests_;
  std::optional<ApprovalAsked> approval_;
  std::optional<QuestionAsked> question_;

  std::shared_ptr<UnattendedRun> unattended_;
  bool hotkeyRegistered_ = false;
  std::unique_ptr<StopSource> hotkeyListener_;
  UnattendedQueue queue_;
  QList<QueueOutcome> queueOutcomes_;
  bool startingQueued_ = false;
  std::unique_ptr<StopSource> queueTimer_;
};

}  // namespace q7
