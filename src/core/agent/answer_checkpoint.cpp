#include "core/agent/answer_checkpoint.h"

#include <QCoro/QCoroTask>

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
  bool dirty = false;
  std::unique_ptr<StopSource> timer;
  bool stopped = false;

  void save(bool cut) {
    dirty = false;
    ChatMessage message = ChatMessage::assistant(item->text);
    message.id = *id;
    message.createdAt = at;
    if (!trim(item->reasoning).isEmpty()) message.reasoning = item->reasoning;
    message.cut = cut;
    writes->saveAnswer(conversationId, std::move(message));
  }
};

namespace {

QCoro::Task<> saveLater(std::shared_ptr<AnswerCheckpoint::State> state, StopToken stop) {
  QCoro::Task<bool> sleeping = state->clock->sleep(AnswerCheckpoint::kSaveMs, stop);
  const bool slept = co_await sleeping;
  if (!slept || state->stopped) co_return;
  state->timer.reset();
  if (state->dirty && state->id) state->save(true);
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
    state.save(true);
    return;
  }
  if (state.item != item) return;
  state.dirty = true;
  if (state.timer) return;
  state.timer = std::make_unique<StopSource>();
  runDetached(saveLater(state_, state.timer->token()));
}

void AnswerCheckpoint::flush(const AssistantItem *item) {
  if (!state_->stopped && state_->dirty && state_->id && state_->item.get() == item) state_->save(true);
}

bool AnswerCheckpoint::started() const { return state_->id.has_value(); }

bool AnswerCheckpoint::follows(const AssistantItem *item) const { return state_->item.get() == item; }

void AnswerCheckpoint::storeFinished() {
  if (!state_->id) return;
  state_->save(false);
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
