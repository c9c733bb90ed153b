#include "core/util/async.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>

#include "core/util/async_timeout.h"
#include "core/util/clock.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace std::chrono_literals;

QCoro::Task<int> valueAfter(Clock *clock, qint64 ms, int value, std::shared_ptr<bool> finished) {
  co_await clock->sleep(ms);
  *finished = true;
  co_return value;
}

QCoro::Task<int> throwAfter(Clock *clock, qint64 ms) {
  co_await clock->sleep(ms);
  throw std::runtime_error("boom");
}

TEST(Async, StopSourceRunsCallbacksOnceAndUnregisters) {
  StopSource source;
  int calls = 0;
  StopCallback kept = source.token().onStop([&] { ++calls; });
  {
    StopCallback dropped = source.token().onStop([&] { calls += 100; });
  }
  EXPECT_TRUE(source.requestStop());
  EXPECT_FALSE(source.requestStop());
  EXPECT_EQ(calls, 1);
  // Registering after the stop runs at once.
  StopCallback late = source.token().onStop([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(StopToken().stopRequested());
}

// A callback that resets or destroys a later one (a stop that tears down
// the object owning the second registration) must keep it from running.
TEST(Async, StopCallbackResetByAnEarlierCallbackNeverRuns) {
  StopSource source;
  std::vector<std::string> ran;
  auto owned = std::make_unique<StopCallback>();
  StopCallback second;
  StopCallback first = source.token().onStop([&] {
    ran.push_back("first");
    second.reset();
    owned.reset();
  });
  second = source.token().onStop([&] { ran.push_back("second"); });
  *owned = source.token().onStop([&] { ran.push_back("owned"); });
  StopCallback last = source.token().onStop([&] { ran.push_back("last"); });
  source.requestStop();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "last"}));
}

TEST(Async, OneShotWakesEveryWaiterFromTheEventLoop) {
  OneShot<int> shot;
  std::vector<int> seen;
  auto waiter = [](OneShot<int> s, std::vector<int> *out) -> QCoro::Task<> { out->push_back(co_await s.wait()); };
  auto a = waiter(shot, &seen);
  auto b = waiter(shot, &seen);
  EXPECT_TRUE(shot.set(7));
  EXPECT_TRUE(seen.empty());  // not resumed inside set()
  EXPECT_FALSE(shot.set(8));
  test::await(a);
  test::await(b);
  EXPECT_EQ(seen, (std::vector<int>{7, 7}));
}

TEST(Async, OneShotWaitEndsOnStop) {
  OneShot<int> shot;
  StopSource stop;
  auto waiter = [](OneShot<int> s, StopToken token) -> QCoro::Task<std::optional<int>> {
    co_return co_await s.wait(token);
  };
  auto task = waiter(shot, stop.token());
  QTimer::singleShot(5, [&] { stop.requestStop(); });
  EXPECT_EQ(test::await(task), std::nullopt);
  shot.set(1);  // nobody waits any more: nothing dangles
  settleEvents();
}

