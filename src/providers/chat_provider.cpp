#include "providers/chat_provider.h"

#include <QScopeGuard>
#include <QMultiHash>

#include "providers/chat_key.h"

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
#include "providers/state_values.h"
#include "services/runtime/q7_runtime.h"
#include "services/runtime/q7_session.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[chat]";

QString eventName(const AgentEvent &event) {
  static const char *const names[] = {"TurnStarted",   "UserInterjected", "TextDelta",       "ReasoningDelta",
                                      "ToolCallStarted", "ToolCallFinished", "TurnComplete",  "UsageReported",
                                      "ContextTrimmed", "ContextCompacted", "UnattendedReportReady",
                                      "RunComplete",    "AgentFailed"};
  return QString::fromLatin1(names[event.index()]);
}

ChatMessage userMessageOf(const UserItem &item) {
  UserMessageOptions options;
  options.id = item.id;
  options.attachments = item.attachments;
  options.images = item.images;
  options.origin = item.origin;
  return ChatMessage::user(item.text, options);
}

}  // namespace

ChatProvider::ChatProvider(std::shared_ptr<Q7Runtime> runtime, std::shared_ptr<MessageStore> messages,
                           std::shared_ptr<ConversationStore> conversations, Clock *clock, QObject *parent)
    : QObject(parent),
      runtime_(std::move(runtime)),
      messages_(std::move(messages)),
      conversations_(std::move(conversations)),
      clock_(clock ? clock : &Clock::instance()),
      conversationId_(Conversation::kLegacyId),
      workflow_(clock_),
      workflowView_(&workflow_, this) {
  autoContinue_ = AutoContinuePolicy(clock_);
  followBackgroundUpdates();
}

ChatProvider::~ChatProvider() { dispose(); }

bool ChatProvider::canRetry() const {
  if (busy() || !error_) return false;
  return hasUnsaved() || refused_ || unansweredTurn();
}

std::optional<ChatMessage> ChatProvider::unansweredTurn() const {
  if (!failedTurn_ || history_.isEmpty()) return std::nullopt;
  qsizetype at = history_.size() - 1;
  // An answer cut off as it was written does not answer its turn.
  if (history_[at].role == Role::assistant && history_[at].cut) --at;
  if (at < 0) return std::nullopt;
  const ChatMessage &turn = history_[at];
  if (turn.role != Role::user || turn.id != *failedTurn_) return std::nullopt;
  return turn;
}

void ChatProvider::dismissError() {
  if (!error_) return;
  error_.reset();
  safeNotify();
}

QList<ChatMessage> ChatProvider::takeOutbox() {
  QList<ChatMessage> taken;
  taken.swap(outbox_);
  return taken;
}

void ChatProvider::interject(const ChatMessage &message, OneShot<bool> taken) {
  UserItem item{message.id, message.content, message.images, message.attachments, MessageOrigin::chat};
  if (carryOver_) {
    items_.append(item);
    taken.set(true);
  } else {
    heldItems_.append({item, taken});
  }
  outbox_.append(message);
  error_.reset();
  resetRunBudget();
  safeNotify();
}

void ChatProvider::showHeld() {
  for (Held &held : std::exchange(heldItems_, {})) {
    items_.append(held.item);
    held.taken.set(true);
  }
}

void ChatProvider::dropHeld() {
  for (Held &held : std::exchange(heldItems_, {})) held.taken.set(false);
}

QCoro::QmlTask ChatProvider::send(const QString &text, const QVariantList &attachments, const QVariantList &images) {
  QList<Attachment> files;
  for (const QVariant &value : attachments)
    if (std::optional<Attachment> attachment = attachmentFromValue(value)) files.append(std::move(*attachment));
  QList<ImagePart> pictures;
  for (const QVariant &value : images)
    if (std::optional<ImagePart> image = imageFromValue(value)) pictures.append(std::move(*image));
  const OneShot<bool> taken;
  // The run goes on after the answer; its frame checks for this object.
  runDetached(sendAsync(text, std::move(files), std::move(pictures), taken));
  return [](OneShot<bool> taken) -> QCoro::Task<bool> {
    auto waiting = taken.wait();
    co_return co_await waiting;
  }(taken);
}

QList<TodoItem> ChatProvider::todos() const {
  if (!session_) return {};
  return session_->context()->todos().items();
}

