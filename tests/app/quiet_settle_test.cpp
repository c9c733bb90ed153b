// The settled start's step waits for its delay, then for a window that drew
// nothing for the quiet time, in the virtual time of a ManualClock.
#include "app/quiet_settle.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"

namespace q7::ui {
namespace {

constexpr int kAfterMs = 1000;
constexpr int kQuietMs = 300;

struct Fixture {
  ManualClock clock;
  ScopedClock scoped{clock};
  int runs = 0;
  bool busy = false;
  QuietSettle settle{kAfterMs, kQuietMs, [this] { ++runs; }, [this] { return busy; }};
};

TEST(QuietSettleTest, AStillWindowSettlesWhenTheDelayEnds) {
  Fixture f;
  f.clock.advance(5'000);
  EXPECT_EQ(f.runs, 0) << "nothing runs before start";
  f.settle.start();
  f.settle.start();
  f.clock.advance(kAfterMs - 1);
  EXPECT_EQ(f.runs, 0);
  f.clock.advance(1);
  EXPECT_EQ(f.runs, 1);
  EXPECT_TRUE(f.settle.done());
  f.clock.advance(10'000);
  EXPECT_EQ(f.runs, 1) << "once only";
}

// Frames every 16 ms (an answer streaming in) hold it off for as long as
// they come; it runs a quiet time after the last.
TEST(QuietSettleTest, FramesHoldItOffUntilTheyStop) {
  Fixture f;
  f.settle.start();
  for (int ms = 0; ms < 5'000; ms += 16) {
    f.settle.frame();
    f.clock.advance(16);
  }
  EXPECT_EQ(f.runs, 0);
  f.settle.frame();
  f.clock.advance(kQuietMs - 1);
  EXPECT_EQ(f.runs, 0);
  f.clock.advance(1);
  EXPECT_EQ(f.runs, 1);
}

// A caret's blink draws a frame every half second: the gaps are quiet enough.
TEST(QuietSettleTest, ABlinkingCaretDoesNotHoldItOff) {
  Fixture f;
  const qint64 from = f.clock.nowMillis();
  f.settle.start();
  for (int blink = 0; blink < 8 && f.runs == 0; ++blink) {
    f.settle.frame();
    f.clock.advance(500);
  }
  EXPECT_EQ(f.runs, 1);
  EXPECT_LT(f.clock.nowMillis() - from, 2 * kAfterMs);
}

// An answer paused between pieces draws nothing, yet it runs: the step
// waits until it has ended.
TEST(QuietSettleTest, ARunningAnswerHoldsItOffThoughTheWindowIsStill) {
  Fixture f;
  f.busy = true;
  f.settle.start();
  f.clock.advance(10 * kAfterMs);
  EXPECT_EQ(f.runs, 0);
  f.busy = false;
  f.clock.advance(kQuietMs);
  EXPECT_EQ(f.runs, 1);
}

TEST(QuietSettleTest, GoingMidWaitRunsNothing) {
  ManualClock clock;
  ScopedClock scoped{clock};
  int runs = 0;
  {
    QuietSettle settle{kAfterMs, kQuietMs, [&runs] { ++runs; }};
    settle.start();
    clock.advance(kAfterMs / 2);
  }
  clock.advance(10 * kAfterMs);
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace q7::ui
