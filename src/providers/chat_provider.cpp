#include "providers/chat_provider.h"

#include "core/agent/unattended_budget.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/json.h"
#include "providers/state_values.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

UnattendedBudget unattendedBudget() { return budgetOf(UnattendedController::kLevel); }

}  // namespace

QString UnattendedView::budgetLevel() const { return budgetLevelName(UnattendedController::kLevel); }
int UnattendedView::turnBudget() const { return unattendedBudget().turns; }
qint64 UnattendedView::tokenBudget() const { return unattendedBudget().tokens; }

ChatProvider::ChatProvider(std::shared_ptr<Q7Runtime> runtime, std::shared_ptr<ChatHost> host,
                           std::shared_ptr<MessageStore> messages, std::shared_ptr<ConversationStore> conversations,
                           Clock *clock, QObject *parent)
    : QObject(parent),
      runtime_(std::move(runtime)),
      clock_(clock ? clock : &Clock::instance()),
      conversation_(std::make_unique<ConversationSession>(std::move(host), std::move(messages),
                                                          std::move(conversations), &items_, clock_)),
      workflowView_(&conversation_->workflow(), this) {
  for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(&items_, signal, this, [this] { ++rowsRevision_; });
  connect(&items_, &QAbstractItemModel::modelReset, this, [this] { ++rowsRevision_; });
  conversation_->setListener({
      .changed = [this] { safeNotify(); },
      .streamed = [this] { notifySoon(); },
      .refusedMessageSent = [this] { Q_EMIT refusedMessageSent(); },
      .unattendedChanged = [this] { showUnattended(); },
  });
  followBackgroundUpdates();
}

ChatProvider::~ChatProvider() { dispose(); }

QCoro::QmlTask ChatProvider::send(const QString &text, const QVariantList &attachments, const QVariantList &images) {
  QList<Attachment> files;
  for (const QVariant &value : attachments)
    if (std::optional<Attachment> attachment = attachmentFromValue(value)) files.append(std::move(*attachment));
  QList<ImagePart> pictures;
  for (const QVariant &value : images)
    if (std::optional<ImagePart> image = imageFromValue(value)) pictures.append(std::move(*image));
  const OneShot<bool> taken;
  // The run goes on after the answer; its frame checks for the session.
  runDetached(sendAsync(text, std::move(files), std::move(pictures), taken));
  return [](OneShot<bool> taken) -> QCoro::Task<bool> {
    auto waiting = taken.wait();
    co_return co_await waiting;
  }(taken);
}

bool ChatProvider::enqueueUnattended(const QString &goal) {
  const OneShot<bool> taken;
  act(op::EnqueueUnattended{goal, taken});
  return taken.peek().value_or(false);
}

void ChatProvider::act(SessionOp op) { runDetached(conversation_->submit(std::move(op))); }

QCoro::Task<> ChatProvider::endOf(QCoro::Task<OpResult> submitted) { co_await submitted; }

QCoro::Task<bool> ChatProvider::takenOf(QCoro::Task<OpResult> submitted) {
  const OpResult result = co_await submitted;
  co_return result.taken;
}

QCoro::Task<int> ChatProvider::addedOf(QCoro::Task<OpResult> submitted) {
  const OpResult result = co_await submitted;
  co_return result.added;
}

QVariantList ChatProvider::conversationValues() const {
  QVariantList list;
  const QList<Conversation> &conversations = conversation_->conversations();
  list.reserve(conversations.size());
  for (const Conversation &conversation : conversations) list.append(QVariant::fromValue(ConversationValue(conversation)));
  return list;
}

PendingApprovalView ChatProvider::pendingApproval() const {
  PendingApprovalView view;
  const std::optional<ApprovalAsked> &approval = conversation_->pendingApproval();
  if (!approval) return view;
  view.pending = true;
  view.requestId = approval->requestId;
  view.toolName = approval->request.toolName;
  view.arguments = QString::fromStdString(dumpJson(approval->request.arguments, 2));
  view.reason = approval->request.reason;
  view.path = approval->request.path.value_or(QString());
  return view;
}