QVariantList ChatProvider::todoValues() const {
  QVariantList values;
  for (const TodoItem &item : todos()) values.append(QVariant::fromValue(TodoItemValue(item)));
  return values;
}

QCoro::Task<> ChatProvider::sendAsync(QString text, QList<Attachment> attachments, QList<ImagePart> images,
                                      OneShot<bool> taken) {
  // Every way out that did not take the message says so.
  const auto untaken = qScopeGuard([taken]() mutable { taken.set(false); });
  const QString trimmed = trim(text);
  if (disposed_ || (trimmed.isEmpty() && attachments.isEmpty() && images.isEmpty())) co_return;
  UserMessageOptions options;
  options.attachments = attachments;
  options.images = images;
  const ChatMessage message = ChatMessage::user(trimmed, options);
  if (run_) {
    interject(message, taken);
    co_return;
  }
  // The run is claimed before the first wait: a second send meanwhile
  // joins it as an interjection instead of starting a run of its own.
  auto run = std::make_shared<Run>();
  run->number = ++runCounter_;
  run_ = run;
  safeNotify();

  QPointer<ChatProvider> self(this);
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  QCoro::Task<ChatKeyRead> reading = readChatKey(runtime);
  const ChatKeyRead read = co_await reading;
  const std::optional<QString> &key = read.key;
  const std::optional<QString> &refusal = read.refusal;
  if (!self || disposed_ || run_ != run) co_return;
  if (refusal) {
    // Whatever was sent during the claim goes with it, and stays with the
    // user: the composer keeps it, a retry sends this one.
    outbox_.clear();
    dropHeld();
    run_.reset();
    refused_ = message;
    error_ = refusal;
    keyRefusal_ = refusal;
    safeNotify();
    co_return;
  }

  refused_.reset();
  failedTurn_.reset();
  taken.set(true);
  carryOver_ = UserItem{message.id, message.content, message.images, message.attachments, MessageOrigin::chat};
  items_.append(*carryOver_);
  showHeld();
  error_.reset();
  resetRunBudget();
  safeNotify();

  // While a conversation's read is under way its history only looks empty.
  const bool firstMessage = history_.isEmpty() && !opening_;
  noteConversation(conversationId_, firstMessage ? std::optional(trimmed) : std::nullopt);
  QCoro::Task<> running = runLoop(message, *key, run);
  co_await running;
}

void ChatProvider::noteConversation(const QString &conversationId, std::optional<QString> titleText) {
  RowWrite row{.make = true, .touch = true, .title = std::nullopt};
  if (titleText) row.title = Conversation::titleFrom(*titleText);
  queueWrite(conversationId, row);
  conversationList_ = withQueuedRows(conversationList_);
}

