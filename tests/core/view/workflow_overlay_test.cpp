/*
 * Steps a WorkflowOverlayState through runs by handing it successive snapshots and moving a manual
 * clock, then asks whether the card is drawn, expanded, wants attention or has flashed. The order
 * of the snapshots matters, because the state reacts to what changed since the one before. Time
 * passes only through the clock, so the hide after six seconds is checked to the millisecond
 * without waiting.
 */
#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "core/view/workflow_overlay.h"

namespace q7::view {
namespace {

using namespace Qt::StringLiterals;

class WorkflowOverlay : public ::testing::Test {
 protected:
  // Declared before scoped, which is built from it, so it exists first and is destroyed last.
  ManualClock clock;
  ScopedClock scoped{clock};
};

TEST_F(WorkflowOverlay, NoRunYetTakesNoSpace) {
  WorkflowOverlayState state({});
  EXPECT_FALSE(state.drawn());
  state.update({});
  clock.advance(10'000);
  EXPECT_FALSE(state.drawn());
}

TEST_F(WorkflowOverlay, ARunWithAChecklistOpensTheCardAndHidesSixSecondsAfterItsEnd) {
  WorkflowOverlayState state({});
  state.update({.started = true, .running = true, .todoTotal = 3});
  EXPECT_TRUE(state.drawn());
  EXPECT_TRUE(state.expanded());
  state.update({.started = true, .running = false, .todoTotal = 3, .verdict = u"完成"_s});
  clock.advance(5999);
  EXPECT_TRUE(state.drawn()) << "the result stays for a while";
  clock.advance(1);
  EXPECT_FALSE(state.drawn());
  EXPECT_FALSE(state.expanded());

  // Without a checklist the next run starts as the orb.
  state.update({.started = true, .running = true});
  EXPECT_TRUE(state.drawn());
  EXPECT_FALSE(state.expanded());
}

TEST_F(WorkflowOverlay, ARunWithinTheSixSecondsCancelsTheHide) {
  WorkflowOverlayState state({.started = true, .running = true});
  state.update({.started = true, .running = false});
  clock.advance(4000);
  // This run starts 4 seconds into the hide, with 2 seconds left; the 10 seconds that follow would
  // reach the old deadline.
  state.update({.started = true, .running = true});
  clock.advance(10'000);
  EXPECT_TRUE(state.drawn()) << "the old hide must not fire into the new run";
  state.update({.started = true, .running = false, .verdict = u"出错"_s});
  EXPECT_TRUE(state.attention());
  clock.advance(6000);
  EXPECT_FALSE(state.drawn());
}

TEST_F(WorkflowOverlay, AttentionAndOneFlashPerRebuildWithNewCalls) {
  WorkflowOverlayState state({.started = true, .running = true});
  for (const char *verdict : {"", "完成", "部分完成"}) {
    state.update({.started = true, .running = false, .verdict = QString::fromUtf8(verdict)});
    EXPECT_FALSE(state.attention()) << verdict;
  }
  state.update({.started = true, .running = false, .verdict = u"未完成"_s});
  EXPECT_TRUE(state.attention());

  state.update({.started = true, .running = true, .toolsStarted = 0});
  state.update({.started = true, .running = true, .toolsStarted = 2});
  state.update({.started = true, .running = true, .toolsStarted = 2});
  state.update({.started = true, .running = true, .toolsStarted = 3});
  // The counts go 0, 2, 2, 3: the jump by two flashes once, the repeat not at all, the last step
  // once more.
  EXPECT_EQ(state.flashes(), 2);
}

}  // namespace
}  // namespace q7::view