TEST(Async, TimedOutTaskFinishesLaterOnItsOwn) {
  ManualClock clock;
  auto finished = std::make_shared<bool>(false);
  auto raced = withTimeout(valueAfter(&clock, 5'000, 42, finished), 1'000, &clock);
  clock.advance(1'000);
  const Timed<int> result = test::await(raced);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.value);
  EXPECT_FALSE(*finished);
  clock.advance(4'000);
  EXPECT_TRUE(*finished);  // the loser ran to its end after its caller left
}

TEST(Async, TaskInTimeGivesItsValueOrException) {
  ManualClock clock;
  auto finished = std::make_shared<bool>(false);
  auto raced = withTimeout(valueAfter(&clock, 100, 5, finished), 1'000, &clock);
  clock.advance(100);
  const Timed<int> result = test::await(raced);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.value, 5);
  EXPECT_EQ(clock.sleepers(), 0u);  // the time limit stopped its sleep

  auto failing = withTimeout(throwAfter(&clock, 10), 1'000, &clock);
  clock.advance(10);
  EXPECT_THROW(test::await(failing), std::runtime_error);
}

TEST(Async, FortyVirtualMinutesOfPolling) {
  ManualClock clock;
  const qint64 start = clock.nowMicros();
  auto polls = std::make_shared<int>(0);
  auto poller = [](Clock *c, std::shared_ptr<int> count) -> QCoro::Task<> {
    while (*count < 1200) {
      co_await c->sleep(2'000);
      ++*count;
    }
  };
  auto task = poller(&clock, polls);
  clock.advance(40 * 60 * 1000);
  EXPECT_EQ(*polls, 1200);
  EXPECT_EQ(clock.nowMicros() - start, 40LL * 60 * 1000 * 1000);
  test::await(task);
}

TEST(Async, SystemClockSleepStopsEarly) {
  SystemClock clock;
  StopSource stop;
  auto task = clock.sleep(60'000, stop.token());
  QTimer::singleShot(10, [&] { stop.requestStop(); });
  EXPECT_FALSE(test::await(task));
  EXPECT_TRUE(test::await(clock.sleep(1)));
}

TEST(Async, WhenAllKeepsOrderAndOverlaps) {
  ManualClock clock;
  auto f = std::make_shared<bool>(false);
  std::vector<QCoro::Task<int>> tasks;
  tasks.push_back(valueAfter(&clock, 300, 1, f));
  tasks.push_back(valueAfter(&clock, 100, 2, f));
  tasks.push_back(valueAfter(&clock, 200, 3, f));
  auto all = whenAll(std::move(tasks));
  clock.advance(300);  // all three sleep at once: 300 ms is enough
  EXPECT_EQ(test::await(all), (std::vector<int>{1, 2, 3}));
}

TEST(Async, SemaphoreLimitsAndHandsOverInOrder) {
  AsyncSemaphore semaphore(2);
  std::vector<int> order;
  auto worker = [](AsyncSemaphore *s, OneShot<bool> gate, int id, std::vector<int> *out) -> QCoro::Task<> {
    co_await s->acquire();
    out->push_back(id);
    co_await gate.wait();
    s->release();
  };
  OneShot<bool> gate;
  std::vector<QCoro::Task<>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(worker(&semaphore, gate, i, &order));
  settleEvents();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  gate.set(true);
  test::await(whenAllDone(std::move(tasks)));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(semaphore.available(), 2);
}

QCoro::Task<> throwAtOnce() {
  throw std::runtime_error("at once");
  co_return;
}

QCoro::Task<> sleepThenThrow() {
  co_await QCoro::sleepFor(1ms);
  throw std::runtime_error("after a pause");
}

QCoro::Task<int> sleepThenGive(int value) {
  co_await QCoro::sleepFor(1ms);
  co_return value;
}

// A blocking wait ends with the task however it ends: its value, or what it
// threw (before its first pause or after one), never a wait for ever.
TEST(Async, WaitForTaskGivesTheValueOrRethrows) {
  EXPECT_EQ(waitForTask(sleepThenGive(7)), 7);
  struct Case {
    const char *what;
    QCoro::Task<> (*task)();
  };
  for (const Case &c : {Case{"at once", &throwAtOnce}, Case{"after a pause", &sleepThenThrow}}) {
    SCOPED_TRACE(c.what);
    try {
      waitForTask(c.task());
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error &error) {
      EXPECT_STREQ(error.what(), c.what);
    }
  }
}

// A wait begun after the application was told to end (a signal during the
// start) still ends with its task, though no new event loop would turn.
TEST(Async, WaitForTaskOutlivesAnApplicationToldToEnd) {
  QCoreApplication::exit(0);
  EXPECT_EQ(waitForTask(sleepThenGive(9)), 9);
  // The application's own loop takes the request and clears it, so the
  // tests after this one have working loops again.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

}  // namespace
}  // namespace q7