QCoro::Task<> ChatProvider::runLoop(ChatMessage message, QString apiKey, std::shared_ptr<Run> run) {
  QPointer<ChatProvider> self(this);
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  runKey_ = apiKey;
  // Stored now, not with the answer: a run may last an hour, and a crash or
  // a power loss meanwhile must not take the user's words with it. The
  // end's store of the same id keeps this place, or moves it behind a
  // reminder stored meanwhile (see Run::overtaken).
  persist({message});
  safeNotify();

  QCoro::Task<bool> warmUp = runtime->ensureCodeRunnerReady();
  co_await warmUp;
  QCoro::Task<> mcp = runtime->ensureMcpReady(false);
  co_await mcp;
  if (!self || disposed_) co_return;
  safeNotify();
  if (run_ != run) co_return;

  if (!session_)
    session_ = runtime->newSession(apiKey, approvalCallback(), questionCallback(),
                                   hookNoticeCallback(runtime->desktopShell()));
  // A stopped run still finishing a tool call keeps its session alive.
  std::shared_ptr<Q7Session> session = session_;
  TodoList &todos = session->context()->todos();
  noteChecklistAtStart();
  workflow_.start(goalText(message), todos);

  const std::shared_ptr<SettingsStore> &settings = runtime->settings();
  const bool allowCode = settings->allowCodeTools();
  session->installBrowserTools(runtime->browser());
  session->installCodeTools(runtime->codeRunner(), allowCode);
  if (const std::optional<FileAccess> &files = runtime->fileAccess())
    session->installFileTools(allowCode, files->backups, std::make_shared<const PathResolver>(files->resolver),
                              std::make_shared<const FilePolicy>(files->policy));
  session->installMcpTools(runtime->mcpConnections());
  if (settings->autoApprove()) session->boostForAutoMode();

  currentAssistant_ = std::make_shared<AssistantItem>(newId(u"ui"_s));
  items_.append(currentAssistant_);
  safeNotify();

  QCoro::Task<QList<MemoryEntry>> recalling = recallFor(message);
  const QList<MemoryEntry> recalled = co_await recalling;
  if (!self || disposed_ || run_ != run) co_return;
  maybeDigest(session);

  QList<ChatMessage> history = pruneOldImages(historyPastDigest());
  history = trimHistory(history, session->workLevel().historyLimit).messages;
  qsizetype withImages = 0;
  for (const ChatMessage &sent : history)
    if (!sent.images.isEmpty()) ++withImages;
  debugLine(kTag, u"发出历史 %1 条，其中带图 %2 条"_s.arg(history.size()).arg(withImages));

  std::shared_ptr<AgentLoop> loop = session->loop();
  // Answers for this run only: a later run installs its own.
  loop->setInterjections([self, run]() -> QList<ChatMessage> {
    if (!self || self->run_ != run) return {};
    return self->takeOutbox();
  });
  AgentLoop::RunOptions options;
  options.taskGoal = goalText(message);
  options.maxTurns = turnsForTodo();
  options.recalled = recalled;
  options.conversationSummary = digest_;
  options.stop = run->stop.token();
  // An unattended run drives the loop round by round through its runner,
  // which this frame keeps alive as long as the stream.
  std::shared_ptr<UnattendedRunner> runner;
  QCoro::AsyncGenerator<AgentEvent> stream = [&] {
    if (!unattended_) return loop->run(history, message, options);
    runner = makeUnattendedRunner(history, message, recalled, run);
    return runner->run(run->stop.token());
  }();
  try {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      if (self && !disposed_ && run_ == run) onEvent(*it);
      co_await ++it;
    }
  } catch (...) {
    const QString failure = failureText(std::current_exception());
    if (self && !disposed_ && run_ == run) fail(u"出了点问题："_s + failure);
  }
  // Runs whose stream ended count towards the summariser; stopped ones not.
  if (self && !disposed_ && !run->stopped) maybeSummarize(session);
}

std::optional<QString> ChatProvider::goalText(const std::optional<ChatMessage> &message) const {
  // The request this run serves: the one the user just sent, or, for a
  // continuation, the newest one the user typed.
  const auto typed = [](const ChatMessage &m) { return m.role == Role::user && m.origin != MessageOrigin::autoContinue; };
  if (message && typed(*message)) return message->content;
  for (auto it = history_.crbegin(); it != history_.crend(); ++it)
    if (typed(*it)) return it->content;
  return std::nullopt;
}

void ChatProvider::onEvent(const AgentEvent &event) {
  try {
    workflow_.onEvent(event);
    AssistantItem *item = currentAssistant_.get();
    bool throttled = false;
    if (std::holds_alternative<TurnStarted>(event)) {
      turnOpening_ = true;
      onUnattendedTurn();
    } else if (const auto *ready = std::get_if<UnattendedReportReady>(&event)) {
      onUnattendedReport(ready->report);
    } else if (std::holds_alternative<UserInterjected>(event)) {
      // The stored row follows the first answer only: it gets its last
      // words before the answer goes on in another item.
      if (run_ && run_->answerDirty && run_->answerItem.get() == item) saveAnswer(*run_);
      if (item) {
        item->streaming = false;
        items_.refresh(item);
        currentAssistant_ = std::make_shared<AssistantItem>(newId(u"ui"_s));
        items_.append(currentAssistant_);
      }
    } else if (const auto *text = std::get_if<TextDelta>(&event)) {
      if (item) item->appendText(text->text, turnOpening_);
      if (!text->text.isEmpty()) turnOpening_ = false;
      noteAnswerText();
      throttled = true;
    } else if (const auto *reasoning = std::get_if<ReasoningDelta>(&event)) {
      if (item) item->reasoning += reasoning->text;
      throttled = true;
    } else if (const auto *started = std::get_if<ToolCallStarted>(&event)) {
      if (item) {
        item->traces.emplace_back(started->call);
        item->traces.back().path = started->path;
      }
    } else if (const auto *finished = std::get_if<ToolCallFinished>(&event)) {
      if (item) item->finishTrace(finished->invocation);
      if (session_) workflow_.syncTodo(session_->context()->todos());
    } else if (const auto *usage = std::get_if<UsageReported>(&event)) {
      if (item) item->usage = usage->usage;
      autoContinue_.noteUsage(usage->usage.promptTokens + usage->usage.completionTokens);
    } else if (const auto *complete = std::get_if<RunComplete>(&event)) {
      finish(complete->newMessages, complete->stopReason);
      return;
    } else if (const auto *failed = std::get_if<AgentFailed>(&event)) {
      // An unattended runner goes on after a failed round.
      if (unattended_) {
        error_ = failed->message;
      } else {
        fail(failed->message);
        return;
      }
    }
    if (throttled) notifySoon();
    else safeNotify();
  } catch (...) {
    debugLine(kTag, u"处理 "_s + eventName(event) + u" 时出错："_s + describeException(std::current_exception()) +
                        u"\n"_s + exceptionStack(std::current_exception()));
  }
}

