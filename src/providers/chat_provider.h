#pragma once
// The chat's state and the only writer of chat messages: the open
// conversation's items and history, one agent run at a time through the
// conversation's session, the run's events turned into items, and what a
// run produced stored. The writes themselves, their order, a stall on a
// refusing disk and the update of the answer being written, are the write
// queue's (core/agent/chat_write_queue.h); this object queues them and
// shows its banner.
//
// Each run has a number and a stop source of its own. A stop, a failure or
// a switch ends the run for the state at once; the run's coroutine still
// reads its stream to the end (a loop must never be dropped mid-wait) and
// ignores whatever comes once it is no longer the current run.
//
// `ChatProvider(runtime, messages, conversations[, clock])` drives one run at a
// time. A send claims the run (a number and a `StopSource`) before its first
// wait, so a second send during the key read or the waits joins it as an
// interjection (shown after the first bubble, refused with it when there is no
// key). A stop, failure or disposal ends the run for the state at once; the
// run's coroutine keeps reading the loop's stream to its end and drops what
// comes once its run is no longer current, and the loop's interjection source
// answers for that run only. `items` is a `ChatItemsModel` (a row per item, a
// `kind` role; the streaming row changes through `dataChanged`), `itemList()`
// the C++ copy; `workflow` a `WorkflowView` over the tracker's live snapshot.
// Streamed text notifies at most once per 32 ms of `Clock` time; any other
// event notifies at once and takes a pending text notification with it (a
// call's start shows at once; its row and the answer's row are all that a
// notification changes). Every text delta of a run goes to its one answer, and
// the first text of a later turn opens a paragraph of its own
// (`AssistantItem::appendText`), so turns never glue and a heading at a turn's
// start stays a heading. A run's messages are appended before the first
// suspension (the SQL worker keeps issue order); only then is the
// conversation's time noted, and only while it exists. The run's own user
// message is stored as the run starts (a crash in an hour-long run keeps it);
// the end's store of the same id keeps its place. Every write of the chat goes
// through one queue, one write at a time in the order made (`queueWrite`,
// `writeQueue`): its messages (`persist`, reminders included), its
// conversations' rows and titles (`RowWrite`: a new conversation's row, the
// note of a send with the first message's title, a rename) and the erasing of a
// cleared or deleted conversation. A message write then moves the time of its
// conversation's row, if the row exists. A write that fails (a full disk) sets
// the banner (`unsavedText`: "聊天记录没能保存，重启后这一段会丢。原因：" and the cause, or for an
// erasure "清空还没存进去：…" / "删除还没存进去：…") and stays at the front with every later
// one behind it; the next write, a retry or the exit writes them all in order,
// and the banner goes once they are in. It survives a switch of conversation
// (`clearBanner`): it is about the queue, not the conversation shown. So a
// conversation made on a full disk gets its row, then its title and messages,
// at the next chance; meanwhile `conversations` is the stored list with the
// queue applied (`withQueuedRows`), so the sidebar shows it already. Clearing
// or deleting a conversation drops its messages (a delete: everything of it)
// that wait or are under way, the one with the store included: whether that one
// then fails or goes in, nothing of it is kept or written after; the erasure
// itself is the next write taken (before anything waiting, each erasure once a
// pass). One that fails stays queued like any write: the chat stays empty, a
// read of that conversation meanwhile applies it (`withQueuedErase`), a deleted
// one stays out of the list, and the caller hears the failure. The answer being
// written is stored as it streams (`noteAnswerText`): its row (marked `cut`) is
// made when its first text arrives and brought up to date through the same
// queue at most every `kAnswerSaveMs` (2 s of the chat's `Clock`; a save still
// waiting takes the newer text instead of queueing another). The row follows
// the run's first answer item (after an interjection the later item is stored
// at the end). At the end the run's first stored answer takes the row's id
// (`adoptAnswerRow`), so the finished answer replaces it in its place without
// the mark; a stop stores the partial answer the same way. A kill or a power
// cut leaves the row cut: rebuilt, it shows "这段回答没写完：写到这里时程序关掉了。"
// (`AnswerLayout::cutNotice`). `shutdownAsync` (the exit guard's) ends a busy
// run as a stop does, stores what is queued, writes what failed before and
// awaits every append. QML sends with `send(text, attachments, images)` (maps
// as the chat screen holds them; an entry that is no picture or no named file
// is left out), which resolves, before the run ends, with whether the chat took
// the message; a message refused for want of a key is kept for the retry.
// `todos` is the session's checklist as `TodoItemValue`s (empty without a
// session; dropping a session that had one notifies); `unattendedAvailable`
// says whether the runtime's desktop session can be driven (the driver learns a
// missing native side at its first call, and the next notification tells). The
// class is one object over several files: `chat_provider.cpp` (sending, the
// run, events, storing, stop), `chat_provider_finish.cpp` (end of a run),
// `chat_provider_approvals.cpp`, `chat_provider_unattended.cpp`, and the
// conversation, background and memory files below.
//
// End of a run (the rule is `RunBudget`'s, core/agent; `judgeRun` acts on
// it): a run with checklist items gets `RunBudget::turnsForTodo(base, open)`
// turns: the base (the loop's own limit) while 2 × open + 8 is below it, else 2
// × open + 8 capped at 24, so a base of 30 with 11 open items gives 24, fewer
// than the base. `judgeRun` sets the policy's rounds (6 with auto-approve, else
// 1), measures progress (the checklist counts as advanced unless it had items,
// still has and completed none more), continues a "max_turns" run that
// progressed, else evaluates the task (not after "hook_abort", only with a
// checklist), finishes the workflow with "完成"/"部分完成"/"未完成" and, with
// auto-approve, continues an `incomplete` one. A continuation claims the run,
// reads the key again (none: no continuation) and sends the hidden
// `autoContinue` message "继续。目标：…". The budget (`RunBudget` over an
// `AutoContinuePolicy` on the chat's `Clock`) restarts at every send, interjection, retry, clear and
// unattended start. `retry()`/`retryAsync()` never touches an answered
// exchange; it does the first that applies: writes what a failed save left (and
// asks the model nothing when the banner was about the save); sends the message
// a missing key refused (as a send, then `refusedMessageSent`); sends again the
// user message a failed run left as the last of the history with nothing after
// it but a cut answer, keeping its id and row (only the failed bubble after its
// item goes, and the cut answer's row is dropped through the queue). A
// conversation opened whose last exchange has no answer or a cut one offers
// this retry at once (`offerUnfinishedTurn`, banner `kTurnUnfinished`).
// `canRetry` holds only when one of these exists. A turn that got part of an
// answer is not retried. A banner that said no key could be had (`keyRefusal_`)
// is checked again at every session reset the settings ask for (a key saved,
// another provider): `recheckKeyRefusal` reads the key and takes the banner
// away when there is one.
//
// Approvals and questions: the run's `RunRequests` (core/agent) holds them,
// answers them at once when it may and publishes the rest as events, which
// `onRequestEvent` turns into `pendingApproval` /
// `pendingQuestion` (gadgets `PendingApprovalView`: `pending`, `requestId`,
// `toolName`, `arguments` as JSON text, `reason`; `PendingQuestionView`:
// `pending`, `requestId`, `question`, `options` as maps of
// `label`/`description`, `multiSelect`). The page answers with `resolveApproval(requestId,
// approved)` and `resolveQuestion(requestId, {selected, customText, dismissed,
// note})`; an id that is not the pending one is ignored. A stop, failure,
// hand-over or disposal answers every waiting request, displaced ones too, with
// "这一轮已经停了".
//
// Unattended runs: `startUnattended(goal)` / `startUnattendedAsync(goal,
// carryOver, fromQueue)`, `handOverToUnattended()`, `enqueueUnattended(goal)`,
// the static `handoverGoal`. The run is the chat's own run (same identity, stop
// token and event handling) with an `UnattendedRunner` in place of the loop;
// the desktop shell is armed (keep-awake, Ctrl+Alt+Esc, whose press calls
// `stop`) and disarmed at the close, which writes the report (the runner's, or
// `interruptedReport`), the unattended log's finish line and the "无人值守 · …"
// notification. Properties: `unattended` (`UnattendedView`: `active`, `runId`,
// `goal`, `turns`, `tokens`, `budgetLevel`, `turnBudget`, `tokenBudget`),
// `hotkeyRegistered`, `queuedGoals`. Queued goals start 400 ms of `Clock` time
// after any run that did not end by a user stop (a stop empties the queue); two
// or more queued runs end with a `QueueSummaryItem` and "队列跑完了". A hand-over
// stores the pending user message ahead of the partial answer; when the start
// is refused it also joins the history ahead of it.
//
// Conversations, reminders and background tasks
// (`chat_provider_conversations.cpp`, `chat_provider_background.cpp`). QML
// reads `conversations` (a list of `ConversationValue`: id, title, createdAt,
// updatedAt, timeLabel; newest first) and `backgroundTasks` (a list of
// `BackgroundTaskValue`: id, command, startedAt, running, exitCode or null,
// elapsedMs, timedOut, output, note; sorted by id as text, so bg-10 before
// bg-2), and calls `load()` (once, from the application root; `loading` is true
// until it ends), `newConversation()`, `openConversation(id)`,
// `renameConversation(id, title)`, `deleteConversation(id)`,
// `reloadConversations()`, `loadBackground()`, `stopBackgroundTask(id)` and
// `dismissFinishedBackgroundTasks()`; the `items` model's `fromReminder` role
// marks what a reminder said. Every switch raises a generation, so only the
// read of the conversation opened last is applied; a read lands in front of
// whatever arrived since the switch (a reminder, a send), and a send before it
// lands does not retitle the conversation. A switch stops a busy run first and
// stores a message still queued in the conversation being left. Deleting and
// clearing go through the write queue (see above), so no late append or note
// brings anything back. What a switch or a restart shows is what is stored:
// every visible message is an item, so an answer whose run took several turns
// (an unattended run: one per round) comes back as one answer per turn; usage,
// the report card and the queue card are not stored (the message schema has no
// place for them) and do not come back. `rebuildItems` is pure (tool results by
// call id; a missing one shows as failed). `loadOlder()`/`loadOlderAsync()`
// reads the page of `MessageStore::kOlderPage` (100) messages before the oldest
// one read (`older`, on the SQL worker) and puts its items above the others
// (not into the history: the model keeps seeing the newest 200); a call at the
// page's end finds its result among the messages read before. One page at a
// time (`loadingOlder`); `hasOlder` ends once a page reaches the first message;
// a switch or a clear raises the generation, so a page landing later is
// dropped. One `ReminderScheduler` on the object's clock (15 s) starts after
// the first load; a fired reminder is shown and queued in the conversation open
// when it fired, behind the chat's earlier writes, and counts as said once its
// write was tried (one that failed waits in the queue like any message). The
// constructor follows the code runner's `backgroundUpdates` with a stop source
// of its own (stopped by `dispose`; the stream is read to its end); a task seen
// running that ends is announced once through the runtime's `DesktopShell`, and
// hook notices go there too (`hookNoticeCallback`, which holds the shell, not
// the chat state).
//
// Memory (`chat_provider_memory.cpp`): each run recalls memories for its
// message (the level's recall count, never one the prompt's index lists),
// considers a digest (`DigestSchedule`, detached, with the object's digest stop
// source and generation: a reset stops the attempt, and a result of an older
// generation changes nothing, counters included), sends the history from
// `digestCovered` with the digest as the conversation summary, and after a run
// whose stream ended (not a stopped one) ticks the `SummarySchedule` and starts
// the session's summariser on a copy of the history. A session reset restarts
// the summary count; a switch does not.
//
// Benchmark: `benchmarks/providers/chat_stream_bench.cpp` streams 20,000 text
// deltas into a real run's answer (a booted runtime, the model's request held
// open by the tests' scripted server, one delta per millisecond of a manual
// clock) while a stand-in screen reads the row at every notification; it
// reports the time and the notifications the 32 ms throttle let through. It
// links the tests' support library, so it is built only with the tests.
//
// Invariants: one run at a time (a send claims the run before its first wait; a
// later send joins it as an interjection); every write of the chat goes through
// one queue in the order made, and a failed write stays at its front with
// everything after it, so nothing is lost or reordered; only the latest
// conversation's read is applied; no QML continuation runs on a destroyed
// object (coroutines check a `QPointer` after every wait); nothing throws to
// QML: failures become texts.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/agent/agent_event.h"
#include "core/agent/answer_checkpoint.h"
#include "core/agent/auto_continue.h"
#include "core/agent/unattended_queue.h"
#include "core/agent/unattended_records.h"
#include "core/agent/unattended_report.h"
#include "core/agent/chat_item.h"
#include "core/agent/chat_run.h"
#include "core/agent/chat_write_queue.h"
#include "core/agent/conversation_digest.h"
#include "core/agent/run_budget.h"
#include "core/agent/run_requests.h"
#include "core/agent/workflow_tracker.h"
#include "core/code/background_task.h"
#include "core/memory/memory_entry.h"
#include "core/memory/memory_summarizer.h"
#include "core/models/attachment.h"
#include "core/models/chat_message.h"
#include "core/models/conversation_store.h"
#include "core/models/image_part.h"
#include "core/models/message_store.h"
#include "core/tools/tool_approval.h"
#include "core/reminder/reminder.h"
#include "core/tools/tool_context.h"
#include "core/util/async.h"
#include "core/util/stop_token.h"
#include "providers/chat_items_model.h"
#include "providers/chat_key.h"
#include "providers/chat_requests.h"
#include "providers/chat_values.h"
#include "providers/session_control.h"

