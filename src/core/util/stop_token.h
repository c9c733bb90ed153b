#pragma once
// Cooperative cancellation on the one event loop: a source asks for a stop,
// every token sees it and callbacks registered on it run once, at once.

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace q7 {

namespace detail {
struct StopState {
  bool stopped = false;
  quint64 nextId = 1;
  std::vector<std::pair<quint64, std::function<void()>>> callbacks;
};
}  // namespace detail

// Unregisters its callback when destroyed; move-only.
class StopCallback {
 public:
  StopCallback() = default;
  StopCallback(std::weak_ptr<detail::StopState> state, quint64 id) : state_(std::move(state)), id_(id) {}
  StopCallback(StopCallback &&other) noexcept { *this = std::move(other); }
  StopCallback &operator=(StopCallback &&other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }
  StopCallback(const StopCallback &) = delete;
  StopCallback &operator=(const StopCallback &) = delete;
  ~StopCallback() { reset(); }

  void reset() {
    if (auto state = state_.lock(); state && id_ != 0) {
      std::erase_if(state->callbacks, [this](const auto &entry) { return entry.first == id_; });
    }
    state_.reset();
    id_ = 0;
  }

 private:
  std::weak_ptr<detail::StopState> state_;
  quint64 id_ = 0;
};

class StopToken {
 public:
  // A default token can never be stopped.
  StopToken() = default;
  explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

  bool stopRequested() const { return state_ && state_->stopped; }
  bool stopPossible() const { return state_ != nullptr; }

  // Runs callback when the stop is requested, or at once when it already was.
  [[nodiscard]] StopCallback onStop(std::function<void()> callback) const {
    if (!state_) return {};
    if (state_->stopped) {
      callback();
      return {};
    }
    const quint64 id = state_->nextId++;
    state_->callbacks.emplace_back(id, std::move(callback));
    return StopCallback(state_, id);
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

class StopSource {
 public:
  StopSource() : state_(std::make_shared<detail::StopState>()) {}

  StopToken token() const { return StopToken(state_); }
  bool stopRequested() const { return state_->stopped; }

  // Returns false when a stop was already requested.
  bool requestStop() {
    if (state_->stopped) return false;
    // A callback may reset a later one (which must then never run) or drop
    // this source: take them one at a time from the shared state.
    const std::shared_ptr<detail::StopState> state = state_;
    state->stopped = true;
    while (!state->callbacks.empty()) {
      std::function<void()> callback = std::move(state->callbacks.front().second);
      state->callbacks.erase(state->callbacks.begin());
      callback();
    }
    return true;
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

}  // namespace q7
