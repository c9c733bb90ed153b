#pragma once
// The one source of "now" and of waiting, so tests can pin the time and run
// long waits in virtual time.
//
// `Clock::instance()` is the one source of now (`nowMicros`, `nowMillis`,
// `nowLocal`) and of waiting (`sleep(ms, stop)`). Tests put a `ManualClock` in
// place with `ScopedClock`, or pass one in, and move time with `advance(ms)`,
// which wakes sleepers in deadline order and runs the event loop between them
// (40 virtual minutes of 2-second polls take milliseconds). `isoLocal` writes
// local ISO-8601 with milliseconds and microseconds only when non-zero;
// `calendarDaysBetween` counts dates, not hours.

#include <QDateTime>
#include <QCoro/QCoroTask>

#include <map>

#include "core/util/async.h"
#include "core/util/stop_token.h"

namespace q7 {

class Clock {
 public:
  virtual ~Clock() = default;

  // Wall time in microseconds since the epoch.
  virtual qint64 nowMicros() const = 0;
  // Milliseconds since the epoch, the remainder dropped.
  qint64 nowMillis() const;
  QDateTime nowLocal() const;

  // Completes after ms of this clock's time with true, or with false as soon
  // as stop is requested.
  virtual QCoro::Task<bool> sleep(qint64 ms, StopToken stop = {}) = 0;

  // The process-wide clock: the system clock unless a test put another.
  static Clock &instance();
  static void setInstance(Clock *clock);  // nullptr restores the system clock
};

class SystemClock final : public Clock {
 public:
  qint64 nowMicros() const override;
  QCoro::Task<bool> sleep(qint64 ms, StopToken stop = {}) override;
};

// A clock that moves only when told. Sleepers wake in deadline order as
// advance() passes their deadlines, with the event loop run between them.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(qint64 startMicros = 1'700'000'000'000'000LL) : now_(startMicros) {}
  // Sleepers hold on to the clock they sleep on: it neither copies nor moves.
  ManualClock(const ManualClock &) = delete;
  ManualClock &operator=(const ManualClock &) = delete;
  // Sleepers still waiting end early (false), so no waiting frame is lost.
  ~ManualClock() override;

  qint64 nowMicros() const override { return now_; }
  QCoro::Task<bool> sleep(qint64 ms, StopToken stop = {}) override;

  void setMicros(qint64 micros) { now_ = micros; }
  // Moves time forward by ms, waking every sleeper due on the way.
  void advance(qint64 ms);
  // How many sleepers wait.
  std::size_t sleepers() const { return sleepers_.size(); }

 private:
  qint64 now_;
  std::multimap<qint64, OneShot<bool>> sleepers_;
};

// Puts a clock in place for one scope.
class ScopedClock {
 public:
  explicit ScopedClock(Clock &clock) { Clock::setInstance(&clock); }
  ~ScopedClock() { Clock::setInstance(nullptr); }
  ScopedClock(const ScopedClock &) = delete;
  ScopedClock &operator=(const ScopedClock &) = delete;
};

// Runs the event loop until posted work settles (continuations of resumed
// coroutines post further resumptions).
void settleEvents();

}  // namespace q7