class QJSEngine;
class QQmlEngine;

namespace q7 {

class Clock;
class CodeRunner;
class DesktopShell;
class Q7Runtime;
class UnattendedRunner;
class Q7Session;
class ReminderScheduler;

// The workflow tracker's live snapshot for the overlay and the workbench.
class WorkflowView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("由程序创建，只能读")
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(QString goal READ goal NOTIFY changed)
  Q_PROPERTY(int turns READ turns NOTIFY changed)
  Q_PROPERTY(int toolsStarted READ toolsStarted NOTIFY changed)
  Q_PROPERTY(int toolsFinished READ toolsFinished NOTIFY changed)
  Q_PROPERTY(int toolErrors READ toolErrors NOTIFY changed)
  Q_PROPERTY(int subagents READ subagents NOTIFY changed)
  Q_PROPERTY(int contextEvents READ contextEvents NOTIFY changed)
  Q_PROPERTY(QString currentStep READ currentStep NOTIFY changed)
  Q_PROPERTY(QStringList recentTools READ recentTools NOTIFY changed)
  Q_PROPERTY(QString verdict READ verdict NOTIFY changed)
  Q_PROPERTY(int todoDone READ todoDone NOTIFY changed)
  Q_PROPERTY(int todoTotal READ todoTotal NOTIFY changed)
  // False until the first run was tracked.
  Q_PROPERTY(bool started READ started NOTIFY changed)