void ChatProvider::endRun() {
  if (run_ && run_->answerTimer) run_->answerTimer->requestStop();
  carryOver_.reset();
  currentAssistant_.reset();
  dropHeld();
  run_.reset();
  carryOutPendingReset();
}

void ChatProvider::finish(const QList<ChatMessage> &finished, const QString &stopReason) {
  const bool wasUnattended = unattended_ != nullptr;
  QList<ChatMessage> newMessages = finished;
  adoptAnswerRow(newMessages);
  if (currentAssistant_) {
    currentAssistant_->streaming = false;
    currentAssistant_->stopReason = stopReason;
    items_.refresh(currentAssistant_.get());
  }
  history_.append(newMessages);
  const bool overtaken = run_ && run_->overtaken;
  endRun();
  closeUnattended();
  QList<ChatMessage> toStore;
  for (const ChatMessage &message : newMessages)
    if (message.role != Role::system) toStore.append(message);
  persist(toStore, overtaken);
  safeNotify();
  judgeRun(newMessages, stopReason, wasUnattended);
  // Goals queued while an interactive run went on start once it is over.
  if (!unattended_) startNextQueuedSoon();
}

void ChatProvider::stop() {
  if (!run_) return;
  run_->stopped = true;
  queue_.clear();
  settleApproval();
  settleQuestion();
  run_->stop.requestStop();
  finishStopped();
}

void ChatProvider::fail(const QString &text) {
  if (!run_) return;
  error_ = text;
  run_->stop.requestStop();
  finishStopped();
  // Only a turn nothing answered may be sent again.
  if (!history_.isEmpty() && history_.last().role == Role::user) failedTurn_ = history_.last().id;
}

void ChatProvider::finishStopped(bool keepPending) {
  // The run is over: nothing it asked can still be answered.
  settleApproval();
  settleQuestion();
  QList<ChatMessage> kept;
  if (keepPending && carryOver_) kept.append(userMessageOf(*carryOver_));
  if (currentAssistant_) {
    currentAssistant_->streaming = false;
    currentAssistant_->stopReason = u"stopped"_s;
    items_.refresh(currentAssistant_.get());
    const QString partial = trim(currentAssistant_->text);
    if (!partial.isEmpty()) kept.append(ChatMessage::assistant(partial));
  }
  // What was stored as it streamed is no longer cut: the run ended here.
  if (run_ && run_->answerId) {
    if (run_->answerItem != currentAssistant_) {
      saveAnswer(*run_, false);
      run_->answerId.reset();
    } else {
      adoptAnswerRow(kept);
    }
  }
  if (carryOver_) kept.append(takeOutbox());
  else outbox_.clear();
  history_.append(kept);
  persist(kept, run_ && run_->overtaken);
  workflow_.finish(QString());
  endRun();
  closeUnattended();
  if (!unattended_) startNextQueuedSoon();
  safeNotify();
}

