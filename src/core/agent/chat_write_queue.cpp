#include "core/agent/chat_write_queue.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>

#include <algorithm>

#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/errors.h"
#include "core/util/stop_token.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[chat]";

}  // namespace

struct ChatWriteQueue::State {
  std::shared_ptr<MessageStore> messages;
  std::shared_ptr<ConversationStore> conversations;
  Clock *clock = nullptr;
  Listener listener;
  bool attached = true;

  QList<Write> queue;
  quint64 nextNumber = 0;
  bool writing = false;   // the writer runs
  quint64 underWay = 0;   // the number of the write with the store
  bool failed = false;    // the last attempt failed; the queue waits
  // Why, as the cause an answer stored meanwhile is cut by: the room a
  // mark freed may take an update, and the disk refuse the next.
  std::optional<CutCause> refusal;
  // The banner that says so, while it shows.
  QString banner;
  // The queue's own next try while it waits; one at a time.
  std::unique_ptr<StopSource> retry;
  // A refusal already logged: the tries of one stall log it once.
  QString loggedCause;
  // The cause each waiting answer's stored row is marked with.
  QHash<QString, CutCause> marked;

  // Writers under way, so a shutdown can wait for them.
  int inFlight = 0;
  std::vector<OneShot<bool>> idle;

  bool holds(quint64 number) const {
    return std::any_of(queue.cbegin(), queue.cend(), [number](const Write &write) { return write.number == number; });
  }
};

namespace {

using State = ChatWriteQueue::State;

// Counts one writer under way while it lives.
class Ticket {
 public:
  explicit Ticket(std::shared_ptr<State> state) : state_(std::move(state)) { ++state_->inFlight; }
  ~Ticket() {
    if (--state_->inFlight > 0) return;
    for (OneShot<bool> &waiter : std::exchange(state_->idle, {})) waiter.set(true);
  }
  Ticket(const Ticket &) = delete;
  Ticket &operator=(const Ticket &) = delete;

