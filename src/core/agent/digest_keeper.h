#pragma once
// The rolling digest of one conversation's older stretch. When the schedule
// (`DigestSchedule`) says a stretch of the history is due, one attempt at a
// time folds it, with the digest so far, into a new digest in the background
// (`ConversationDigester` over the run's model client); a run sends the
// history from `covered` on with the digest as the conversation's summary.
//
// Invariants: at most one attempt at a time; an attempt started before a
// `reset` (a switch, a clear) or `dispose` changes nothing when it ends, and
// the stop it was given is requested; a failed attempt counts towards the
// schedule's bound like a kept one. The attempt owns what it uses, so it may
// outlive this object.

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "core/agent/conversation_digest.h"
#include "core/models/chat_message.h"
#include "core/util/stop_token.h"

namespace q7 {

class LlmClient;

class DigestKeeper {
 public:
  DigestKeeper();
  ~DigestKeeper();
  DigestKeeper(const DigestKeeper &) = delete;
  DigestKeeper &operator=(const DigestKeeper &) = delete;

  const std::optional<QString> &digest() const { return state_->digest; }
  // How many of the history's first messages the digest stands for.
  int covered() const { return state_->covered; }
  int attempts() const { return state_->attempts; }
  bool digesting() const { return state_->digesting; }

  // Starts an attempt when one is due and none is under way.
  void consider(const QList<ChatMessage> &history, std::shared_ptr<LlmClient> client);
  // What a run sends of the history: all of it without a digest.
  QList<ChatMessage> pastDigest(const QList<ChatMessage> &history) const;
  // Another conversation, or this one emptied: no digest, no attempt.
  void reset();

 private:
  struct State {
    std::optional<QString> digest;
    int covered = 0;
    int attempts = 0;
    bool digesting = false;
    quint64 generation = 0;
  };
  static QCoro::Task<> attempt(std::shared_ptr<State> state, ConversationDigester digester,
                               QList<ChatMessage> messages, std::optional<QString> previous, int to,
                               quint64 generation, StopToken stop);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::unique_ptr<StopSource> stop_ = std::make_unique<StopSource>();
};

}  // namespace q7
