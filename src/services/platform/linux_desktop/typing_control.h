#pragma once
// Kept apart from x11_typing.h so that the batch's parts (its turns, its
// settling) need not include the batch.

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

namespace q7::x11 {

// What a host's typing batches share with it: how long a batch may wait
// for its turns and the focused program, and a way for the host, as it
// goes, to stop its batches and wait until each has given its keycodes
// back.
class TypingControl {
 public:
  explicit TypingControl(int budgetMs) : budgetMs_(budgetMs) {}

  int budgetMs() const { return budgetMs_; }
  bool stopping() const { return stopping_.load(); }

  // A batch runs between these two; enter() is false once the host goes.
  bool enter() {
    const QMutexLocker locked(&lock_);
    if (stopping_.load()) return false;
    ++running_;
    return true;
  }
  void leave() {
    const QMutexLocker locked(&lock_);
    if (--running_ == 0) idle_.wakeAll();
  }
  void stopAndWait() {
    QMutexLocker locked(&lock_);
    stopping_.store(true);
    while (running_ > 0) idle_.wait(&lock_);
  }

 private:
  const int budgetMs_;
  std::atomic<bool> stopping_{false};
  QMutex lock_;
  QWaitCondition idle_;
  int running_ = 0;
};

// How long a batch waits on a server that answers none of its requests
// past its budget (its last settle's grace and 2 s more) before its
// connection is cut, and past its host beginning to go.
inline constexpr int kServerSilenceMs = 2'000;
inline constexpr int kServerSilenceAfterBudgetMs = 6'000;

}  // namespace q7::x11
