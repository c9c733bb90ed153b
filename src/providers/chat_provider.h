#pragma once
// The chat's state and the only writer of chat messages: the open
// conversation's items and history, one agent run at a time through the
// conversation's session, the run's events turned into items, and what a
// run produced stored.
//
// Each run has a number and a stop source of its own. A stop, a failure or
// a switch ends the run for the state at once; the run's coroutine still
// reads its stream to the end (a loop must never be dropped mid-wait) and
// ignores whatever comes once it is no longer the current run.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <utility>

#include "core/agent/agent_event.h"
#include "core/agent/chat_item.h"
#include "core/agent/conversation_digest.h"
#include "core/agent/workflow_tracker.h"
#include "core/code/background_task.h"
#include "core/memory/memory_entry.h"
#include "core/memory/memory_summarizer.h"
#include "core/models/attachment.h"
#include "core/models/chat_message.h"
#include "core/models/conversation_store.h"
#include "core/models/image_part.h"
#include "core/models/message_store.h"
#include "core/reminder/reminder.h"
#include "core/tools/tool_context.h"
#include "core/util/async.h"
#include "core/util/stop_token.h"
#include "providers/chat_items_model.h"
#include "providers/chat_values.h"
#include "providers/session_control.h"

namespace q7 {

class Clock;
class CodeRunner;
class DesktopShell;
class Q7Runtime;
class Q7Session;
class ReminderScheduler;

// The workflow tracker's live snapshot for the overlay and the workbench.
class WorkflowView : public QObject {
  Q_OBJECT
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

 public:
  WorkflowView(const WorkflowTracker *tracker, QObject *parent) : QObject(parent), tracker_(tracker) {}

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

class ChatProvider : public QObject, public SessionControl {
  Q_OBJECT
  Q_PROPERTY(QString conversationId READ conversationId NOTIFY changed)
  Q_PROPERTY(QAbstractListModel *items READ itemsModel CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString error READ errorText NOTIFY changed)
  Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
  Q_PROPERTY(QObject *workflow READ workflowView CONSTANT)
  // Conversations and background tasks: lists of ConversationValue and
  // BackgroundTaskValue.
  Q_PROPERTY(QVariantList conversations READ conversationValues NOTIFY changed)
  Q_PROPERTY(QVariantList backgroundTasks READ backgroundTaskValues NOTIFY changed)

 public:
  static constexpr qint64 kThrottleMs = 32;
  static constexpr char16_t kNoKey[] = u"还没设置 API Key。去「设置」里填一个就能开始聊了。";
  static constexpr char16_t kPersistFailed[] = u"聊天记录没能保存，重启后这一段会丢。";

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
  static QList<ChatItem> rebuildItems(const QList<ChatMessage> &messages);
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
  // an interjection.
  QCoro::Task<> sendAsync(QString text, QList<Attachment> attachments = {}, QList<ImagePart> images = {});
  // Stored messages of the open conversation are deleted; throws what the
  // store throws (the shown conversation is empty by then).
  QCoro::Task<> clearAsync();

  Q_INVOKABLE QCoro::QmlTask send(const QString &text) { return sendAsync(text); }
  Q_INVOKABLE void stop();
  Q_INVOKABLE void dismissError();
  // Resolves with the failure's text, "" when the messages were deleted.
  Q_INVOKABLE QCoro::QmlTask clear() { return clearForQml(); }
  Q_INVOKABLE void resetSession() override;
  QCoro::Task<> reloadMcp() override;

  // The loop's interjection source: the queued messages, oldest first.
  QList<ChatMessage> takeOutbox();
  // One event of the current run's stream.
  void onEvent(const AgentEvent &event);

  // Ends everything this object started; later continuations do nothing.
  void dispose();
  // For the window's close: a busy run ends as a stop does (its user
  // message, partial answer and queued messages stored), queued messages of
  // an idle chat are stored, every store this object started is awaited,
  // then dispose. A stopped run's tool call is not waited for.
  QCoro::Task<> shutdownAsync();

 Q_SIGNALS:
  void changed();

 private:
  struct Run {
    quint64 number = 0;
    StopSource stop;
    // Ended by the user, a switch or disposal rather than by its stream.
    bool stopped = false;
  };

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
  // Completes once no append, note or reminder this object started is
  // still under way.
  QCoro::Task<> storesSettled();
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
  QCoro::Task<> noteConversation(QString conversationId, std::optional<QString> titleText);
  void finish(const QList<ChatMessage> &newMessages, const QString &stopReason);
  void fail(const QString &text);
  void finishStopped(bool keepPending = true);
  void persist(QList<ChatMessage> messages);
  void interject(const ChatMessage &message);
  void dropSession();
  void carryOutPendingReset();
  void endRun();
  std::optional<QString> goalText(const std::optional<ChatMessage> &message) const;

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
  std::shared_ptr<AssistantItem> currentAssistant_;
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
  // shown after that send's own bubble, or dropped with it.
  QList<UserItem> heldItems_;

  // Appends still under way, so a shutdown can wait for them.
  struct Stores {
    int inFlight = 0;
    std::vector<OneShot<bool>> idle;
  };
  std::shared_ptr<Stores> stores_ = std::make_shared<Stores>();
  // Counts one store under way while it lives.
  class StoreTicket {
   public:
    explicit StoreTicket(std::shared_ptr<Stores> stores);
    ~StoreTicket();
    StoreTicket(const StoreTicket &) = delete;
    StoreTicket &operator=(const StoreTicket &) = delete;

   private:
    std::shared_ptr<Stores> stores_;
  };

  // ---- Conversations, reminders and background tasks ----
  QList<Conversation> conversationList_;
  // Raised by every switch, so a slower read of an earlier one is dropped.
  quint64 switchGeneration_ = 0;
  // A switch's read has not landed yet: the chat shown is not the whole
  // conversation.
  bool opening_ = false;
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
};

}  // namespace q7