void ChatProvider::noteAnswerText() {
  const std::shared_ptr<Run> run = run_;
  // An unattended run stores each of its rounds as it ends.
  if (!run || unattended_ || !currentAssistant_) return;
  if (!run->answerId) {
    if (trim(currentAssistant_->text).isEmpty()) return;
    run->answerItem = currentAssistant_;
    run->answerId = newId(u"msg"_s);
    run->answerAt = clock_->nowMillis();
    saveAnswer(*run);
    return;
  }
  if (run->answerItem != currentAssistant_) return;
  run->answerDirty = true;
  if (run->answerTimer) return;
  run->answerTimer = std::make_unique<StopSource>();
  runDetached(saveAnswerLater(run, run->answerTimer->token()));
}

QCoro::Task<> ChatProvider::saveAnswerLater(std::shared_ptr<Run> run, StopToken stop) {
  QPointer<ChatProvider> self(this);
  QCoro::Task<bool> sleeping = clock_->sleep(kAnswerSaveMs, stop);
  const bool slept = co_await sleeping;
  if (!slept || !self || self->disposed_ || self->run_ != run) co_return;
  run->answerTimer.reset();
  if (run->answerDirty && run->answerId) self->saveAnswer(*run);
}

void ChatProvider::saveAnswer(Run &run, bool cut) {
  run.answerDirty = false;
  const AssistantItem &item = *run.answerItem;
  ChatMessage message = ChatMessage::assistant(item.text);
  message.id = *run.answerId;
  message.createdAt = run.answerAt;
  if (!trim(item.reasoning).isEmpty()) message.reasoning = item.reasoning;
  message.cut = cut;
  message.cutCause = unsaved_->refusal.value_or(CutCause::closed);
  // A save that still waits takes the newer text: a queue stalled on a
  // full disk holds one copy of the answer, not one per update. The update
  // is still a chance for the stalled queue: once the disk has room again,
  // everything that waited goes in with it.
  for (Write &write : unsaved_->queue) {
    auto *waiting = std::get_if<MessagesWrite>(&write.change);
    if (!waiting || write.number == unsaved_->underWay || write.conversationId != conversationId_) continue;
    if (waiting->messages.size() == 1 && waiting->messages.first().id == message.id) {
      waiting->messages.first() = std::move(message);
      writeUnsaved();
      return;
    }
  }
  persist({std::move(message)});
}

void ChatProvider::adoptAnswerRow(QList<ChatMessage> &messages) {
  if (!run_ || !run_->answerId) return;
  const QString id = *std::exchange(run_->answerId, std::nullopt);
  if (run_->answerTimer) run_->answerTimer->requestStop();
  for (ChatMessage &message : messages) {
    if (message.role != Role::assistant) continue;
    message.id = id;
    message.cut = false;
    return;
  }
  queueWrite(conversationId_, DropWrite{{id}});
}

OneShot<std::exception_ptr> ChatProvider::persist(QList<ChatMessage> messages, bool atEnd) {
  if (messages.isEmpty()) {
    OneShot<std::exception_ptr> nothing;
    nothing.set(nullptr);
    return nothing;
  }
  return queueWrite(conversationId_, MessagesWrite{std::move(messages), atEnd});
}

OneShot<std::exception_ptr> ChatProvider::queueWrite(const QString &conversationId, Change change) {
  Write write{++unsaved_->nextNumber, conversationId, clock_->nowMillis(), std::move(change), {}};
  OneShot<std::exception_ptr> tried = write.tried;
  unsaved_->queue.append(std::move(write));
  writeUnsaved();
  return tried;
}

void ChatProvider::writeUnsaved() {
  if (unsaved_->writing || unsaved_->queue.isEmpty()) return;
  unsaved_->writing = true;
  // Started now: its first append reaches the store before anything issued
  // after this call (the SQL worker keeps the order).
  runDetached(writeQueue(QPointer<ChatProvider>(this), unsaved_, stores_, messages_, conversations_));
}

void ChatProvider::dropUnsaved(const QString &conversationId, bool rowsToo) {
  QList<Write> &queue = unsaved_->queue;
  // The write under way goes too: the writer then neither keeps it after a
  // failure nor goes on to its row.
  queue.removeIf([&](const Write &write) {
    if (write.conversationId != conversationId || write.erases()) return false;
    return rowsToo || !std::holds_alternative<RowWrite>(write.change);
  });
  // An erasure that failed before stays, and with it what the banner says.
  if (queue.isEmpty()) {
    unsaved_->failed = false;
    unsaved_->refusal.reset();
  }
}