PendingQuestionView ChatProvider::pendingQuestion() const {
  PendingQuestionView view;
  const std::optional<QuestionAsked> &question = conversation_->pendingQuestion();
  if (!question) return view;
  view.pending = true;
  view.requestId = question->requestId;
  view.question = question->question.question;
  view.multiSelect = question->question.multiSelect;
  for (const UserQuestionOption &option : question->question.options)
    view.options.append(
        QVariantMap{{u"label"_s, option.label}, {u"description"_s, option.description.value_or(QString())}});
  return view;
}

UserAnswer ChatProvider::answerFrom(const QVariantMap &answer) {
  UserAnswer parsed;
  parsed.selected = answer.value(u"selected"_s).toStringList();
  const QString custom = answer.value(u"customText"_s).toString();
  if (!custom.isEmpty()) parsed.customText = custom;
  parsed.dismissed = answer.value(u"dismissed"_s).toBool();
  const QString note = answer.value(u"note"_s).toString();
  if (!note.isEmpty()) parsed.note = note;
  return parsed;
}

void ChatProvider::showUnattended() {
  if (const UnattendedRun *run = conversation_->unattendedRun())
    unattendedView_.show(UnattendedView::Figures{run->id, run->goal, run->turns, run->tokens});
  else unattendedView_.show(std::nullopt);
  Q_EMIT unattendedView_.changed();
}

QCoro::Task<> ChatProvider::reloadMcp() {
  QPointer<ChatProvider> self(this);
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  resetSession();
  try {
    QCoro::Task<> reconnect = runtime->ensureMcpReady(true);
    co_await reconnect;
  } catch (...) {
    debugLine(u"[chat]", u"重连 MCP 失败："_s + failureText(std::current_exception()));
  }
  if (self && !disposed_) safeNotify();
}

QCoro::Task<QString> ChatProvider::clearForQml() {
  QPointer<ChatProvider> self(this);
  try {
    QCoro::Task<> clearing = clearAsync();
    co_await clearing;
  } catch (...) {
    const QString failure = failureText(std::current_exception());
    if (self) safeNotify();
    co_return failure;
  }
  co_return QString();
}

void ChatProvider::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (throttle_) throttle_->requestStop();
  throttle_.reset();
  backgroundStop_.requestStop();
  conversation_->dispose();
}

QCoro::Task<> ChatProvider::shutdownAsync() {
  if (disposed_) co_return;
  QPointer<ChatProvider> self(this);
  QCoro::Task<> shuttingDown = conversation_->shutdownAsync();
  co_await shuttingDown;
  if (self) dispose();
}