 public:
  WorkflowView(const WorkflowTracker *tracker, QObject *parent) : QObject(parent), tracker_(tracker) {}

  // The live snapshot and its elapsed time by the tracker's clock, for the
  // views that decide in C++.
  const WorkflowSnapshot &snapshot() const { return s(); }
  std::chrono::microseconds elapsed() const { return tracker_->elapsed(); }
  bool started() const { return s().startedAt.has_value(); }

  bool running() const { return s().running; }
  QString goal() const { return s().goal; }
  int turns() const { return s().turns; }
  int toolsStarted() const { return s().toolsStarted; }
  int toolsFinished() const { return s().toolsFinished; }
  int toolErrors() const { return s().toolErrors; }
  int subagents() const { return s().subagents; }
  int contextEvents() const { return s().contextEvents; }
  QString currentStep() const { return s().currentStep; }
  // At most the six latest, oldest first.
  QStringList recentTools() const { return s().recentTools.mid(qMax<qsizetype>(0, s().recentTools.size() - 6)); }
  QString verdict() const { return s().verdict; }
  int todoDone() const { return s().todoDone; }
  int todoTotal() const { return s().todoTotal; }

 Q_SIGNALS:
  void changed();

 private:
  const WorkflowSnapshot &s() const { return tracker_->snapshot(); }
  const WorkflowTracker *tracker_;
};

