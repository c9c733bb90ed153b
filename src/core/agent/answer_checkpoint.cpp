#include "core/agent/answer_checkpoint.h"

#include <QCoro/QCoroTask>

#include <algorithm>

#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/ids.h"
#include "core/util/stop_token.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

struct AnswerCheckpoint::State {
  ChatWriteQueue *writes = nullptr;
  QString conversationId;
  Clock *clock = nullptr;
  std::shared_ptr<AssistantItem> item;
  std::optional<QString> id;
  qint64 at = 0;
  // When the next update is due: on a fixed beat from the row's making, so
  // a late update (the loop was busy) does not push every later one back.
  qint64 due = 0;
  bool dirty = false;
  // Stores what waits at the beat when no more text comes to do it.
  std::unique_ptr<StopSource> timer;
  bool stopped = false;

  // Only the row's making and its last words as finished move the
  // conversation's time: the beats in between leave it.
  void save(bool cut, bool touch = false) {
    dirty = false;
    ChatMessage message = ChatMessage::assistant(item->text);
    message.id = *id;
    message.createdAt = at;
    // Looked at, not copied: a long reasoning is not trimmed every beat.
    const auto blank = [](QChar c) { return isTrimSpace(c.unicode()); };
    if (!std::all_of(item->reasoning.cbegin(), item->reasoning.cend(), blank)) message.reasoning = item->reasoning;
    message.cut = cut;
    writes->saveAnswer(conversationId, std::move(message), touch);
  }
  // The update due at the beat, and the next beat after now.
  void saveOnBeat() {
    save(true);
    const qint64 now = clock->nowMillis();
    due += AnswerCheckpoint::kSaveMs;
    if (due <= now) due = now + AnswerCheckpoint::kSaveMs;
  }
};

namespace {

// Until the beat; text that came meanwhile may have stored itself and
// moved the beat on.
QCoro::Task<> saveAtBeat(std::shared_ptr<AnswerCheckpoint::State> state, StopToken stop) {
  for (qint64 wait = state->due - state->clock->nowMillis(); wait > 0;
       wait = state->due - state->clock->nowMillis()) {
    QCoro::Task<bool> sleeping = state->clock->sleep(wait, stop);
    const bool slept = co_await sleeping;
    if (!slept || state->stopped) co_return;
  }
  state->timer.reset();
  if (state->dirty && state->id) state->saveOnBeat();
}

}  // namespace

AnswerCheckpoint::AnswerCheckpoint(ChatWriteQueue *writes, QString conversationId, Clock *clock)
    : state_(std::make_shared<State>()) {
  state_->writes = writes;
  state_->conversationId = std::move(conversationId);
  state_->clock = clock ? clock : &Clock::instance();
}

AnswerCheckpoint::~AnswerCheckpoint() { stop(); }

void AnswerCheckpoint::noteText(const std::shared_ptr<AssistantItem> &item) {
  State &state = *state_;
  if (state.stopped || !item) return;
  if (!state.id) {
    if (trim(item->text).isEmpty()) return;
    state.item = item;
    state.id = newId(u"msg"_s);
    state.at = state.clock->nowMillis();
    state.due = state.at + kSaveMs;
    state.save(true, true);
    return;
  }
  if (state.item != item) return;
  state.dirty = true;
  // Text that comes at or after the beat stores itself at once: the
  // update needs no turn of its own from a loop that may be busy.
  if (state.clock->nowMillis() >= state.due) {
    state.saveOnBeat();
    return;
  }
  if (state.timer) return;
  state.timer = std::make_unique<StopSource>();
  runDetached(saveAtBeat(state_, state.timer->token()));
}

void AnswerCheckpoint::flush(const AssistantItem *item) {
  if (!state_->stopped && state_->dirty && state_->id && state_->item.get() == item) state_->save(true);
}

bool AnswerCheckpoint::started() const { return state_->id.has_value(); }

bool AnswerCheckpoint::follows(const AssistantItem *item) const { return state_->item.get() == item; }

void AnswerCheckpoint::storeFinished() {
  if (!state_->id) return;
  state_->save(false, true);
  state_->id.reset();
  stop();
}

void AnswerCheckpoint::adopt(QList<ChatMessage> &messages) {
  if (!state_->id) return;
  const QString id = *std::exchange(state_->id, std::nullopt);
  stop();
  for (ChatMessage &message : messages) {
    if (message.role != Role::assistant) continue;
    // Cut or not as the run's end says: a failure keeps it cut, with why.
    message.id = id;
    return;
  }
  state_->writes->queue(state_->conversationId, ChatWriteQueue::DropWrite{{id}});
}

void AnswerCheckpoint::stop() {
  state_->stopped = true;
  if (state_->timer) state_->timer->requestStop();
  state_->timer.reset();
}

}  // namespace q7
