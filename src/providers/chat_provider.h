#pragma once
// The chat page's state object: an adapter over the conversation session
// (core/agent/conversation_session.h), which owns the run, the history, the
// writes, the unattended queue and the digest. This object turns what the
// session holds into rows (`items`, a `ChatItemsModel` the session writes
// through `ChatRows`) and properties for QML, and forwards the user's
// actions; it decides nothing about a run. What it keeps of its own is what
// only the page needs: the pacing of notifications, the background commands
// of the code runner with their desktop notices, and the QML shapes of the
// session's values.
//
// Notifications: the properties are a fold of the session's events
// (core/agent/session_event.h): each event sets the properties it carries,
// and each property whose value it changed says so on its own signal, so a
// binding re-reads only what it shows; `changed` follows every event that
// changed one, streamed text aside (the dialogs, the side pane and the C++
// pages that follow the chat listen to it). Streamed text notifies at most
// once per `kThrottleMs` (32 ms) of `Clock` time, telling the row's views of
// the parts the run noted (`ChatRows::note`: text, reasoning) and the
// workflow's phase; any other event publishes at once what was noted. The
// conversation's files are walked again only when a row came or went or a
// call of the answer started or ended.
//
// `send(text, attachments, images)` takes the maps the chat screen holds (an
// entry that is no picture or no named file is left out) and resolves,
// before the run ends, with whether the chat took the message.
// `pendingApproval` / `pendingQuestion` show the one record of what waits
// (`PendingRequests`) as gadgets (`PendingApprovalView`: `pending`,
// `requestId`, `toolName`, `arguments` as JSON text, `reason`, `path`;
// `PendingQuestionView`: `pending`, `requestId`, `question`, `options` as
// maps of `label`/`description`, `multiSelect`), answered by
// `resolveApproval(requestId, approved)` and `resolveQuestion(requestId,
// {selected, customText, dismissed, note})`; a request answered ends at
// once. `conversations` is a list of `ConversationValue` (newest first);
// `backgroundTasks` (`BackgroundTaskValue`, sorted by id as text, so bg-10
// before bg-2), `todos` (`TodoItemValue`) and `files` (the conversation's
// files for the workbench) are `ValueListModel`s, told of each row that
// came, went or changed at the event that changed it.
// A background task seen running that ends is announced once through the
// runtime's `DesktopShell` (services/runtime/desktop_notices.h, where the
// runtime's chat host sends hook notices too).
//
// Benchmark: `benchmarks/providers/chat_stream_bench.cpp` streams 20,000 text
// deltas into a real run's answer while a stand-in screen reads the row at
// every notification; it reports the time and the notifications the throttle
// let through.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <utility>

#include "core/agent/conversation_session.h"
#include "core/code/background_task.h"
#include "core/util/stop_token.h"
#include "providers/chat_items_model.h"
#include "providers/chat_requests.h"
#include "providers/chat_values.h"
#include "providers/session_control.h"
#include "providers/value_list_model.h"

class QJSEngine;
class QQmlEngine;

namespace q7 {

class Clock;
class CodeRunner;
class Q7Runtime;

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
  using Figures = event::UnattendedFigures;
  explicit UnattendedView(QObject *parent) : QObject(parent) {}

