/*
 * Gives the program its time and its waits. Both clocks race a one-shot against the stop token, so
 * a sleep yields true only when its time came. Real waits run on a Qt timer; manual ones sit in a
 * map ordered by deadline, which advance() drains.
 */
#include "core/util/clock.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>

namespace q7 {

namespace {
Clock *overrideClock = nullptr;
}

qint64 Clock::nowMillis() const {
  const qint64 micros = nowMicros();
  // Rounds down, so times before the epoch stay in order: -1 µs gives -((1 + 999) / 1000) = -1 ms,
  // where plain division would give 0.
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

QDateTime Clock::nowLocal() const { return QDateTime::fromMSecsSinceEpoch(nowMillis(), Qt::LocalTime); }

Clock &Clock::instance() {
  static SystemClock system;
  return overrideClock != nullptr ? *overrideClock : system;
}

// Not owned: the clock must stay alive while it is in place.
void Clock::setInstance(Clock *clock) { overrideClock = clock; }

qint64 SystemClock::nowMicros() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QCoro::Task<bool> SystemClock::sleep(qint64 ms, StopToken stop) {
  OneShot<bool> elapsed;
  auto timer = std::make_shared<QTimer>();
  timer->setSingleShot(true);
  QObject::connect(timer.get(), &QTimer::timeout, [elapsed]() mutable { elapsed.set(true); });
  // The timer takes an int, so waits are cut to about 24.8 days.
  timer->start(static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
  const std::optional<bool> result = co_await elapsed.wait(stop);
  timer->stop();
  co_return result.value_or(false);
}

QCoro::Task<bool> ManualClock::sleep(qint64 ms, StopToken stop) {
  OneShot<bool> elapsed;
  if (ms <= 0) co_return !stop.stopRequested();
  sleepers_.emplace(now_ + ms * 1000, elapsed);
  const std::optional<bool> result = co_await elapsed.wait(stop);
  if (!result) std::erase_if(sleepers_, [&](const auto &entry) { return entry.second.sameAs(elapsed); });
  co_return result.value_or(false);
}

ManualClock::~ManualClock() {
  auto pending = std::move(sleepers_);
  sleepers_.clear();
  for (auto &entry : pending) entry.second.set(false);
  if (!pending.empty() && QCoreApplication::instance() != nullptr) settleEvents();
}

void ManualClock::advance(qint64 ms) {
  const qint64 target = now_ + ms * 1000;
  // Lets coroutines just started reach their sleep before the due ones are looked up.
  settleEvents();
  while (!sleepers_.empty() && sleepers_.begin()->first <= target) {
    // Taken out before it is woken, since a woken sleeper may sleep again; a new deadline up to
    // target is still served by this loop.
    auto node = sleepers_.extract(sleepers_.begin());
    now_ = std::max(now_, node.key());
    node.mapped().set(true);
    settleEvents();
  }
  now_ = std::max(now_, target);
  settleEvents();
}

void settleEvents() {
  // A resumed coroutine may post its own continuation: a few rounds let
  // chains of awaits run through.
  for (int round = 0; round < 16; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace q7
