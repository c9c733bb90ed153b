#pragma once
// What reaches a run's stream from beside its loop: a call that waits for
// the person at the computer (`RunRequests`) posts its `ApprovalAsked` /
// `QuestionAsked` here, and the loop, while it waits for its calls, yields
// them in the order they came, between the calls' own events. A finished
// call nudges the inbox too, so the loop waits for one thing only.
//
// Invariants: one event loop; a post or a nudge wakes the one waiter from
// the event loop (`OneShot`), never inside the poster.

#include <deque>
#include <optional>

#include "core/agent/agent_event.h"
#include "core/util/async.h"

namespace q7 {

class RunInbox {
 public:
  void post(AgentEvent event) {
    events_.push_back(std::move(event));
    nudge();
  }
  void nudge() {
    if (wake_) std::exchange(wake_, std::nullopt)->set(true);
  }
  std::optional<AgentEvent> take() {
    if (events_.empty()) return std::nullopt;
    AgentEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  // Set by the next post or nudge; take what waits first.
  OneShot<bool> nextWake() {
    if (!wake_) wake_ = OneShot<bool>();
    return *wake_;
  }

 private:
  std::deque<AgentEvent> events_;
  std::optional<OneShot<bool>> wake_;
};

}  // namespace q7