 private:
  std::shared_ptr<State> state_;
};

// One write: its messages or erasure, then its row; true when the row
// changed.
QCoro::Task<bool> applyWrite(ChatWriteQueue::Write write, std::shared_ptr<State> state) {
  std::shared_ptr<MessageStore> store = state->messages;
  std::shared_ptr<ConversationStore> conversations = state->conversations;
  if (const auto *erase = std::get_if<ChatWriteQueue::EraseWrite>(&write.change)) {
    QCoro::Task<> clearing = store->clear(write.conversationId);
    co_await clearing;
    if (!erase->row) co_return false;
    QCoro::Task<> removing = conversations->remove(write.conversationId);
    co_await removing;
    co_return true;
  }
  if (const auto *drop = std::get_if<ChatWriteQueue::DropWrite>(&write.change)) {
    QCoro::Task<> dropping = store->deleteMessages(write.conversationId, drop->ids);
    co_await dropping;
    co_return false;
  }
  if (const auto *messages = std::get_if<ChatWriteQueue::MessagesWrite>(&write.change)) {
    QCoro::Task<> appending = messages->atEnd ? store->appendAtEnd(messages->messages, write.conversationId)
                                              : store->append(messages->messages, write.conversationId);
    co_await appending;
    // Cleared or deleted while its messages went in.
    if (!state->holds(write.number) || !messages->touch) co_return false;
  }
  QCoro::Task<std::optional<Conversation>> reading = conversations->get(write.conversationId);
  const std::optional<Conversation> existing = co_await reading;
  const std::optional<Conversation> after = ChatWriteQueue::rowAfter(existing, write);
  if (!after || after == existing || !state->holds(write.number)) co_return false;
  QCoro::Task<> writing = conversations->upsert(*after);
  co_await writing;
  co_return true;
}

// True when the mark is in.
QCoro::Task<bool> markCut(std::shared_ptr<MessageStore> store, QString conversationId, QString id, CutCause cause) {
  try {
    QCoro::Task<> marking = store->markCut(std::move(conversationId), std::move(id), cause);
    co_await marking;
    co_return true;
  } catch (...) {
    debugLine(kTag, u"没能记下回答没写完的原因："_s + exceptionClause(std::current_exception()));
    co_return false;
  }
}

void retryLater(const std::shared_ptr<State> &state);

// Writes the queue from its front until it is empty or a write fails. A
// try of the queue's own that fails as the last one did says nothing new:
// the banner may since have given way to another error.
QCoro::Task<> writeQueue(std::shared_ptr<State> state, bool byItself) {
  const Ticket ticket(state);
  std::shared_ptr<MessageStore> store = state->messages;
  QList<ChatWriteQueue::Write> &queue = state->queue;
  bool stalled = false;
  std::optional<ChatWriteQueue::Write> failedWrite;
  QString cause;
  // Each erasure is tried once a pass: one that failed stays where it is.
  QSet<quint64> tried;
  // Answers that went in marked with the refusal that held them back.
  QMultiHash<QString, QString> refusedAnswers;
  while (true) {
    // A clear or a delete wins over whatever waits.
    auto next = std::find_if(queue.begin(), queue.end(), [&](const ChatWriteQueue::Write &write) {
      return write.erases() && !tried.contains(write.number);
    });
    if (next == queue.end()) {
      if (stalled || queue.isEmpty()) break;
      next = queue.begin();
    }
    ChatWriteQueue::Write write = *next;
    tried.insert(write.number);
    state->underWay = write.number;
    std::exception_ptr failure;
    bool rowChanged = false;
    try {
      QCoro::Task<bool> applying = applyWrite(write, state);
      rowChanged = co_await applying;
    } catch (...) {
      failure = std::current_exception();
      const QString clause = exceptionClause(failure);
      if (clause != state->loggedCause) debugLine(kTag, u"聊天记录落库失败："_s + clause);
      state->loggedCause = clause;
    }
    state->underWay = 0;
    const auto at = std::find_if(queue.begin(), queue.end(),
                                 [&](const ChatWriteQueue::Write &queued) { return queued.number == write.number; });
    // Dropped meanwhile: whatever came of it, nothing of it is kept.
    const bool kept = at != queue.end() && failure;
    if (kept && !stalled) {
      stalled = true;
      failedWrite = write;
      cause = exceptionClause(failure);
    }
    const bool landed = !failure && at != queue.end();
    if (!kept && at != queue.end()) queue.erase(at);
    write.tried.set(failure);
    if (failure) state->refusal = store->cutCauseOf(failure);
    if (landed && state->refusal)
      if (const std::optional<QString> answer = ChatWriteQueue::checkpointId(write))
        refusedAnswers.insert(write.conversationId, *answer);
    // The answer stored so far stays cut for now: its row says why, so a
    // start before the rest is in names the cause rather than the exit.
    // A row marked with this cause already is left alone: a queue that
    // tries again every few seconds writes no mark each time.
    const std::optional<QString> answer = failure ? ChatWriteQueue::checkpointId(write) : std::nullopt;
    const CutCause refusal = state->refusal.value_or(CutCause::closed);
    const auto markedAs = answer ? state->marked.constFind(*answer) : state->marked.cend();
    if (answer && (markedAs == state->marked.cend() || *markedAs != refusal)) {
      QCoro::Task<bool> marking = markCut(store, write.conversationId, *answer, refusal);
      if (co_await marking) state->marked.insert(*answer, refusal);
    }
    if (rowChanged && state->attached && state->listener.rowsChanged) state->listener.rowsChanged();
  }
  state->writing = false;
  if (stalled) {
    state->failed = true;
    QString banner = ChatWriteQueue::unsavedText(*failedWrite, cause);
    const bool told = byItself && banner == state->banner;
    state->banner = std::move(banner);
    if (!told && state->attached && state->listener.stalled) state->listener.stalled(state->banner);
    retryLater(state);
    co_return;
  }
  // Everything is in: what the banner said is no longer true, and an answer
  // cut from here on is cut by the exit.
  state->failed = false;
  state->refusal.reset();
  state->loggedCause.clear();
  state->marked.clear();
  if (state->retry) std::exchange(state->retry, nullptr)->requestStop();
  for (auto it = refusedAnswers.cbegin(); it != refusedAnswers.cend(); ++it) {
    QCoro::Task<bool> marking = markCut(store, it.key(), it.value(), CutCause::closed);
    co_await marking;
  }
  if (state->banner.isEmpty()) co_return;
  const QString banner = std::exchange(state->banner, QString());
  if (state->attached && state->listener.drained) state->listener.drained(banner);
}

void startWriter(const std::shared_ptr<State> &state, bool byItself = false) {
  if (state->writing || state->queue.isEmpty()) return;
  state->writing = true;
  // Started now: its first append reaches the store before anything issued
  // after this call (the SQL worker keeps the order).
  runDetached(writeQueue(state, byItself));
}

QCoro::Task<> tryAgain(std::shared_ptr<State> state, StopToken stop) {
  Clock *clock = state->clock;
  QCoro::Task<bool> sleeping = clock->sleep(ChatWriteQueue::kRetryMs, stop);
  const bool slept = co_await sleeping;
  if (!slept || !state->attached) co_return;
  state->retry.reset();
  if (state->failed) startWriter(state, true);
}

// Only while the owner listens: after detach() the exit writes what waits.
void retryLater(const std::shared_ptr<State> &state) {
  if (!state->attached || state->retry) return;
  state->retry = std::make_unique<StopSource>();
  runDetached(tryAgain(state, state->retry->token()));
}

}  // namespace

ChatWriteQueue::ChatWriteQueue(std::shared_ptr<MessageStore> messages,
                               std::shared_ptr<ConversationStore> conversations, Clock *clock)
    : state_(std::make_shared<State>()) {
  state_->messages = std::move(messages);
  state_->conversations = std::move(conversations);
  state_->clock = clock ? clock : &Clock::instance();
}

