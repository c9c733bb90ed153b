/*
 * Holds a shown message and a one-shot or repeating timer to the installed clock instead of real
 * time. Each test makes a ManualClock, installs it through ScopedClock and only then builds the
 * object under test, so that object is gone before the clock it waits on. Time moves only in
 * clock.advance, and the expectations are read right after it, so a wait that falls due within the
 * advanced span must have ended by the time advance returns.
 */
#include "design/transient_messages.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/util/clock.h"
#include "design/clock_timer.h"

namespace q7::ui {
namespace {

TEST(TransientMessages, StaysForItsDurationOfClockTime) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TransientMessages messages;
  messages.show(QStringLiteral("已复制"), 3000);
  EXPECT_TRUE(messages.shown());
  EXPECT_EQ(messages.text(), QStringLiteral("已复制"));
  clock.advance(2999);
  EXPECT_TRUE(messages.shown());
  clock.advance(1);
  EXPECT_FALSE(messages.shown());
  // The text stays for the view's fade-out.
  EXPECT_EQ(messages.text(), QStringLiteral("已复制"));
}

TEST(TransientMessages, ANewMessageReplacesTheShownOneAndGetsItsFullTime) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TransientMessages messages;
  messages.show(QStringLiteral("一"), 4000);
  clock.advance(3000);
  messages.show(QStringLiteral("二"), 4000);
  // The first message's deadline passes without hiding the second.
  clock.advance(1500);
  // The clock stands at 4500, past the first deadline of 4000. The second message was shown at
  // 3000 and runs to 7000, which the last advance of 2500 reaches exactly.
  EXPECT_TRUE(messages.shown());
  EXPECT_EQ(messages.text(), QStringLiteral("二"));
  EXPECT_EQ(messages.serial(), 2);
  clock.advance(2500);
  EXPECT_FALSE(messages.shown());
}

TEST(TransientMessages, BlankTextShowsNothingAndDefaultsApply) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TransientMessages messages;
  QSignalSpy changed(&messages, &TransientMessages::changed);
  messages.show(QStringLiteral("  \n"));
  EXPECT_FALSE(messages.shown());
  EXPECT_EQ(changed.count(), 0);
  // A duration of 0 stands for the default, not for a message that ends at once.
  messages.show(QStringLiteral("好了"), 0);
  clock.advance(TransientMessages::kDefaultDurationMs - 1);
  EXPECT_TRUE(messages.shown());
  clock.advance(1);
  EXPECT_FALSE(messages.shown());
}

TEST(TransientMessages, DismissEndsAtOnceAndALaterDeadlineDoesNothing) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TransientMessages messages;
  messages.show(QStringLiteral("一"), 1000);
  messages.dismiss();
  EXPECT_FALSE(messages.shown());
  // Attached after dismiss, so it counts only what the old deadline at 1000 would still set off.
  QSignalSpy changed(&messages, &TransientMessages::changed);
  clock.advance(5000);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(TransientMessages, DestroyedWhileWaitingLeavesNoSleeperBehind) {
  ManualClock clock;
  ScopedClock scoped(clock);
  {
    TransientMessages messages;
    messages.show(QStringLiteral("一"), 1000);
  }
  settleEvents();
  // Passes the deadline of the destroyed object: a wait that still held it would wake here.
  clock.advance(2000);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ClockTimer, FiresOnceOrRepeatsOnClockTime) {
  ManualClock clock;
  ScopedClock scoped(clock);
  ClockTimer once;
  once.setInterval(6000);
  QSignalSpy fired(&once, &ClockTimer::triggered);
  once.start();
  clock.advance(5999);
  EXPECT_EQ(fired.count(), 0);
  clock.advance(1);
  EXPECT_EQ(fired.count(), 1);
  EXPECT_FALSE(once.running());
  clock.advance(10000);
  EXPECT_EQ(fired.count(), 1);

  ClockTimer ticker;
  ticker.setInterval(1000);
  ticker.setRepeat(true);
  QSignalSpy ticks(&ticker, &ClockTimer::triggered);
  ticker.start();
  // Ticks fall at 1000, 2000 and 3000; the half interval left over is dropped by stop.
  clock.advance(3500);
  EXPECT_EQ(ticks.count(), 3);
  ticker.stop();
  clock.advance(3000);
  EXPECT_EQ(ticks.count(), 3);
}

TEST(ClockTimer, RestartAndIntervalChangeStartTheWaitOver) {
  ManualClock clock;
  ScopedClock scoped(clock);
  ClockTimer timer;
  timer.setInterval(1000);
  QSignalSpy fired(&timer, &ClockTimer::triggered);
  timer.start();
  clock.advance(800);
  timer.restart();
  clock.advance(800);
  EXPECT_EQ(fired.count(), 0);
  // Set at 1600, so the wait now ends at 2100. The 499 that follow also pass 1800, where the
  // restarted wait would have ended, without firing.
  timer.setInterval(500);
  clock.advance(499);
  EXPECT_EQ(fired.count(), 0);
  clock.advance(1);
  EXPECT_EQ(fired.count(), 1);
}

}  // namespace
}  // namespace q7::ui