  bool active() const { return figures_.has_value(); }
  QString runId() const { return figures_ ? figures_->runId : QString(); }
  QString goal() const { return figures_ ? figures_->goal : QString(); }
  int turns() const { return figures_ ? figures_->turns : 0; }
  qint64 tokens() const { return figures_ ? figures_->tokens : 0; }
  QString budgetLevel() const;
  int turnBudget() const;
  qint64 tokenBudget() const;
  void show(std::optional<Figures> figures) {
    figures_ = std::move(figures);
    Q_EMIT changed();
  }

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
  Q_PROPERTY(QString conversationId READ conversationId NOTIFY conversationIdChanged)
  Q_PROPERTY(QAbstractListModel *items READ itemsModel CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  // Messages stored before the first one shown may exist; a page of them is
  // being read.
  Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY olderChanged)
  Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY olderChanged)
  Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
  Q_PROPERTY(bool canRetry READ canRetry NOTIFY canRetryChanged)
  Q_PROPERTY(QObject *workflow READ workflowView CONSTANT)
  // Approvals and questions waiting for the user.
  Q_PROPERTY(q7::PendingApprovalView pendingApproval READ pendingApproval NOTIFY pendingApprovalChanged)
  Q_PROPERTY(q7::PendingQuestionView pendingQuestion READ pendingQuestion NOTIFY pendingQuestionChanged)
  // Unattended runs and their queue.
  Q_PROPERTY(QObject *unattended READ unattendedView CONSTANT)
  Q_PROPERTY(bool hotkeyRegistered READ hotkeyRegistered NOTIFY hotkeyRegisteredChanged)
  Q_PROPERTY(QStringList queuedGoals READ queuedGoals NOTIFY queuedGoalsChanged)
  // Whether this desktop can be driven at all: without it nothing offers
  // an unattended run.
  Q_PROPERTY(bool unattendedAvailable READ unattendedAvailable NOTIFY unattendedAvailableChanged)
  // The rows QML shows, told row by row: the session's checklist
  // (TodoItemValue, empty without a session), the background commands
  // (BackgroundTaskValue) and the conversation's files for the workbench
  // ({path, name, kind, text|null, sizeBytes|null}).
  Q_PROPERTY(q7::ValueListModel *todos READ todosModel CONSTANT)
  Q_PROPERTY(q7::ValueListModel *backgroundTasks READ backgroundTasksModel CONSTANT)
  Q_PROPERTY(q7::ValueListModel *files READ filesModel CONSTANT)
  // The conversations (ConversationValue, newest first): the source the
  // conversation lists group, search and show row by row.
  Q_PROPERTY(QVariantList conversations READ conversationValues NOTIFY conversationsChanged)

 public:
  using UnattendedRun = ConversationSession::UnattendedRun;
  static constexpr qint64 kThrottleMs = 32;

  // `host` feeds the session (the application's, `RuntimeChatHost`, over
  // `runtime`); the runtime itself is what the page shows beside the chat
  // (background commands, MCP reconnection, the pages that read it). The
  // clock paces the text throttle, the session's saves and time-outs and
  // the reminder checks (the process clock when none).
  ChatProvider(std::shared_ptr<Q7Runtime> runtime, std::shared_ptr<ChatHost> host,
               std::shared_ptr<MessageStore> messages, std::shared_ptr<ConversationStore> conversations,
               Clock *clock = nullptr, QObject *parent = nullptr);
  ~ChatProvider() override;

  // The engine behind the page.
  ConversationSession &conversation() { return *conversation_; }
  const ConversationSession &conversation() const { return *conversation_; }

  const QString &conversationId() const { return conversationId_; }
  // The pages that show what the runtime holds (connections, the skill
  // store, the evolution sources) read it through the chat.
  const std::shared_ptr<Q7Runtime> &runtime() const { return runtime_; }
  // A copy; assistant items are shared and change in place while a run
  // streams.
  QList<ChatItem> itemList() const { return items_.items(); }
  QAbstractListModel *itemsModel() { return &items_; }
  const QList<ChatMessage> &history() const { return conversation_->history(); }
  bool busy() const { return busy_; }
  bool loading() const { return reading_.loading; }
  const std::optional<QString> &error() const { return banner_.text; }
  QString errorText() const { return banner_.text.value_or(QString()); }
  bool canRetry() const { return banner_.canRetry; }
  const WorkflowTracker &workflow() const { return conversation_->workflow(); }
  QObject *workflowView() { return &workflowView_; }
  // How many times listeners were told of a change (tests, benchmarks).
  quint64 notifications() const { return notifications_; }

  // ---- Conversations, reminders and background tasks ----
  const QList<Conversation> &conversations() const { return conversations_; }
  const QVariantList &conversationValues() const { return conversationValues_; }
  // Sorted by id as text (bg-10 before bg-2).
  const QList<BackgroundTask> &backgroundTaskList() const { return backgroundTasks_; }
  ValueListModel *backgroundTasksModel() { return &backgroundModel_; }
  ValueListModel *filesModel() { return &filesModel_; }

  QCoro::Task<> loadAsync() { return endOf(conversation_->submit(op::Load{})); }
  QCoro::Task<> newConversationAsync() { return endOf(conversation_->submit(op::NewConversation{})); }
  QCoro::Task<> openConversationAsync(QString id) {
    return endOf(conversation_->submit(op::OpenConversation{std::move(id)}));
  }
  QCoro::Task<> renameConversationAsync(QString id, QString title) {
    return endOf(conversation_->submit(op::RenameConversation{std::move(id), std::move(title)}));
  }
  QCoro::Task<> deleteConversationAsync(QString id) {
    return endOf(conversation_->submit(op::DeleteConversation{std::move(id)}));
  }
  QCoro::Task<> reloadConversationsAsync() { return endOf(conversation_->submit(op::ReloadConversations{})); }
  QCoro::Task<> loadBackgroundAsync();
  QCoro::Task<> stopBackgroundTaskAsync(QString id);

  Q_INVOKABLE QCoro::QmlTask load() { return loadAsync(); }
  QCoro::Task<int> loadOlderAsync() { return addedOf(conversation_->submit(op::LoadOlder{})); }
  Q_INVOKABLE QCoro::QmlTask loadOlder() { return loadOlderAsync(); }
  bool hasOlder() const { return reading_.hasOlder; }
  bool loadingOlder() const { return reading_.loadingOlder; }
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

  void onBackgroundUpdate(const BackgroundTask &task);
  // "后台任务完成了" / "后台任务停了" and the body, for a task that ended.
  static std::pair<QString, QString> backgroundDoneNotice(const BackgroundTask &task);


  QCoro::Task<> sendAsync(QString text, QList<Attachment> attachments = {}, QList<ImagePart> images = {},
                          OneShot<bool> taken = {}) {
    return endOf(
        conversation_->submit(op::Send{std::move(text), std::move(attachments), std::move(images), std::move(taken)}));
  }
  QCoro::Task<> clearAsync() { return endOf(conversation_->submit(op::Clear{})); }

  Q_INVOKABLE QCoro::QmlTask send(const QString &text, const QVariantList &attachments = {},
                                  const QVariantList &images = {});
  Q_INVOKABLE void stop() { act(op::Stop{}); }
  Q_INVOKABLE void dismissError() { act(op::DismissError{}); }
  // Resolves with the failure's text, "" when the messages were deleted.
  Q_INVOKABLE QCoro::QmlTask clear() { return clearForQml(); }
  Q_INVOKABLE void resetSession() override { act(op::ResetSession{}); }
  QCoro::Task<> reloadMcp() override;

  void onEvent(const AgentEvent &event) { conversation_->onEvent(event); }

  QCoro::Task<> retryAsync() { return endOf(conversation_->submit(op::Retry{})); }
  Q_INVOKABLE QCoro::QmlTask retry() { return retryAsync(); }

  PendingApprovalView pendingApproval() const;
  PendingQuestionView pendingQuestion() const;
  // The call the pending approval is about, if any.
  std::optional<QString> awaitingCallId() const { return pending_.awaitingCallId(); }
  Q_INVOKABLE void resolveApproval(const QString &requestId, bool approved) {
    act(op::ResolveApproval{requestId, approved});
  }
  void resolveQuestion(const QString &requestId, UserAnswer answer) {
    act(op::ResolveQuestion{requestId, std::move(answer)});
  }
  // The dialog's answer: "selected" (labels), "customText", "dismissed",
  // "note".
  Q_INVOKABLE void resolveQuestion(const QString &requestId, const QVariantMap &answer) {
    resolveQuestion(requestId, answerFrom(answer));
  }
  static UserAnswer answerFrom(const QVariantMap &answer);

  QCoro::Task<bool> startUnattendedAsync(QString goal) {
    return takenOf(conversation_->submit(op::StartUnattended{std::move(goal)}));
  }
  Q_INVOKABLE QCoro::QmlTask startUnattended(const QString &goal) { return startUnattendedAsync(goal); }
  QCoro::Task<bool> handOverToUnattendedAsync() { return takenOf(conversation_->submit(op::HandOver{})); }
  Q_INVOKABLE QCoro::QmlTask handOverToUnattended() { return handOverToUnattendedAsync(); }
  Q_INVOKABLE bool enqueueUnattended(const QString &goal);
  const UnattendedRun *unattendedRun() const { return conversation_->unattendedRun(); }
  QObject *unattendedView() { return &unattendedView_; }
  bool hotkeyRegistered() const { return offer_.hotkeyRegistered; }
  const QStringList &queuedGoals() const { return offer_.queued; }
  bool unattendedAvailable() const { return offer_.available; }
  const QList<TodoItem> &todos() const { return todos_; }
  ValueListModel *todosModel() { return &todosModel_; }

  // Ends everything this object started; later continuations do nothing.
  void dispose();
  // For the window's close: the session's own shutdown, then dispose.
  QCoro::Task<> shutdownAsync();

 Q_SIGNALS:
  // Any of the properties below changed.
  void changed();
  void conversationIdChanged();
  void busyChanged();
  void loadingChanged();
  void olderChanged();
  void errorChanged();
  void canRetryChanged();
  void pendingApprovalChanged();
  void pendingQuestionChanged();
  void hotkeyRegisteredChanged();
  void queuedGoalsChanged();
  void unattendedAvailableChanged();
  void conversationsChanged();
  // A refused message was sent after all (by a retry): a composer that
  // still holds it as it was refused lets it go.
  void refusedMessageSent();

 private:
  QCoro::Task<QString> clearForQml();
  // An op whose end nobody awaits, and the shapes of the session's answers.
  void act(SessionOp op);
  static QCoro::Task<> endOf(QCoro::Task<OpResult> submitted);
  static QCoro::Task<bool> takenOf(QCoro::Task<OpResult> submitted);
  static QCoro::Task<int> addedOf(QCoro::Task<OpResult> submitted);

  static QCoro::Task<> followBackground(QPointer<ChatProvider> self, std::shared_ptr<CodeRunner> runner,
                                        StopToken stop);
  void followBackgroundUpdates();
  void notifyBackgroundDone(const BackgroundTask &task);
  void showBackground();

  // The fold: one event into the properties it carries; true when it
  // changed what the page shows.
  void onSessionEvent(const SessionEvent &event);
  bool apply(const SessionEvent &event);
  void showFiles();
  QList<ValueListModel::Row> fileRows() const;
  QList<ValueListModel::Row> backgroundRows() const;

  // Tells the pages that follow the chat; `streamed`: only noted text.
  void publish(bool streamed = false);
  void notifySoon();
  QCoro::Task<> notifyLater(qint64 ms, quint64 generation, StopToken stop);

  std::shared_ptr<Q7Runtime> runtime_;
  Clock *clock_;
  ChatItemsModel items_;
  std::unique_ptr<ConversationSession> conversation_;
  WorkflowView workflowView_;
  UnattendedView unattendedView_{this};
  ValueListModel todosModel_{this};
  ValueListModel backgroundModel_{this};
  ValueListModel filesModel_{this};
  bool disposed_ = false;

  // What the session's events said last.
  QString conversationId_;
  bool busy_ = false;
  event::BannerChanged banner_;
  event::ReadingChanged reading_;
  PendingRequests pending_;
  event::UnattendedOffer offer_;
  QList<Conversation> conversations_;
  QVariantList conversationValues_;
  QList<TodoItem> todos_;

  QList<BackgroundTask> backgroundTasks_;
  QSet<QString> runningBackgroundIds_;
  StopSource backgroundStop_;

  std::unique_ptr<StopSource> throttle_;
  quint64 throttleGeneration_ = 0;
  qint64 lastNotify_ = 0;
  quint64 notifications_ = 0;
};

}  // namespace q7
