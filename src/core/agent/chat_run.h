#pragma once
// The chat's run: the one under way, from its claim to its stored end, and
// what the last one left for the next (its key, the messages still queued,
// a refused message, a failed turn). The session holds one `ChatRun` and
// decides when a run starts and ends; this holds what that is about.

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

#include "core/agent/answer_checkpoint.h"
#include "core/agent/chat_item.h"
#include "core/agent/chat_rows.h"
#include "core/agent/chat_write_queue.h"
#include "core/models/chat_message.h"
#include "core/util/async.h"
#include "core/util/stop_token.h"

namespace q7 {

class Clock;

struct ChatRun {
  // One run's identity, taken before the first wait of whatever starts it
  // (a send, a continuation, a retry, an unattended goal), so a second send
  // meanwhile joins it instead of starting its own. Every step after a wait
  // goes on only while its claim is still `current`; a stop, a failure, a
  // switch or disposal lets go of it at once, and the run's coroutine reads
  // its stream to the end, ignoring it.
  struct Claim {
    // Grows by one per claim, so a later run is never taken for an
    // earlier one in the logs.
    quint64 number = 0;
    StopSource stop;
    // Ended by the user, a switch or disposal rather than by its stream.
    bool stopped = false;
    // Something (a reminder) was stored in the conversation after the run's
    // own message, which was stored as it began; the run's messages then
    // all go after it, as the history has them.
    bool overtaken = false;
    // The answer stored as it streams, marked cut until the run ends; it
    // writes into the conversation the run was claimed in, even after a
    // switch.
    std::unique_ptr<AnswerCheckpoint> answer;
  };
  // A message sent while the claim still waits for its key, and its
  // sender's answer.
  struct Held {
    UserItem item;
    OneShot<bool> taken;
  };

  // ---- The run under way ----
  std::shared_ptr<Claim> current;
  quint64 claims = 0;
  // The user message the run answers, as its row shows it; none until the
  // claim has its key.
  std::optional<UserItem> carryOver;
  // Shown after the run's own bubble once it has its key, or dropped with
  // the claim (their senders told, so the composer keeps them).
  QList<Held> held;

  // ---- What the last run left ----
  // The key it read: a continuation asks with it.
  std::optional<QString> key;
  // Messages typed for the run, oldest first: the loop takes them as
  // interjections; what is left when it ends waits for the next.
  QList<ChatMessage> outbox;
  // The last message refused for want of a key, for a retry.
  std::optional<ChatMessage> refused;
  // The id of the user message whose run failed before anything answered it.
  std::optional<QString> failedTurn;
  // The model session is made again once the run ends.
  bool resetPending = false;

  bool busy() const { return current != nullptr; }
  bool isCurrent(const std::shared_ptr<Claim> &claim) const { return current && current == claim; }

  // A new claim, current at once; the queue must outlive it.
  std::shared_ptr<Claim> claim(ChatWriteQueue *writes, const QString &conversationId, Clock *clock) {
    current = std::make_shared<Claim>();
    current->number = ++claims;
    current->answer = std::make_unique<AnswerCheckpoint>(writes, conversationId, clock);
    return current;
  }

  QList<ChatMessage> takeOutbox() { return std::exchange(outbox, {}); }
  void showHeld(ChatRows *rows) {
    for (Held &message : std::exchange(held, {})) {
      rows->append(message.item);
      message.taken.set(true);
    }
  }
  void dropHeld() {
    for (Held &message : std::exchange(held, {})) message.taken.set(false);
  }
};

}  // namespace q7
