#pragma once
// The chat's engine: one conversation open at a time, its history and rows,
// and one run at a time from the send to its stored end. The user's actions
// come in as ops through `submit` (session_op.h); what the page must show
// goes out as events to the one listener (session_event.h). It claims the
// run (`ChatRun`), reads the key, drives the loop or an unattended runner,
// stores what the run produced through the chat's one `ChatWriteQueue`,
// continues a run where `RunBudget` says so and retries a failed exchange.
// The parts it composes each hold one concern: `RunProjector` (events into
// rows), `ConversationNavigator` (the list and the open conversation's
// reads), `UnattendedController`, `DigestKeeper` and `RunRequests`.
//
// Nothing throws to the caller of an op but `Clear`'s store failure (other
// failures become the banner); coroutines check a `QPointer` after every
// wait, so none touches a destroyed session.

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
#include "core/agent/session_event.h"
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

  // `rows` outlives the session; the clock paces the answer's saves, the
  // requests' time-outs, the queue's gap and the reminders (the process
  // clock when none).
  ConversationSession(std::shared_ptr<ChatHost> host, std::shared_ptr<MessageStore> messages,
                      std::shared_ptr<ConversationStore> conversations, ChatRows *rows, Clock *clock = nullptr);
  ~ConversationSession() override;

  // Hears every change as it happens; nothing after `dispose`.
  void setListener(SessionListener listener) { listener_ = std::move(listener); }

  // ---- What the page shows ----
  const QString &conversationId() const { return navigator_.current(); }
  const QList<ChatMessage> &history() const { return history_; }
  bool busy() const { return run_.busy(); }
  bool loading() const { return navigator_.loading(); }
  bool hasOlder() const { return navigator_.hasOlder(); }
  bool loadingOlder() const { return navigator_.loadingOlder(); }
  const std::optional<QString> &error() const { return error_; }
  bool canRetry() const;
  const WorkflowTracker &workflow() const { return workflow_; }
  const std::shared_ptr<AssistantItem> &currentAnswer() const { return projector_.answer(); }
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
  // reads from the loop or the unattended runner. Every text delta goes to
  // the run's one answer. Public so that a test or a benchmark can play a
  // stream without a model.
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
  using Claim = ChatRun::Claim;
  using MessagesWrite = ChatWriteQueue::MessagesWrite;
  using RowWrite = ChatWriteQueue::RowWrite;
  using EraseWrite = ChatWriteQueue::EraseWrite;
  using DropWrite = ChatWriteQueue::DropWrite;
  using Change = ChatWriteQueue::Change;

  void tell(SessionEvent event);
  void tellBusy();
  // The banner and whether its retry is offered (which follows the run, the
  // writes, a refused message and a failed turn).
  void tellBanner();
  void setBanner(std::optional<QString> text);
  void tellTodos();
  void tellReading();
  void tellUnattendedOffer();
  void tellUnattendedFigures();

  // ---- The ops ----
  QCoro::Task<> sendAsync(QString text, QList<Attachment> attachments, QList<ImagePart> images,
                          OneShot<bool> taken);
  void stop();
  void dismissError();
  // Never touches an answered exchange; does the first that applies:
  // writes what a failed save left (asking the model nothing when the
  // banner was about the save), sends the message a missing key refused,
  // sends again the user message a failed run left last, keeping its id.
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
  // Drops what waits to be written of the conversation; the erasure is the
  // next write taken.
  QCoro::Task<> clearAsync();
  QCoro::Task<bool> startUnattendedAsync(QString goal, std::optional<UserItem> carryOver, bool fromQueue);
  QCoro::Task<bool> handOverToUnattendedAsync();

  // ---- The run ----
  struct KeyedRun {
    std::shared_ptr<Claim> run;
    ChatKeyRead read;
  };
  // Every run starts here: claimed at once, before the first wait, then
  // the key read for it. None when, once read, the run is no longer the
  // current one, and the caller then touches nothing.
  QCoro::Task<std::optional<KeyedRun>> claimKeyedRun();
  // The run's own user message is stored as it starts (a crash in an
  // hour-long run keeps it); the end's store of the same id keeps its place.
  QCoro::Task<> runLoop(ChatMessage message, QString apiKey, std::shared_ptr<Claim> run);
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
  // A "max_turns" run that progressed continues; else the task is judged
  // and, with auto-approve, an incomplete one continues (`RunBudget`).
  std::optional<int> turnsForTodo() const;
  void judgeRun(const QList<ChatMessage> &newMessages, const QString &stopReason, bool wasUnattended);
  void continueRun();
  QCoro::Task<> continueRunAsync();
  QCoro::Task<> retryTurn(ChatMessage message);

  // ---- Approvals and questions ----
  // They come on the run's own stream, each naming the call that waits,
  // and are answered by id; a stop, failure, hand-over or disposal answers
  // every waiting one with "这一轮已经停了".
  std::shared_ptr<RunRequests> makeRequests();
  void onRequestEvent(const AgentEvent &event);
  void settleRequests();

  // ---- Conversations ----
  // The session's side of a switch: the run, the messages queued, the
  // model session, the history and rows, the digest and the banner.
  void switchTo(const QString &id);
  void offerUnfinishedTurn();
  // They fire on the session's clock into the conversation open then.
  void startReminders();

  // ---- Memory ----
  // Each run recalls memories for its message and sends the history past
  // the digest (`DigestKeeper`) with the digest as the summary.
  QCoro::Task<QList<MemoryEntry>> recallFor(ChatMessage message);
  void maybeSummarize(const std::shared_ptr<AgentSession> &session);

  // ---- Unattended runs ----
  // The session's own run with the controller's runner in place of the
  // loop; queued goals start through the same claim, and a stop empties
  // the queue.
  QCoro::Task<> startRunOrFail(ChatMessage message, QString apiKey, std::shared_ptr<Claim> run);
  void stopForHandover();
  UnattendedController::Hooks unattendedHooks();

  std::shared_ptr<ChatHost> host_;
  std::shared_ptr<MessageStore> messages_;
  std::shared_ptr<ConversationStore> conversations_;
  ChatRows *rows_;
  Clock *clock_;
  SessionListener listener_;

  QList<ChatMessage> history_;
  // The banner.
  std::optional<QString> error_;
  // The last banner that said why no key could be had.
  std::optional<QString> keyRefusal_;
  RunProjector projector_{rows_};
  ChatRun run_;
  std::shared_ptr<AgentSession> session_;
  bool disposed_ = false;
  WorkflowTracker workflow_;

  // Every write of the chat, in the order made; a failed one stays at the
  // front with everything after it, and the banner says so until the last
  // one lands.
  ChatWriteQueue writes_;
  ConversationNavigator navigator_;
  std::unique_ptr<ReminderScheduler> scheduler_;

  // Each run's stream that ended ticks it; the summariser runs when it says.
  SummarySchedule summarySchedule_{10, 8, 3};
  DigestKeeper digests_;

  RunBudget budget_;
  std::shared_ptr<RunRequests> requests_;

  UnattendedController unattended_;
};

}  // namespace q7