// The unattended run in progress, for the banner; `active` false when none.
class UnattendedView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("由程序创建，只能读")
  Q_PROPERTY(bool active READ active NOTIFY changed)
  Q_PROPERTY(QString runId READ runId NOTIFY changed)
  Q_PROPERTY(QString goal READ goal NOTIFY changed)
  Q_PROPERTY(int turns READ turns NOTIFY changed)
  Q_PROPERTY(qint64 tokens READ tokens NOTIFY changed)
  Q_PROPERTY(QString budgetLevel READ budgetLevel NOTIFY changed)
  Q_PROPERTY(int turnBudget READ turnBudget CONSTANT)
  Q_PROPERTY(qint64 tokenBudget READ tokenBudget CONSTANT)

 public:
  struct Figures {
    QString runId;
    QString goal;
    int turns = 0;
    qint64 tokens = 0;
  };
  explicit UnattendedView(QObject *parent) : QObject(parent) {}

  bool active() const { return figures_.has_value(); }
  QString runId() const { return figures_ ? figures_->runId : QString(); }
  QString goal() const { return figures_ ? figures_->goal : QString(); }
  int turns() const { return figures_ ? figures_->turns : 0; }
  qint64 tokens() const { return figures_ ? figures_->tokens : 0; }
  QString budgetLevel() const;
  int turnBudget() const;
  qint64 tokenBudget() const;
  void show(std::optional<Figures> figures) { figures_ = std::move(figures); }

 Q_SIGNALS:
  void changed();

 private:
  std::optional<Figures> figures_;
};

class ChatProvider : public QObject, public SessionControl {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // The installed application state's own; none before the boot.
  static ChatProvider *create(QQmlEngine *, QJSEngine *);