QString ChatProvider::unsavedText(const Write &write, const QString &cause) {
  const auto *erase = std::get_if<EraseWrite>(&write.change);
  if (!erase) return QString::fromUtf16(kPersistFailed) + u"原因："_s + cause;
  const QString what = erase->row ? u"删除"_s : u"清空"_s;
  return what + u"还没存进去：按「重试」再存一次；在那之前退出，这段对话下次打开还会在。原因："_s + cause;
}

void ChatProvider::clearBanner() {
  error_.reset();
  if (hasUnsaved() && !unsaved_->banner.isEmpty()) error_ = unsaved_->banner;
}

QList<ChatMessage> ChatProvider::withQueuedErase(const QString &conversationId, QList<ChatMessage> stored) const {
  for (const Write &write : unsaved_->queue)
    if (write.conversationId == conversationId && write.erases()) stored.clear();
  return stored;
}

std::optional<QString> ChatProvider::checkpointId(const Write &write) {
  const auto *messages = std::get_if<MessagesWrite>(&write.change);
  if (!messages || messages->messages.size() != 1) return std::nullopt;
  const ChatMessage &message = messages->messages.first();
  if (message.role != Role::assistant || !message.cut) return std::nullopt;
  return message.id;
}

bool ChatProvider::Unsaved::holds(quint64 number) const {
  return std::any_of(queue.cbegin(), queue.cend(), [number](const Write &write) { return write.number == number; });
}

std::optional<Conversation> ChatProvider::rowAfter(std::optional<Conversation> row, const Write &write) {
  if (const auto *erase = std::get_if<EraseWrite>(&write.change)) {
    if (erase->row) row.reset();
    return row;
  }
  if (std::holds_alternative<DropWrite>(write.change)) return row;
  // Messages move the time of a row that exists; a deleted conversation is
  // not brought back.
  const auto *note = std::get_if<RowWrite>(&write.change);
  if (!row) {
    if (!note || !note->make) return row;
    row = Conversation{write.conversationId, Conversation::titleFrom(QString()), write.at, write.at};
  }
  if (!note || note->touch) row->updatedAt = write.at;
  if (note && note->title) row->title = *note->title;
  return row;
}

QList<Conversation> ChatProvider::withQueuedRows(QList<Conversation> stored) const {
  for (const Write &write : unsaved_->queue) {
    const auto at = std::find_if(stored.begin(), stored.end(),
                                 [&](const Conversation &row) { return row.id == write.conversationId; });
    const bool listed = at != stored.end();
    const std::optional<Conversation> row = listed ? std::optional(*at) : std::optional<Conversation>();
    const std::optional<Conversation> after = rowAfter(row, write);
    if (listed && after) *at = *after;
    else if (listed) stored.erase(at);
    else if (after) stored.append(*after);
  }
  // As the store orders them.
  std::stable_sort(stored.begin(), stored.end(), [](const Conversation &a, const Conversation &b) {
    return a.updatedAt != b.updatedAt ? a.updatedAt > b.updatedAt : a.id > b.id;
  });
  return stored;
}

QCoro::Task<bool> ChatProvider::applyWrite(Write write, std::shared_ptr<Unsaved> unsaved,
                                           std::shared_ptr<MessageStore> store,
                                           std::shared_ptr<ConversationStore> conversations) {
  if (const auto *erase = std::get_if<EraseWrite>(&write.change)) {
    QCoro::Task<> clearing = store->clear(write.conversationId);
    co_await clearing;
    if (!erase->row) co_return false;
    QCoro::Task<> removing = conversations->remove(write.conversationId);
    co_await removing;
    co_return true;
  }
  if (const auto *drop = std::get_if<DropWrite>(&write.change)) {
    QCoro::Task<> dropping = store->deleteMessages(write.conversationId, drop->ids);
    co_await dropping;
    co_return false;
  }
  if (const auto *messages = std::get_if<MessagesWrite>(&write.change)) {
    QCoro::Task<> appending = messages->atEnd ? store->appendAtEnd(messages->messages, write.conversationId)
                                              : store->append(messages->messages, write.conversationId);
    co_await appending;
    // Cleared or deleted while its messages went in.
    if (!unsaved->holds(write.number)) co_return false;
  }
  QCoro::Task<std::optional<Conversation>> reading = conversations->get(write.conversationId);
  const std::optional<Conversation> existing = co_await reading;
  const std::optional<Conversation> after = rowAfter(existing, write);
  if (!after || after == existing || !unsaved->holds(write.number)) co_return false;
  QCoro::Task<> writing = conversations->upsert(*after);
  co_await writing;
  co_return true;
}

