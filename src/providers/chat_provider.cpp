/*
 * Folds the session's events into cached properties, row models and signals for QML, and sends the
 * user's actions the other way as ops submitted to the session. `onSessionEvent` splits the flow:
 * streamed text goes to the throttle in `notifySoon`, any other event ends a pending wait, goes
 * through `apply` and is published if it changed something. The constructor seeds the cached
 * values from the session before it listens, so the first event is compared with real state.
 * Coroutines that touch the object after an await hold a `QPointer` and check it on resuming,
 * since the object may have gone meanwhile.
 */
#include "providers/chat_provider.h"

#include "core/agent/unattended_budget.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/json.h"
#include "core/util/overloaded.h"
#include "providers/state_values.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// The level `budgetLevel` names is also the one both figures come from, so the three shown values
// agree.
UnattendedBudget unattendedBudget() { return budgetOf(UnattendedController::kLevel); }

}  // namespace

QString UnattendedView::budgetLevel() const { return budgetLevelName(UnattendedController::kLevel); }
int UnattendedView::turnBudget() const { return unattendedBudget().turns; }
qint64 UnattendedView::tokenBudget() const { return unattendedBudget().tokens; }

// Members are built in the order the class declares them, and that order matters: `items_` exists
// before the session that is given its address, and the session before `workflowView_`, which
// keeps a pointer to its tracker. Destruction runs the other way round.
ChatProvider::ChatProvider(std::shared_ptr<Q7Runtime> runtime, std::shared_ptr<ChatHost> host,
                           std::shared_ptr<MessageStore> messages, std::shared_ptr<ConversationStore> conversations,
                           Clock *clock, QObject *parent)
    : QObject(parent),
      runtime_(std::move(runtime)),
      clock_(clock ? clock : &Clock::instance()),
      conversation_(std::make_unique<ConversationSession>(std::move(host), std::move(messages),
                                                          std::move(conversations), &items_, clock_)),
      workflowView_(&conversation_->workflow(), this) {
  // Where the fold starts: the session as it is made.
  const ConversationSession &session = *conversation_;
  // Plain assignments do here, without signals: nothing can be connected to an object still under
  // construction.
  conversationId_ = session.conversationId();
  busy_ = session.busy();
  banner_ = {session.error(), session.canRetry()};
  reading_ = {session.loading(), session.hasOlder(), session.loadingOlder()};
  offer_ = {session.unattendedAvailable(), session.hotkeyRegistered(), session.queuedGoals()};
  // These two go through `apply` because it also builds what is derived from the lists, the QML
  // values and the checklist's rows. An empty list equals the initial one and returns early.
  apply(event::ConversationsChanged{session.conversations()});
  apply(event::TodosChanged{session.todos()});
  // A row that came or went may name a file.
  for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(&items_, signal, this, [this] { showFiles(); });
  // A reset emits neither rowsInserted nor rowsRemoved, so it needs a connection of its own.
  connect(&items_, &QAbstractItemModel::modelReset, this, [this] { showFiles(); });
  conversation_->setListener([this](const SessionEvent &event) { onSessionEvent(event); });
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
  // Copies share one result: the run's copy is settled by the session, this one is waited on.
  const OneShot<bool> taken;
  // The run goes on after the answer; its frame checks for the session.
  runDetached(sendAsync(text, std::move(files), std::move(pictures), taken));
  // `taken` is a parameter, not a capture: parameters are copied into the coroutine's frame, while
  // captures would die with the temporary lambda at the end of this statement.
  return [](OneShot<bool> taken) -> QCoro::Task<bool> {
    auto waiting = taken.wait();
    co_return co_await waiting;
  }(taken);
}

// Answers without waiting, so it depends on the session settling `taken` before `act` returns; an
// answer not there yet reads as false.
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

