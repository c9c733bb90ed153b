#pragma once
// When our own synthetic input may still be arriving. The idle tracker
// reads it from the event loop while workers inject, hence atomics.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <limits>

namespace q7::x11 {

class InjectionWindow {
 public:
  // Raw events reach the event loop a moment after the injection ended,
  // later still when the loop is busy; a second covers that.
  static constexpr qint64 kGraceMs = 1000;

  static qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  class Scope {
   public:
    explicit Scope(InjectionWindow &window) : window_(window) { ++window_.active_; }
    ~Scope() {
      window_.lastEnd_ = nowMs();
      --window_.active_;
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

   private:
    InjectionWindow &window_;
  };

  bool covers(qint64 atMs) const { return active_ > 0 || atMs - lastEnd_ <= kGraceMs; }

 private:
  std::atomic<int> active_{0};
  std::atomic<qint64> lastEnd_{std::numeric_limits<qint64>::min() / 2};
};

}  // namespace q7::x11