 private:
  Q_PROPERTY(QString conversationId READ conversationId NOTIFY changed)
  Q_PROPERTY(QAbstractListModel *items READ itemsModel CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // Messages stored before the first one shown may exist; a page of them is
  // being read.
  Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY changed)
  Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY changed)
  Q_PROPERTY(QString error READ errorText NOTIFY changed)
  Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
  Q_PROPERTY(QObject *workflow READ workflowView CONSTANT)
  // Approvals and questions waiting for the user.
  Q_PROPERTY(q7::PendingApprovalView pendingApproval READ pendingApproval NOTIFY changed)
  Q_PROPERTY(q7::PendingQuestionView pendingQuestion READ pendingQuestion NOTIFY changed)
  // Unattended runs and their queue.
  Q_PROPERTY(QObject *unattended READ unattendedView CONSTANT)
  Q_PROPERTY(bool hotkeyRegistered READ hotkeyRegistered NOTIFY changed)
  Q_PROPERTY(QStringList queuedGoals READ queuedGoals NOTIFY changed)
  // Whether this desktop can be driven at all: without it nothing offers
  // an unattended run.
  Q_PROPERTY(bool unattendedAvailable READ unattendedAvailable NOTIFY changed)
  // The session's checklist: a list of TodoItemValue, empty without a
  // session.
  Q_PROPERTY(QVariantList todos READ todoValues NOTIFY changed)
  // Conversations and background tasks: lists of ConversationValue and
  // BackgroundTaskValue.
  Q_PROPERTY(QVariantList conversations READ conversationValues NOTIFY changed)
  Q_PROPERTY(QVariantList backgroundTasks READ backgroundTaskValues NOTIFY changed)
  // The conversation's files for the workbench: {path, name, kind, text|null, sizeBytes|null}.
  Q_PROPERTY(QVariantList files READ fileValues NOTIFY changed)

 public:
  static constexpr qint64 kThrottleMs = 32;
  static constexpr char16_t kNoKey[] = u"还没设置 API Key。去「设置」里填一个就能开始聊了。";
  static constexpr const char16_t *kPersistFailed = ChatWriteQueue::kPersistFailed;
  // The last exchange of a conversation opened has no finished answer.
  static constexpr char16_t kTurnUnfinished[] = u"这一句还没答完：上次写回答时程序关掉了，或者这一轮停了。按「重试」重新回答这一句。";
  // How often the answer being written is stored while text streams in: a
  // kill or a power cut loses at most this much of it.
  static constexpr qint64 kAnswerSaveMs = AnswerCheckpoint::kSaveMs;

  static constexpr qint64 kReminderPollMs = 15'000;

  // The clock paces the text throttle and the reminder checks (the process
  // clock when none).
  ChatProvider(std::shared_ptr<Q7Runtime> runtime, std::shared_ptr<MessageStore> messages,
               std::shared_ptr<ConversationStore> conversations, Clock *clock = nullptr, QObject *parent = nullptr);
  ~ChatProvider() override;

  QString conversationId() const { return conversationId_; }
  // The pages that show what the runtime holds (connections, the skill
  // store, the evolution sources) read it through the chat.
  const std::shared_ptr<Q7Runtime> &runtime() const { return runtime_; }
  // A copy; assistant items are shared and change in place while a run
  // streams.
  QList<ChatItem> itemList() const { return items_.items(); }
  QAbstractListModel *itemsModel() { return &items_; }
  const QList<ChatMessage> &history() const { return history_; }
  bool busy() const { return run_ != nullptr; }
  bool loading() const { return loading_; }
  const std::optional<QString> &error() const { return error_; }
  QString errorText() const { return error_.value_or(QString()); }
  bool canRetry() const;
  const WorkflowTracker &workflow() const { return workflow_; }
  QObject *workflowView() { return &workflowView_; }
  // How many times listeners were told of a change (tests, benchmarks).
  quint64 notifications() const { return notifications_; }

  // ---- Conversations, reminders and background tasks ----
  const QList<Conversation> &conversations() const { return conversationList_; }
  QVariantList conversationValues() const;
  // Sorted by id as text (bg-10 before bg-2).
  const QList<BackgroundTask> &backgroundTaskList() const { return backgroundTasks_; }
  QVariantList backgroundTaskValues() const;
  QVariantList fileValues() const;

  // Reads the list and opens the last open conversation (or c_legacy, or
  // the newest), then starts the reminders. Called once after construction.
  QCoro::Task<> loadAsync();
  QCoro::Task<> newConversationAsync();
  // A later switch wins over this one's read.
  QCoro::Task<> openConversationAsync(QString id);
  QCoro::Task<> renameConversationAsync(QString id, QString title);
  QCoro::Task<> deleteConversationAsync(QString id);
  QCoro::Task<> reloadConversationsAsync();
  QCoro::Task<> loadBackgroundAsync();
  QCoro::Task<> stopBackgroundTaskAsync(QString id);

  Q_INVOKABLE QCoro::QmlTask load() { return loadAsync(); }
  // The next page of older messages goes in above the rows shown (only
  // into the chat: the model keeps seeing the newest ones); answers how many
  // items it added. Asking again while a page is read, or once the first
  // message shows, does nothing.
  QCoro::Task<int> loadOlderAsync();
  Q_INVOKABLE QCoro::QmlTask loadOlder() { return loadOlderAsync(); }
  bool hasOlder() const { return !olderChunk_.isEmpty(); }
  bool loadingOlder() const { return loadingOlder_; }
  Q_INVOKABLE QCoro::QmlTask newConversation() { return newConversationAsync(); }
  Q_INVOKABLE QCoro::QmlTask openConversation(const QString &id) { return openConversationAsync(id); }
  Q_INVOKABLE QCoro::QmlTask renameConversation(const QString &id, const QString &title) {
    return renameConversationAsync(id, title);
  }
  Q_INVOKABLE QCoro::QmlTask deleteConversation(const QString &id) { return deleteConversationAsync(id); }
  Q_INVOKABLE QCoro::QmlTask reloadConversations() { return reloadConversationsAsync(); }
  Q_INVOKABLE QCoro::QmlTask loadBackground() { return loadBackgroundAsync(); }
  Q_INVOKABLE QCoro::QmlTask stopBackgroundTask(const QString &id) { return stopBackgroundTaskAsync(id); }
  Q_INVOKABLE void dismissFinishedBackgroundTasks();

  // Stored messages as the chat shows them: hidden continuations and tool
  // results left out, each tool call with its stored result.
  // `later` holds the messages stored after them, where the results of
  // their last calls may lie.
  static QList<ChatItem> rebuildItems(const QList<ChatMessage> &messages, const QList<ChatMessage> &later = {});
  // The reminder scheduler's callback: stores the reminder's message in the
  // open conversation and shows it; gives the message's id.
  QCoro::Task<std::optional<QString>> onReminderFired(Reminder reminder);
  void onBackgroundUpdate(const BackgroundTask &task);
  // "后台任务完成了" / "后台任务停了" and the body, for a task that ended.
  static std::pair<QString, QString> backgroundDoneNotice(const BackgroundTask &task);
  // Hook notices become desktop notifications; the callback outlives this
  // object with the session that holds it.
  static HookNoticeCallback hookNoticeCallback(std::shared_ptr<DesktopShell> shell);
  // ---- end of conversations, reminders and background tasks ----

  // ---- Memory recall, conversation digest and memory summarising ----
  const std::optional<QString> &digest() const { return digest_; }
  int digestCovered() const { return digestCovered_; }
  int digestAttempts() const { return digestAttempts_; }
  bool digesting() const { return digesting_; }
  // ---- end of memory ----

  // Completes when the run it started ends; a send while busy only queues
  // an interjection. `taken` is set as soon as that is known: true once the
  // message shows (or waits beside the run), false when the chat refused it
  // and the user still holds it.
  QCoro::Task<> sendAsync(QString text, QList<Attachment> attachments = {}, QList<ImagePart> images = {},
                          OneShot<bool> taken = {});
  // Stored messages of the open conversation are deleted; throws what the
  // store throws (the shown conversation is empty by then).
  QCoro::Task<> clearAsync();

  // Pictures and attachments as chat_values.h shapes them; an entry that is
  // neither is left out. Resolves, before the run ends, with whether the
  // chat took the message: a composer keeps a refused one.
  Q_INVOKABLE QCoro::QmlTask send(const QString &text, const QVariantList &attachments = {},
                                  const QVariantList &images = {});
  Q_INVOKABLE void stop();
  Q_INVOKABLE void dismissError();
  // Resolves with the failure's text, "" when the messages were deleted.
  Q_INVOKABLE QCoro::QmlTask clear() { return clearForQml(); }
  Q_INVOKABLE void resetSession() override;
  QCoro::Task<> reloadMcp() override;
  // While the banner says no key could be had: reads the key again, and
  // takes the banner away when there is one now (a new refusal replaces it).
  QCoro::Task<> recheckKeyRefusal();

  // The loop's interjection source: the queued messages, oldest first.
  QList<ChatMessage> takeOutbox();
  // One event of the current run's stream.
  void onEvent(const AgentEvent &event);

  // ---- End of a run: checklist turn limit, verdict, continuation, retry ----
  // What the banner's retry does, first that applies: writes the messages a
  // failed save left; sends the message a refusal kept; sends again the
  // user message a failed run left unanswered, in its place. Never touches
  // an answered exchange. Completes when the write or the new run ends.
  QCoro::Task<> retryAsync();
  Q_INVOKABLE QCoro::QmlTask retry() { return retryAsync(); }
  // ---- end of a run ----

  // ---- Approvals and questions ----
  static constexpr qint64 kApprovalTimeoutMs = RunRequests::kApprovalTimeoutMs;
  static constexpr qint64 kQuestionTimeoutMs = RunRequests::kQuestionTimeoutMs;
  // The tool framework's callbacks, through the run's requests.
  QCoro::Task<ToolApprovalDecision> askUser(ToolApprovalRequest request);
  QCoro::Task<UserAnswer> askUserQuestion(UserQuestion question);
  PendingApprovalView pendingApproval() const;
  PendingQuestionView pendingQuestion() const;
  // An answer for a request that is no longer the pending one is ignored.
  Q_INVOKABLE void resolveApproval(const QString &requestId, bool approved);
  void resolveQuestion(const QString &requestId, UserAnswer answer);
  // The dialog's answer: "selected" (labels), "customText", "dismissed",
  // "note".
  Q_INVOKABLE void resolveQuestion(const QString &requestId, const QVariantMap &answer);
  // ---- approvals and questions ----

  // ---- Unattended runs, hand-over and the queue ----
  static constexpr qint64 kQueueGapMs = 400;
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
  // True when the run started; false for a blank goal, while busy, without
  // a key (the banner says so) or after disposal.
  QCoro::Task<bool> startUnattendedAsync(QString goal, std::optional<UserItem> carryOver = std::nullopt,
                                         bool fromQueue = false);
  Q_INVOKABLE QCoro::QmlTask startUnattended(const QString &goal) { return startUnattendedAsync(goal); }
  // The interactive run in progress goes on unattended, with the goal its
  // user asked for; false (and the run goes on) without one.
  QCoro::Task<bool> handOverToUnattendedAsync();
  Q_INVOKABLE QCoro::QmlTask handOverToUnattended() { return handOverToUnattendedAsync(); }
  static QString handoverGoal(const std::optional<UserItem> &carryOver, const QList<ChatMessage> &history);
  Q_INVOKABLE bool enqueueUnattended(const QString &goal);
  const UnattendedRun *unattendedRun() const { return unattended_.get(); }
  QObject *unattendedView() { return &unattendedView_; }
  bool hotkeyRegistered() const { return hotkeyRegistered_; }
  QStringList queuedGoals() const;
  bool unattendedAvailable() const;
  QList<TodoItem> todos() const;
  QVariantList todoValues() const;
  // The report of a run that ended before its runner wrote one.
  static UnattendedReport interruptedReport(const UnattendedRun &run, const std::optional<QString> &error,
                                            qint64 nowMicros, std::optional<double> pricePerMillion);
  // The two notifications: title and body.
  static std::pair<QString, QString> unattendedDoneNotice(const UnattendedReport &report);
  static std::pair<QString, QString> queueDoneNotice(const QList<QueueOutcome> &outcomes);
  // ---- unattended ----

  // Ends everything this object started; later continuations do nothing.
  void dispose();
  // For the window's close: a busy run ends as a stop does (its user
  // message, partial answer and queued messages stored), queued messages of
  // an idle chat are stored, every store this object started is awaited,
  // then dispose. A stopped run's tool call is not waited for.
  QCoro::Task<> shutdownAsync();

 Q_SIGNALS:
  void changed();
  // A refused message was sent after all (by a retry): a composer that
  // still holds it as it was refused lets it go.
  void refusedMessageSent();

 private:
  // The run that the chat drives (see ChatRun).
  using Run = ChatRun;

  // The chat's writes go through its write queue (see ChatWriteQueue).
  using MessagesWrite = ChatWriteQueue::MessagesWrite;
  using RowWrite = ChatWriteQueue::RowWrite;
  using EraseWrite = ChatWriteQueue::EraseWrite;
  using DropWrite = ChatWriteQueue::DropWrite;
  using Change = ChatWriteQueue::Change;
  QCoro::Task<QString> clearForQml();

  // ---- Conversations, reminders and background tasks ----
  // Re-reads the list and notifies; a failure keeps the old list.
  QCoro::Task<> refreshConversations();
  // The read of a conversation just opened goes before whatever was added
  // to the chat since the switch (a reminder, a send).
  void applyOpened(const QList<ChatMessage> &messages);
  // Empties the chat and the session for another conversation; what is
  // still queued goes into the conversation being left.
  void switchTo(const QString &id);
  void startReminders();
  // Completes once the writer of the chat's queue is idle: everything is
  // in, or the queue waits after a failure.
  QCoro::Task<> storesSettled() { return writes_.settled(); }
  static QCoro::Task<> followBackground(QPointer<ChatProvider> self, std::shared_ptr<CodeRunner> runner,
                                        StopToken stop);
  void followBackgroundUpdates();
  void notifyBackgroundDone(const BackgroundTask &task);
  static void showDesktopNotification(std::shared_ptr<DesktopShell> shell, QString title, QString body);
  // Ends the reminders, the background subscription and a digest attempt.
  void stopSideWork();
  // ---- end of conversations, reminders and background tasks ----

  // ---- Memory recall, conversation digest and memory summarising ----
  QCoro::Task<QList<MemoryEntry>> recallFor(ChatMessage message);
  void maybeDigest(const std::shared_ptr<Q7Session> &session);
  static QCoro::Task<> runDigest(QPointer<ChatProvider> self, ConversationDigester digester,
                                 QList<ChatMessage> messages, std::optional<QString> previous, int to,
                                 quint64 generation, StopToken stop);
  void resetDigest();
  // What the run sends: the history after the digested stretch.
  QList<ChatMessage> historyPastDigest() const;
  void maybeSummarize(const std::shared_ptr<Q7Session> &session);
  void resetSummaryClock();
  // ---- end of memory ----
  QCoro::Task<> runLoop(ChatMessage message, QString apiKey, std::shared_ptr<Run> run);
  // Queues the conversation's row (made when missing), with the title of
  // `titleText` when given.
  void noteConversation(const QString &conversationId, std::optional<QString> titleText);
  void finish(const QList<ChatMessage> &newMessages, const QString &stopReason);
  void fail(const QString &text);
  void finishStopped(bool keepPending = true);
  OneShot<std::exception_ptr> queueWrite(const QString &conversationId, Change change) {
    return writes_.queue(conversationId, std::move(change));
  }
  // The open conversation's messages.
  OneShot<std::exception_ptr> persist(QList<ChatMessage> messages, bool atEnd = false) {
    return writes_.persist(conversationId_, std::move(messages), atEnd);
  }
  void writeUnsaved() { writes_.write(); }
  bool showsUnsaved() const { return error_ && !writes_.banner().isEmpty() && *error_ == writes_.banner(); }
  // Takes the banner away, except the one for writes still not in: that
  // one is about the queue, not about the conversation shown.
  void clearBanner();
  QList<ChatMessage> withQueuedErase(const QString &conversationId, QList<ChatMessage> stored) const {
    return writes_.withQueuedErase(conversationId, std::move(stored));
  }
  QList<Conversation> withQueuedRows(QList<Conversation> stored) const {
    return writes_.withQueuedRows(std::move(stored));
  }
  // A conversation opened whose last exchange has no finished answer
  // offers to answer it again.
  void offerUnfinishedTurn();
  // The answer being written is stored as it streams (see Run::answer).
  void noteAnswerText();
  void dropUnsaved(const QString &conversationId, bool rowsToo) { writes_.drop(conversationId, rowsToo); }
  bool hasUnsaved() const { return writes_.stalled(); }
  // The user message a failed run left as the last of the history.
  std::optional<ChatMessage> unansweredTurn() const;
  // `taken` is set once the message shows: at once, or when the run it
  // waits for has its key (false when that run is refused or stopped).
  void interject(const ChatMessage &message, OneShot<bool> taken);
  void showHeld();
  void dropHeld();
  void dropSession();
  void carryOutPendingReset();
  void endRun();
  std::optional<QString> goalText(const std::optional<ChatMessage> &message) const;

  // ---- Approvals and questions ----
  std::shared_ptr<RunRequests> makeRequests();
  // ApprovalAsked, QuestionAsked and RequestAnswered become what the page
  // shows.
  void onRequestEvent(const AgentEvent &event);
  bool runsUnattended() const;
  // Answers every request still waiting, displaced ones too, as stopped,
  // and shows none.
  void settleApproval();
  // The running call that the pending approval is about, if any.
  std::optional<QString> awaitingCallId() const;
  void settleQuestion();
  // The callbacks handed to a new session; they outlive this object safely.
  ApprovalCallback approvalCallback();
  QuestionCallback questionCallback();
  // ---- approvals and questions ----

  // ---- Unattended runs ----
  // The runner that takes the loop's place for an unattended run.
  std::shared_ptr<UnattendedRunner> makeUnattendedRunner(const QList<ChatMessage> &history, const ChatMessage &goal,
                                                         const QList<MemoryEntry> &recalled,
                                                         const std::shared_ptr<Run> &run);
  void onUnattendedTurn();
  void onUnattendedReport(const UnattendedReport &report);
  QCoro::Task<> onUnattendedRound(UnattendedRoundRecord record);
  QCoro::Task<> startRunOrFail(ChatMessage message, QString apiKey, std::shared_ptr<Run> run);
  void stopForHandover();
  // At the end of every run: the report, the log, the notice, the queue.
  void closeUnattended();
  QCoro::Task<> armDesktopShell();
  void disarmDesktopShell();
  QCoro::Task<> listenForHotkey(std::shared_ptr<DesktopShell> shell, StopToken stop);
  // The next queued goal, after the gap that lets the last run settle.
  void startNextQueuedSoon();
  QCoro::Task<> startNextQueuedLater(StopToken stop);
  QCoro::Task<> startNextQueued();
  void showUnattended();
  // ---- unattended ----

  // ---- End of a run ----
  std::optional<int> turnsForTodo() const;
  void noteChecklistAtStart();
  // After a run's messages are stored: the verdict, and whether the task
  // goes on by itself.
  void judgeRun(const QList<ChatMessage> &newMessages, const QString &stopReason, bool wasUnattended);
  void continueRun();
  QCoro::Task<> continueRunAsync(std::shared_ptr<Run> run);
  void resetRunBudget();
  std::shared_ptr<Run> claimRun();
  // The key for a run claimed before it is read: none when, once read, the
  // run is no longer the current one (stopped, switched, disposed), and the
  // caller then touches nothing.
  QCoro::Task<std::optional<ChatKeyRead>> keyForRun(std::shared_ptr<Run> run);
  QCoro::Task<> retryTurn(ChatMessage message);
  // ---- end of a run ----

  void safeNotify();
  void notifySoon();
  void emitChanged();
  QCoro::Task<> notifyLater(qint64 ms, quint64 generation, StopToken stop);

  std::shared_ptr<Q7Runtime> runtime_;
  std::shared_ptr<MessageStore> messages_;
  std::shared_ptr<ConversationStore> conversations_;
  Clock *clock_;

  QString conversationId_;
  ChatItemsModel items_;
  QList<ChatMessage> history_;
  bool loading_ = true;
  std::optional<QString> error_;
  // The last banner that said why no key could be had: while it shows, a
  // change of the settings (a key saved, another provider) reads the key
  // again, and the banner goes once there is one.
  std::optional<QString> keyRefusal_;
  std::shared_ptr<AssistantItem> currentAssistant_;
  // A turn has started and its first text has not come yet.
  bool turnOpening_ = false;
  std::optional<UserItem> carryOver_;
  std::shared_ptr<Run> run_;
  quint64 runCounter_ = 0;
  std::shared_ptr<Q7Session> session_;
  bool disposed_ = false;
  bool resetPending_ = false;
  WorkflowTracker workflow_;
  WorkflowView workflowView_;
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

  // ---- Conversations, reminders and background tasks ----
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
  QList<BackgroundTask> backgroundTasks_;
  QSet<QString> runningBackgroundIds_;
  StopSource backgroundStop_;
  // ---- end of conversations, reminders and background tasks ----

  // ---- Memory recall, conversation digest and memory summarising ----
  SummarySchedule summarySchedule_{10, 8, 3};
  int digestCovered_ = 0;
  std::optional<QString> digest_;
  int digestAttempts_ = 0;
  bool digesting_ = false;
  quint64 digestGeneration_ = 0;
  std::unique_ptr<StopSource> digestStop_ = std::make_unique<StopSource>();
  // ---- end of memory ----

  std::unique_ptr<StopSource> throttle_;
  quint64 throttleGeneration_ = 0;
  qint64 lastNotify_ = 0;
  quint64 notifications_ = 0;

  // ---- End of a run ----
  // The run's turn limit and what its end decides (see RunBudget).
  RunBudget budget_;
  // ---- Approvals and questions ----
  std::shared_ptr<RunRequests> requests_;
  // The requests shown, as their events told.
  std::optional<ApprovalAsked> approval_;
  std::optional<QuestionAsked> question_;
  // ---- Unattended runs ----
  std::shared_ptr<UnattendedRun> unattended_;
  UnattendedView unattendedView_{this};
  bool hotkeyRegistered_ = false;
  std::unique_ptr<StopSource> hotkeyListener_;
  UnattendedQueue queue_;
  QList<QueueOutcome> queueOutcomes_;
  bool startingQueued_ = false;
  std::unique_ptr<StopSource> queueTimer_;
};

}  // namespace q7