// Built anew from `pending_` at each read. A missing path becomes an empty string, so `pending` is
// what tells whether a request waits.
PendingApprovalView ChatProvider::pendingApproval() const {
  PendingApprovalView view;
  const std::optional<ApprovalAsked> &approval = pending_.approval;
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
  const std::optional<QuestionAsked> &question = pending_.question;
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

// Missing keys are harmless: they read as an empty list, an empty string or false. Empty texts
// stay unset, so {"selected": ["A"], "customText": ""} gives one label and no custom text.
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

QCoro::Task<> ChatProvider::reloadMcp() {
  QPointer<ChatProvider> self(this);
  // A copy of its own keeps the runtime alive through the reconnection even if this object is
  // destroyed during it.
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  resetSession();
  try {
    QCoro::Task<> reconnect = runtime->ensureMcpReady(true);
    co_await reconnect;
  } catch (...) {
    debugLine(u"[chat]", u"重连 MCP 失败："_s + failureText(std::current_exception()));
  }
  // The connections the pages show have changed.
  if (self && !disposed_) publish();
}

QCoro::Task<QString> ChatProvider::clearForQml() {
  QPointer<ChatProvider> self(this);
  try {
    QCoro::Task<> clearing = clearAsync();
    co_await clearing;
  } catch (...) {
    co_return failureText(std::current_exception());
  }
  co_return QString();
}

void ChatProvider::dispose() {
  if (disposed_) return;
  // Set before the stops below, so that anything they resume or emit finds the flag and leaves.
  disposed_ = true;
  if (throttle_) throttle_->requestStop();
  throttle_.reset();
  backgroundStop_.requestStop();
  conversation_->dispose();
}

QCoro::Task<> ChatProvider::shutdownAsync() {
  if (disposed_) co_return;
  QPointer<ChatProvider> self(this);
  // The session shuts down while `disposed_` is still false, so events it sends meanwhile still
  // reach the page; disposing first would drop them.
  QCoro::Task<> shuttingDown = conversation_->shutdownAsync();
  co_await shuttingDown;
  if (self) dispose();
}

void ChatProvider::onSessionEvent(const SessionEvent &event) {
  if (disposed_) return;
  if (std::holds_alternative<event::AnswerStreamed>(event)) {
    notifySoon();
    return;
  }
  // Anything else shows at once, and takes the text noted so far with it:
  // the rows tell their views before the properties' signals, so a binding
  // that reads both sees them agree.
  if (throttle_) throttle_->requestStop();
  throttle_.reset();
  // The next streamed text counts its pause from here: after an event at 1000 ms, text at 1010 is
  // told at 1032.
  lastNotify_ = clock_->nowMillis();
  items_.publishNoted();
  if (apply(event)) publish();
}

bool ChatProvider::apply(const SessionEvent &event) {
  // A property takes the event's value and says so when that changed it.
  bool changed = false;
  // The value is stored before the signal goes out, so a slot that reads the getter sees the new
  // one. An equal value neither signals nor counts as a change.
  const auto set = [this, &changed](auto &property, const auto &value, void (ChatProvider::*signal)()) {
    if (property == value) return;
    property = value;
    changed = true;
    Q_EMIT(this->*signal)();
  };
  std::visit(
      Overloaded{
          [](const event::AnswerStreamed &) {},
          [&](const event::CallsChanged &) {
            showFiles();
            changed = true;
          },
          [&](const event::WorkflowChanged &) {
            Q_EMIT workflowView_.changed();
            changed = true;
          },
          [&](const event::BusyChanged &e) { set(busy_, e.busy, &ChatProvider::busyChanged); },
          [&](const event::BannerChanged &e) {
            set(banner_.text, e.text, &ChatProvider::errorChanged);
            set(banner_.canRetry, e.canRetry, &ChatProvider::canRetryChanged);
          },
          [&](const event::RefusedMessageSent &) {
            Q_EMIT refusedMessageSent();
            changed = true;
          },
          [&](const event::ConversationShown &e) { set(conversationId_, e.id, &ChatProvider::conversationIdChanged); },
          [&](const event::ReadingChanged &e) {
            set(reading_.loading, e.loading, &ChatProvider::loadingChanged);
            set(reading_.hasOlder, e.hasOlder, &ChatProvider::olderChanged);
            set(reading_.loadingOlder, e.loadingOlder, &ChatProvider::olderChanged);
          },
          [&](const event::ConversationsChanged &e) {
            // The list shares its data until it changes: an equal one is
            // told in constant time.
            if (e.conversations == conversations_) return;
            changed = true;
            // Both lists are replaced before the signal, so a listener never reads the new
            // conversations beside the old QML values.
            conversations_ = e.conversations;
            conversationValues_.clear();
            conversationValues_.reserve(conversations_.size());
            for (const Conversation &conversation : conversations_)
              conversationValues_.append(QVariant::fromValue(ConversationValue(conversation)));
            Q_EMIT conversationsChanged();
          },
          [&](const event::TodosChanged &e) {
            if (e.todos == todos_) return;
            changed = true;
            todos_ = e.todos;
            QList<ValueListModel::Row> rows;
            for (const TodoItem &item : todos_) rows.append({item.content, QVariant::fromValue(TodoItemValue(item))});
            todosModel_.setRows(rows);
          },
          [&](const event::UnattendedChanged &e) {
            // `show` signals without comparing, so equal figures count as a change too.
            unattendedView_.show(e.run);
            changed = true;
          },
          [&](const event::UnattendedOffer &e) {
            set(offer_.available, e.available, &ChatProvider::unattendedAvailableChanged);
            set(offer_.hotkeyRegistered, e.hotkeyRegistered, &ChatProvider::hotkeyRegisteredChanged);
            set(offer_.queued, e.queued, &ChatProvider::queuedGoalsChanged);
          },
          // Kept below, in the one record of what waits.
          [](const event::ApprovalShown &) {},
          [](const event::QuestionShown &) {},
          [](const event::RequestEnded &) {},
          [](const event::RequestsSettled &) {},
      },
      event);
  // Runs for each event, after the visitor, whose empty branches leave the requests to it.
  const PendingRequests::Change requests = pending_.apply(event);
  if (requests.approval) {
    // The tile learns of the awaited call before the signal, so a listener that reads both finds
    // them in agreement.
    items_.setAwaitingCall(pending_.awaitingCallId());
    Q_EMIT pendingApprovalChanged();
  }
  if (requests.question) Q_EMIT pendingQuestionChanged();
  return changed || requests.approval || requests.question;
}

void ChatProvider::showFiles() { filesModel_.setRows(fileRows()); }

void ChatProvider::showBackground() {
  backgroundModel_.setRows(backgroundRows());
  publish();
}

// Both kinds are counted, but the streamed one returns before `changed`, which keeps its listeners
// from running at the pace of the text.
void ChatProvider::publish(bool streamed) {
  ++notifications_;
  if (streamed) {
    items_.publishNoted();
    // The workflow's phase follows the stream (thinking, answering).
    Q_EMIT workflowView_.changed();
    return;
  }
  Q_EMIT changed();
}

void ChatProvider::notifySoon() {
  // A wait already running will tell this text too, as the parts stay noted until then.
  if (disposed_ || throttle_) return;
  const qint64 now = clock_->nowMillis();
  const qint64 since = now - lastNotify_;
  if (since >= kThrottleMs) {
    lastNotify_ = now;
    publish(true);
    return;
  }
  // Set before the coroutine starts, as it marks the wait as running. With the last notification
  // at 1000 ms and text at 1012, the sleep is 32 - 12 = 20 ms.
  throttle_ = std::make_unique<StopSource>();
  runDetached(notifyLater(kThrottleMs - since, ++throttleGeneration_, throttle_->token()));
}

QCoro::Task<> ChatProvider::notifyLater(qint64 ms, quint64 generation, StopToken stop) {
  QPointer<ChatProvider> self(this);
  // Copied to the frame because `this` may be gone once the sleep ends.
  Clock *clock = clock_;
  QCoro::Task<bool> sleeping = clock->sleep(ms, stop);
  const bool slept = co_await sleeping;
  // `self` is tested before its members are read. The generation catches a wait that outlived its
  // turn: if wait 1 was dropped by an event and wait 2 has begun, wait 1 must not reset the
  // throttle that belongs to wait 2.
  if (!slept || !self || self->disposed_ || generation != self->throttleGeneration_) co_return;
  // Cleared before publishing, so text that arrives from then on can start a new wait; left set,
  // it would make `notifySoon` return each time.
  self->throttle_.reset();
  self->lastNotify_ = clock->nowMillis();
  self->publish(true);
}

}  // namespace q7