ChatWriteQueue::~ChatWriteQueue() { detach(); }

void ChatWriteQueue::setListener(Listener listener) { state_->listener = std::move(listener); }

void ChatWriteQueue::detach() {
  state_->attached = false;
  state_->listener = {};
  if (state_->retry) std::exchange(state_->retry, nullptr)->requestStop();
}

OneShot<std::exception_ptr> ChatWriteQueue::queue(const QString &conversationId, Change change) {
  Write write{++state_->nextNumber, conversationId, state_->clock->nowMillis(), std::move(change), {}};
  OneShot<std::exception_ptr> tried = write.tried;
  state_->queue.append(std::move(write));
  this->write();
  return tried;
}

OneShot<std::exception_ptr> ChatWriteQueue::persist(const QString &conversationId, QList<ChatMessage> messages,
                                                    bool atEnd) {
  if (messages.isEmpty()) {
    OneShot<std::exception_ptr> nothing;
    nothing.set(nullptr);
    return nothing;
  }
  return queue(conversationId, MessagesWrite{std::move(messages), atEnd});
}

void ChatWriteQueue::saveAnswer(const QString &conversationId, ChatMessage answer, bool touch) {
  answer.cutCause = state_->refusal.value_or(CutCause::closed);
  // A save that still waits takes the newer text: a queue stalled on a
  // full disk holds one copy of the answer, not one per update. The update
  // is still a chance for the stalled queue: once the disk has room again,
  // everything that waited goes in with it.
  for (Write &write : state_->queue) {
    auto *waiting = std::get_if<MessagesWrite>(&write.change);
    if (!waiting || write.number == state_->underWay || write.conversationId != conversationId) continue;
    if (waiting->messages.size() == 1 && waiting->messages.first().id == answer.id) {
      waiting->messages.first() = std::move(answer);
      waiting->touch = waiting->touch || touch;
      this->write();
      return;
    }
  }
  queue(conversationId, MessagesWrite{.messages = {std::move(answer)}, .touch = touch});
}

void ChatWriteQueue::write() { startWriter(state_); }

void ChatWriteQueue::drop(const QString &conversationId, bool rowsToo) {
  QList<Write> &queue = state_->queue;
  // The write under way goes too: the writer then neither keeps it after a
  // failure nor goes on to its row.
  queue.removeIf([&](const Write &write) {
    if (write.conversationId != conversationId || write.erases()) return false;
    return rowsToo || !std::holds_alternative<RowWrite>(write.change);
  });
  // An erasure that failed before stays, and with it what the banner says.
  if (queue.isEmpty()) {
    state_->failed = false;
    state_->refusal.reset();
  }
}

bool ChatWriteQueue::stalled() const { return state_->failed; }

QString ChatWriteQueue::banner() const { return state_->banner; }

QCoro::Task<> ChatWriteQueue::settled() {
  std::shared_ptr<State> state = state_;
  while (state->inFlight > 0) {
    const OneShot<bool> idle;
    state->idle.push_back(idle);
    auto waiting = idle.wait();
    co_await waiting;
  }
}

QString ChatWriteQueue::unsavedText(const Write &write, const QString &cause) {
  const auto *erase = std::get_if<EraseWrite>(&write.change);
  if (!erase) return QString::fromUtf16(kPersistFailed) + u"原因："_s + cause;
  const QString what = erase->row ? u"删除"_s : u"清空"_s;
  return what + u"还没存进去：按「重试」再存一次；在那之前退出，这段对话下次打开还会在。原因："_s + cause;
}

std::optional<QString> ChatWriteQueue::checkpointId(const Write &write) {
  const auto *messages = std::get_if<MessagesWrite>(&write.change);
  if (!messages || messages->messages.size() != 1) return std::nullopt;
  const ChatMessage &message = messages->messages.first();
  if (message.role != Role::assistant || !message.cut) return std::nullopt;
  return message.id;
}

QList<ChatMessage> ChatWriteQueue::withQueuedErase(const QString &conversationId, QList<ChatMessage> stored) const {
  for (const Write &write : state_->queue)
    if (write.conversationId == conversationId && write.erases()) stored.clear();
  return stored;
}

std::optional<Conversation> ChatWriteQueue::rowAfter(std::optional<Conversation> row, const Write &write) {
  if (const auto *erase = std::get_if<EraseWrite>(&write.change)) {
    if (erase->row) row.reset();
    return row;
  }
  if (std::holds_alternative<DropWrite>(write.change)) return row;
  if (const auto *messages = std::get_if<MessagesWrite>(&write.change); messages && !messages->touch) return row;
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

QList<Conversation> ChatWriteQueue::withQueuedRows(QList<Conversation> stored) const {
  for (const Write &write : state_->queue) {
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

}  // namespace q7
