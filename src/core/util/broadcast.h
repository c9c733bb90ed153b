#pragma once
// A stream of values handed to every listener that subscribed before the
// value was published; nothing is kept for later listeners.

#include <QCoro/QCoroAsyncGenerator>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "core/util/async.h"
#include "core/util/stop_token.h"

namespace q7 {

template <typename T>
class Broadcast {
  struct Listener {
    std::deque<T> queue;
    std::optional<OneShot<bool>> wake;
    void nudge() {
      if (wake) std::exchange(wake, std::nullopt)->set(true);
    }
  };
  struct State {
    // Weak: a stream dropped before it ever ran leaves nothing behind.
    std::vector<std::weak_ptr<Listener>> listeners;
    bool closed = false;
  };

 public:
  Broadcast() : state_(std::make_shared<State>()) {}

  void publish(const T &value) {
    if (state_->closed) return;
    std::erase_if(state_->listeners, [](const auto &weak) { return weak.expired(); });
    for (auto &weak : state_->listeners) {
      auto listener = weak.lock();
      listener->queue.push_back(value);
      listener->nudge();
    }
  }

  // Listeners see what was queued for them, then their stream ends.
  void close() {
    state_->closed = true;
    for (auto &weak : state_->listeners)
      if (auto listener = weak.lock()) listener->nudge();
  }

  // Subscribes at once (values published from now on are kept for it) and
  // yields them until the broadcast closes or stop is requested.
  QCoro::AsyncGenerator<T> listen(StopToken stop) {
    auto listener = std::make_shared<Listener>();
    if (!state_->closed) state_->listeners.push_back(listener);
    return stream(state_, listener, std::move(stop));
  }

 private:
  static QCoro::AsyncGenerator<T> stream(std::shared_ptr<State> state, std::shared_ptr<Listener> listener,
                                         StopToken stop) {
    while (!stop.stopRequested()) {
      if (!listener->queue.empty()) {
        T value = std::move(listener->queue.front());
        listener->queue.pop_front();
        co_yield value;
        continue;
      }
      if (state->closed) break;
      listener->wake = OneShot<bool>();
      const OneShot<bool> wake = *listener->wake;
      const std::optional<bool> woke = co_await wake.wait(stop);
      if (!woke) break;
    }
    std::erase_if(state->listeners, [&](const auto &weak) { return weak.lock() == listener; });
  }

  std::shared_ptr<State> state_;
};

}  // namespace q7