void ChatProvider::emitPropertyChanges() {
  Shown now;
  now.conversationId = conversationId();
  now.busy = busy();
  now.loading = loading();
  now.hasOlder = hasOlder();
  now.loadingOlder = loadingOlder();
  now.error = errorText();
  now.canRetry = canRetry();
  if (const std::optional<ApprovalAsked> &approval = conversation_->pendingApproval()) now.approvalId = approval->requestId;
  if (const std::optional<QuestionAsked> &question = conversation_->pendingQuestion()) now.questionId = question->requestId;
  now.hotkeyRegistered = hotkeyRegistered();
  now.queuedGoals = queuedGoals();
  now.unattendedAvailable = unattendedAvailable();
  now.todos = todos();
  now.conversations = conversation_->conversations();
  now.backgroundRevision = backgroundRevision_;
  now.filesKey = filesKey();
  const Shown before = std::exchange(shown_, now);
  const bool first = notifications_ == 1;
  const auto changedFrom = [first](const auto &a, const auto &b) { return first || !(a == b); };
  // The models tell their views of each row that changed, before the
  // properties' signals, so a binding that reads both sees them agree.
  if (changedFrom(before.todos, now.todos)) {
    QList<ValueListModel::Row> rows;
    for (const TodoItem &item : now.todos)
      rows.append({item.content, QVariant::fromValue(TodoItemValue(item))});
    todosModel_.setRows(rows);
  }
  if (changedFrom(before.backgroundRevision, now.backgroundRevision)) backgroundModel_.setRows(backgroundRows());
  if (changedFrom(before.filesKey, now.filesKey)) filesModel_.setRows(fileRows());
  if (changedFrom(before.conversationId, now.conversationId)) Q_EMIT conversationIdChanged();
  if (changedFrom(before.busy, now.busy)) Q_EMIT busyChanged();
  if (changedFrom(before.loading, now.loading)) Q_EMIT loadingChanged();
  if (changedFrom(before.hasOlder, now.hasOlder) || changedFrom(before.loadingOlder, now.loadingOlder))
    Q_EMIT olderChanged();
  if (changedFrom(before.error, now.error)) Q_EMIT errorChanged();
  if (changedFrom(before.canRetry, now.canRetry)) Q_EMIT canRetryChanged();
  if (changedFrom(before.approvalId, now.approvalId)) Q_EMIT pendingApprovalChanged();
  if (changedFrom(before.questionId, now.questionId)) Q_EMIT pendingQuestionChanged();
  if (changedFrom(before.hotkeyRegistered, now.hotkeyRegistered)) Q_EMIT hotkeyRegisteredChanged();
  if (changedFrom(before.queuedGoals, now.queuedGoals)) Q_EMIT queuedGoalsChanged();
  if (changedFrom(before.unattendedAvailable, now.unattendedAvailable)) Q_EMIT unattendedAvailableChanged();
  if (changedFrom(before.conversations, now.conversations)) Q_EMIT conversationsChanged();
}

ChatProvider::Shown::FilesKey ChatProvider::filesKey() const {
  Shown::FilesKey key{.rows = rowsRevision_};
  // The streaming answer changes in place: its calls are what can add a file.
  if (const std::shared_ptr<AssistantItem> &answer = conversation_->currentAnswer()) {
    key.answer = answer.get();
    key.calls = answer->traces.size();
    key.finished = static_cast<std::size_t>(
        std::count_if(answer->traces.begin(), answer->traces.end(), [](const ToolTrace &t) { return t.finished(); }));
  }
  return key;
}

void ChatProvider::emitChanged(bool textOnly) {
  ++notifications_;
  items_.publishNoted();
  // The workflow's phase follows the stream (thinking, answering).
  Q_EMIT workflowView_.changed();
  // Streamed text and reasoning change their row's roles and nothing else:
  // no property, no list, no page that follows the chat.
  if (textOnly && notifications_ > 1) return;
  items_.setAwaitingCall(conversation_->awaitingCallId());
  emitPropertyChanges();
  Q_EMIT changed();
}

void ChatProvider::safeNotify() {
  if (disposed_) return;
  if (throttle_) throttle_->requestStop();
  throttle_.reset();
  lastNotify_ = clock_->nowMillis();
  emitChanged();
}

void ChatProvider::notifySoon() {
  if (disposed_ || throttle_) return;
  const qint64 now = clock_->nowMillis();
  const qint64 since = now - lastNotify_;
  if (since >= kThrottleMs) {
    lastNotify_ = now;
    emitChanged(true);
    return;
  }
  throttle_ = std::make_unique<StopSource>();
  runDetached(notifyLater(kThrottleMs - since, ++throttleGeneration_, throttle_->token()));
}

QCoro::Task<> ChatProvider::notifyLater(qint64 ms, quint64 generation, StopToken stop) {
  QPointer<ChatProvider> self(this);
  Clock *clock = clock_;
  QCoro::Task<bool> sleeping = clock->sleep(ms, stop);
  const bool slept = co_await sleeping;
  if (!slept || !self || self->disposed_ || generation != self->throttleGeneration_) co_return;
  self->throttle_.reset();
  self->lastNotify_ = clock->nowMillis();
  self->emitChanged(true);
}

}  // namespace q7
