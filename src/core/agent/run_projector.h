#pragma once
// Turns one run's events into the chat's rows: the answer being written
// (its text, a paragraph of its own for the first text of a later turn, the
// reasoning, each call from its start to its result, the usage) and, after
// the user's words joined the run, a new answer below them. It decides
// nothing about the run: its end, its failure, its requests and its budget
// are the session's, which reads the same events.
//
// Invariants: at most one answer is open, and it is the last row this
// projector appended; events before `open` or after `close` change no row.

#include <QString>

#include <memory>
#include <optional>

#include "core/agent/agent_event.h"
#include "core/agent/chat_item.h"
#include "core/agent/chat_rows.h"

namespace q7 {

class RunProjector {
 public:
  // What an event changed: nothing, streamed text (which a page may pace),
  // or anything else.
  enum class Change { none, streamed, shown };

  explicit RunProjector(ChatRows *rows) : rows_(rows) {}

  // A new answer row for the run.
  void open();
  const std::shared_ptr<AssistantItem> &answer() const { return answer_; }
  Change apply(const AgentEvent &event);
  // The answer is done: no longer streaming, with why it stopped.
  void close(const QString &stopReason);
  // Lets go of the answer without touching its row.
  void forget();

 private:
  ChatRows *rows_;
  std::shared_ptr<AssistantItem> answer_;
  // A turn has started and its first text has not come yet.
  bool turnOpening_ = false;
};

}  // namespace q7