QCoro::Task<> ChatProvider::writeQueue(QPointer<ChatProvider> self, std::shared_ptr<Unsaved> unsaved,
                                       std::shared_ptr<Stores> stores, std::shared_ptr<MessageStore> store,
                                       std::shared_ptr<ConversationStore> conversations) {
  const StoreTicket ticket(stores);
  QList<Write> &queue = unsaved->queue;
  bool stalled = false;
  std::optional<Write> failedWrite;
  QString cause;
  // Each erasure is tried once a pass: one that failed stays where it is.
  QSet<quint64> tried;
  // Answers that went in marked with the refusal that held them back.
  QMultiHash<QString, QString> refusedAnswers;
  while (true) {
    // A clear or a delete wins over whatever waits.
    auto next = std::find_if(queue.begin(), queue.end(),
                             [&](const Write &write) { return write.erases() && !tried.contains(write.number); });
    if (next == queue.end()) {
      if (stalled || queue.isEmpty()) break;
      next = queue.begin();
    }
    Write write = *next;
    tried.insert(write.number);
    unsaved->underWay = write.number;
    std::exception_ptr failure;
    bool rowChanged = false;
    try {
      QCoro::Task<bool> applying = applyWrite(write, unsaved, store, conversations);
      rowChanged = co_await applying;
    } catch (...) {
      failure = std::current_exception();
      debugLine(kTag, u"聊天记录落库失败："_s + failureText(failure));
    }
    unsaved->underWay = 0;
    const auto at = std::find_if(queue.begin(), queue.end(),
                                 [&](const Write &queued) { return queued.number == write.number; });
    // Dropped meanwhile: whatever came of it, nothing of it is kept.
    const bool kept = at != queue.end() && failure;
    if (kept && !stalled) {
      stalled = true;
      failedWrite = write;
      cause = failureText(failure);
    }
    const bool landed = !failure && at != queue.end();
    if (!kept && at != queue.end()) queue.erase(at);
    write.tried.set(failure);
    // The answer stored so far stays cut for now: its row says why, so a
    // start before the rest is in names the cause rather than the exit.
    if (failure) unsaved->refusal = store->cutCauseOf(failure);
    if (landed && unsaved->refusal)
      if (const std::optional<QString> answer = checkpointId(write)) refusedAnswers.insert(write.conversationId, *answer);
    if (const std::optional<QString> answer = failure ? checkpointId(write) : std::nullopt) {
      try {
        QCoro::Task<> marking = store->markCut(write.conversationId, *answer, *unsaved->refusal);
        co_await marking;
      } catch (...) {
        debugLine(kTag, u"没能记下回答没写完的原因："_s + failureText(std::current_exception()));
      }
    }
    if (rowChanged && self && !self->disposed_) runDetached(self->refreshConversations());
  }
  unsaved->writing = false;
  if (stalled) {
    unsaved->failed = true;
    unsaved->banner = unsavedText(*failedWrite, cause);
    if (self && !self->disposed_) {
      self->error_ = unsaved->banner;
      self->safeNotify();
    }
    co_return;
  }
  // Everything is in: what the banner said is no longer true, and an answer
  // cut from here on is cut by the exit.
  unsaved->failed = false;
  unsaved->refusal.reset();
  for (auto it = refusedAnswers.cbegin(); it != refusedAnswers.cend(); ++it) {
    try {
      QCoro::Task<> marking = store->markCut(it.key(), it.value(), CutCause::closed);
      co_await marking;
    } catch (...) {
      debugLine(kTag, u"没能改回回答没写完的原因："_s + failureText(std::current_exception()));
    }
  }
  if (unsaved->banner.isEmpty()) co_return;
  const bool shown = self && !self->disposed_ && self->showsUnsaved();
  unsaved->banner.clear();
  if (shown) {
    self->error_.reset();
    self->safeNotify();
  }
}

