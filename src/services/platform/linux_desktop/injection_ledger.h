#pragma once
// What we injected through XTest and have not yet seen come back as a raw
// event. The XTest device carries every client's synthetic input (remote
// desktops type through it too), so only an event we wrote down is ours;
// the rest of that device's input is a person's. Workers write it while
// the event loop reads it, hence the lock.

#include <QMutex>
#include <QtGlobal>

#include <chrono>
#include <deque>

namespace q7::x11 {

class InjectionLedger {
 public:
  enum class Kind { key, button, motion };

  // An entry not matched by then was never delivered as a raw event (a
  // motion to where the pointer already was); it must not stand for a
  // person's input later. Long enough for an event loop busy for seconds.
  static constexpr qint64 kKeepMs = 5000;

  static qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Called before the event goes out, so its raw echo always finds it.
  void expect(Kind kind, int detail) {
    const QMutexLocker locked(&lock_);
    const qint64 now = nowMs();
    // Without raw events (no XInput 2) nothing is ever claimed.
    dropOlderThan(now - kKeepMs);
    pending_.push_back({kind, detail, now});
  }

  // Whether a raw event of the XTest device is one of ours; an entry
  // answers for one event only.
  bool claim(Kind kind, int detail, qint64 atMs) {
    const QMutexLocker locked(&lock_);
    dropOlderThan(atMs - kKeepMs);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->kind != kind || it->detail != detail) continue;
      pending_.erase(it);
      return true;
    }
    return false;
  }

 private:
  void dropOlderThan(qint64 ms) {
    while (!pending_.empty() && pending_.front().atMs < ms) pending_.pop_front();
  }

  struct Entry {
    Kind kind;
    int detail;
    qint64 atMs;
  };
  QMutex lock_;
  std::deque<Entry> pending_;
};

}  // namespace q7::x11
