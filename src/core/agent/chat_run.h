#pragma once
// One run of a conversation, from its claim to its stored end.
//
// Invariants:
// - A run is claimed before the first wait of whatever starts it (a send, a
//   continuation, a retry, an unattended goal), so that a second send
//   meanwhile joins it as an interjection instead of starting its own. The
//   claim is the run's identity: every step after a wait (the key read, the
//   memory recall, each event of the stream) goes on only while the run it
//   holds is still the current one.
// - Numbers only grow, one per claim, so that a later run is never taken
//   for an earlier one in the logs.
// - The answer's checkpoint writes into the conversation the run was
//   claimed in, even when the chat has switched away meanwhile; its queue
//   must outlive the run.

#include <QString>

#include <memory>

#include "core/agent/answer_checkpoint.h"
#include "core/agent/chat_write_queue.h"
#include "core/util/stop_token.h"

namespace q7 {

class Clock;

struct ChatRun {
  quint64 number = 0;
  StopSource stop;
  // Ended by the user, a switch or disposal rather than by its stream.
  bool stopped = false;
  // Something (a reminder) was stored in the conversation after the run's
  // own message, which was stored as it began; the run's messages then
  // all go after it, as the history has them.
  bool overtaken = false;
  // The answer stored while it is written (see AnswerCheckpoint).
  std::unique_ptr<AnswerCheckpoint> answer;

  // A new run, the next after `last` (which the caller keeps).
  static std::shared_ptr<ChatRun> claim(quint64 &last, ChatWriteQueue *writes, const QString &conversationId,
                                        Clock *clock) {
    auto run = std::make_shared<ChatRun>();
    run->number = ++last;
    run->answer = std::make_unique<AnswerCheckpoint>(writes, conversationId, clock);
    return run;
  }
};

}  // namespace q7