void ChatProvider::dropSession() {
  if (!session_) return;
  // The checklist goes with the session; the strip must not keep showing it.
  const bool hadTodos = session_->context()->todos().isNotEmpty();
  session_->dispose();
  session_.reset();
  if (hadTodos) safeNotify();
}

void ChatProvider::carryOutPendingReset() {
  if (!resetPending_) return;
  resetPending_ = false;
  dropSession();
  resetSummaryClock();
}

void ChatProvider::resetSession() {
  if (keyRefusal_ && error_ == keyRefusal_) runDetached(recheckKeyRefusal());
  if (run_) {
    resetPending_ = true;
    return;
  }
  dropSession();
  resetSummaryClock();
}

QCoro::Task<> ChatProvider::recheckKeyRefusal() {
  QPointer<ChatProvider> self(this);
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  const std::optional<QString> shown = error_;
  QCoro::Task<ChatKeyRead> reading = readChatKey(runtime);
  const ChatKeyRead read = co_await reading;
  // Another banner took its place meanwhile: that one stays.
  if (!self || disposed_ || error_ != shown) co_return;
  if (read.key) {
    error_.reset();
    keyRefusal_.reset();
  } else {
    error_ = read.refusal;
    keyRefusal_ = read.refusal;
  }
  safeNotify();
}

QCoro::Task<> ChatProvider::reloadMcp() {
  QPointer<ChatProvider> self(this);
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  resetSession();
  try {
    QCoro::Task<> reconnect = runtime->ensureMcpReady(true);
    co_await reconnect;
  } catch (...) {
    debugLine(kTag, u"重连 MCP 失败："_s + failureText(std::current_exception()));
  }
  if (self && !disposed_) safeNotify();
}

QCoro::Task<> ChatProvider::clearAsync() {
  if (run_) stop();
  items_.replaceAll({});
  history_.clear();
  olderChunk_.clear();
  loadingOlder_ = false;
  outbox_.clear();
  refused_.reset();
  failedTurn_.reset();
  // The conversation's row and title stay; nothing of its messages that
  // waits or is under way comes back.
  dropUnsaved(conversationId_, false);
  queue_.clear();
  queueOutcomes_.clear();
  startingQueued_ = false;
  resetRunBudget();
  resetDigest();
  // A conversation read still under way would bring back what was cleared.
  ++switchGeneration_;
  opening_ = false;
  runKey_.reset();
  clearBanner();
  QPointer<ChatProvider> self(this);
  const OneShot<std::exception_ptr> clearing = queueWrite(conversationId_, EraseWrite{.row = false});
  auto waiting = clearing.wait();
  const std::exception_ptr failure = co_await waiting;
  if (self && !disposed_) safeNotify();
  if (failure) std::rethrow_exception(failure);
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
  settleApproval();
  settleQuestion();
  unattended_.reset();
  disarmDesktopShell();
  if (queueTimer_) queueTimer_->requestStop();
  queueTimer_.reset();
  // The run's stream ends at its next step; its coroutine reads it out.
  if (run_) run_->stop.requestStop();
  if (run_ && run_->answerTimer) run_->answerTimer->requestStop();
  run_.reset();
  stopSideWork();
  dropSession();
}

QCoro::Task<> ChatProvider::shutdownAsync() {
  if (disposed_) co_return;
  if (run_) {
    stop();
  } else if (!outbox_.isEmpty()) {
    const QList<ChatMessage> left = takeOutbox();
    history_.append(left);
    persist(left);
  }
  // The last chance for what a failed save left.
  writeUnsaved();
  std::shared_ptr<Stores> stores = stores_;
  QPointer<ChatProvider> self(this);
  if (stores->inFlight > 0) {
    const OneShot<bool> idle;
    stores->idle.push_back(idle);
    co_await idle.wait();
  }
  if (self) dispose();
}

void ChatProvider::emitChanged() {
  ++notifications_;
  items_.setAwaitingCall(awaitingCallId());
  if (currentAssistant_) items_.refresh(currentAssistant_.get());
  Q_EMIT workflowView_.changed();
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
    emitChanged();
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
  self->emitChanged();
}

}  // namespace q7
