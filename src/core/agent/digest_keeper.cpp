/*
 * Folds the older part of a conversation into a digest on a detached coroutine and hands back the
 * messages that digest leaves out. `consider` marks the shared state busy and gives `attempt`
 * copies of what it needs; `attempt` writes back only while its generation is still the current
 * one, and `reset` moves that number on.
 */
#include "core/agent/digest_keeper.h"

#include <algorithm>

#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/errors.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[对话]";
constexpr DigestSchedule kSchedule{};

}  // namespace

DigestKeeper::DigestKeeper() = default;

DigestKeeper::~DigestKeeper() { reset(); }

void DigestKeeper::consider(const QList<ChatMessage> &history, std::shared_ptr<LlmClient> client) {
  if (state_->digesting || !client) return;
  const std::optional<std::pair<int, int>> range = kSchedule.plan(history, state_->covered, state_->attempts);
  if (!range) return;
  const auto [from, to] = *range;
  // Set before the attempt starts, because a detached coroutine may run to its end at once and
  // clear the flag.
  state_->digesting = true;
  // `to` is exclusive: a range of 10 to 30 sends messages 10 to 29, and success sets `covered` to
  // 30.
  runDetached(attempt(state_, ConversationDigester(std::move(client)), history.mid(from, to - from), state_->digest,
                      to, state_->generation, stop_->token()));
}

QCoro::Task<> DigestKeeper::attempt(std::shared_ptr<State> state, ConversationDigester digester,
                                    QList<ChatMessage> messages, std::optional<QString> previous, int to,
                                    quint64 generation, StopToken stop) {
  std::optional<QString> result;
  try {
    QCoro::Task<std::optional<QString>> digesting = digester.digest(messages, previous, stop);
    result = co_await digesting;
  } catch (...) {
    debugLine(kTag, u"压缩前半场失败："_s + failureText(std::current_exception()));
  }
  // An attempt for a conversation left or cleared meanwhile belongs to
  // nobody: the one now open keeps its own digest, counters and flag.
  if (generation != state->generation) co_return;
  if (result) {
    state->digest = result;
    state->covered = to;
    debugLine(kTag, u"前 %1 条已压成 %2 字摘要"_s.arg(to).arg(result->size()));
  }
  // Without a result the old digest and `covered` stay as they were.
  ++state->attempts;
  state->digesting = false;
}

QList<ChatMessage> DigestKeeper::pastDigest(const QList<ChatMessage> &history) const {
  if (!state_->digest) return history;
  // The clamp handles a history shorter than `covered`: 30 covered of 25 messages gives an empty
  // list.
  return history.mid(std::clamp<qsizetype>(state_->covered, 0, history.size()));
}

void DigestKeeper::reset() {
  // Kept across the wipe: back at 0, the number could match a late attempt's.
  const quint64 next = state_->generation + 1;
  *state_ = State{};
  state_->generation = next;
  stop_->requestStop();
  stop_ = std::make_unique<StopSource>();
}

}  // namespace q7
