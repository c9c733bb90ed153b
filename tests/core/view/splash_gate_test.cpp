/*
 * Checks the gate that holds the splash until both the intro and the boot have finished, and the
 * curves that draw it. A successful boot leads through the exit, during which the application is
 * built once; a failure ends the splash without building. Timeline drives a gate through simulated
 * milliseconds and notes when each thing first happens, while other tests call the gate directly
 * to try awkward orders. The curve tests need no gate, since frameAt works out a frame from
 * progress values and the window's size alone.
 */
#include "core/view/splash_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/view/text_style.h"

namespace q7::view {
namespace {

using namespace Qt::StringLiterals;

// Plays the splash as its view would, one millisecond at a time: the intro
// from 0, the exit when the gate asks for it, the boot's outcome at a given
// time.
struct Timeline {
  int bootEndsAt = 0;
  bool bootFails = false;

  // Counts calls of the build function, so that a second build would show.
  int builds = 0;
  // Latched, because breathing is over again by the time the run ends.
  bool breathed = false;
  // The times stay empty if the event never happens, which is what the failure cases expect.
  std::optional<int> exitStartedAt;
  std::optional<int> builtAt;
  std::optional<int> doneAt;
  std::optional<int> failedAt;

  void play(int until) {
    SplashGate gate([this] { ++builds; });
    // The signal can come out of succeed or introCompleted, whichever arrives second, and the
    // handler stamps it with the current tick.
    QObject::connect(&gate, &SplashGate::exitStarted, [&] { exitStartedAt = now; });
    for (now = 0; now <= until; ++now) {
      // The outcome is reported before the intro's progress, so on tick 600 the gate already knows
      // the result when introCompleted arrives.
      if (now == bootEndsAt) bootFails ? gate.fail(u"SqliteException: unable to open"_s) : gate.succeed();
      if (now <= splash::introMs) {
        gate.setIntro(double(now) / splash::introMs);
        if (now == splash::introMs) gate.introCompleted();
      }
      // Runs from the very tick in which the exit started, beginning at 0, and stops once the gate
      // is done.
      if (exitStartedAt && !gate.done()) {
        const double exit = std::min(1.0, double(now - *exitStartedAt) / splash::exitMs);
        gate.setExit(exit);
        if (exit >= 1) gate.exitCompleted();
      }
      breathed = breathed || gate.breathing();
      if (gate.built() && !builtAt) builtAt = now;
      if (gate.done() && !doneAt) doneAt = now;
      if (gate.failed() && !failedAt) failedAt = now;
    }
  }

  // A member, so that the signal's handler sees the tick that play is on.
  int now = 0;
};

TEST(SplashGate, TheBootSetsWhenTheLogoLeavesAndTheApplicationIsBuiltOnce) {
  struct Case {
    const char *name;
    int bootEndsAt;
    bool fails;
    bool breathes;
    std::optional<int> exitAt;
    std::optional<int> failedAt;
  };
  // The exit starts at the later of the intro's end, 600, and a successful boot. Breathing appears
  // only if the boot outlasts the intro, and a failure does not wait: at 300 it shows in the
  // middle of the intro.
  const Case cases[] = {
      {"quick boot: no breathing, the exit right after the intro", 200, false, false, 600, std::nullopt},
      {"boot on the intro's last tick", 600, false, false, 600, std::nullopt},
      {"slow boot: breathing, the exit at the result", 3000, false, true, 3000, std::nullopt},
      {"failure during the intro: the failure view at once", 300, true, false, std::nullopt, 300},
      {"failure while breathing: the failure view at once", 2000, true, true, std::nullopt, 2000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Timeline t;
    t.bootEndsAt = c.bootEndsAt;
    t.bootFails = c.fails;
    // Long enough for the slowest boot, at 3000, to finish its exit as well.
    t.play(5000);
    EXPECT_EQ(t.breathed, c.breathes);
    EXPECT_EQ(t.exitStartedAt, c.exitAt);
    EXPECT_EQ(t.failedAt, c.failedAt);
    if (c.fails) {
      EXPECT_EQ(t.builds, 0);
      EXPECT_FALSE(t.doneAt);
      // After a failure builtAt and doneAt are empty, and the checks below would dereference them.
      continue;
    }
    EXPECT_EQ(t.builds, 1);
    // Built as the exit passes 0.28, done when it ends.
    ASSERT_TRUE(t.builtAt && t.doneAt);
    // The build needs the exit to be past the fraction, not on it, hence the first whole
    // millisecond after it.
    EXPECT_EQ(*t.builtAt, *c.exitAt + int(std::floor(splash::buildAt * splash::exitMs)) + 1);
    EXPECT_EQ(*t.doneAt, *c.exitAt + splash::exitMs);
  }
}

TEST(SplashGate, LateAndRepeatedReportsChangeNothing) {
  int builds = 0;
  SplashGate gate([&builds] { ++builds; });
  // Fails before the intro has ended; neither the late success nor the end of the intro may move
  // the gate on.
  gate.fail(u"磁盘满了"_s);
  gate.succeed();  // a result after the failure
  gate.introCompleted();
  EXPECT_TRUE(gate.failed());
  EXPECT_FALSE(gate.exiting());
  EXPECT_EQ(gate.errorText(), u"磁盘满了"_s);
  EXPECT_FALSE(gate.breathing());

  SplashGate ok([&builds] { ++builds; });
  int exits = 0;
  QObject::connect(&ok, &SplashGate::exitStarted, [&exits] { ++exits; });
  // The opposite order to a quick boot: here the intro ends first and the result releases the
  // exit. The repeated calls must not emit the signal again.
  ok.introCompleted();
  ok.succeed();
  ok.succeed();
  ok.introCompleted();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(ok.phase(), SplashGate::Exiting);
  // Reduced motion: the exit jumps straight to its end.
  ok.exitCompleted();
  // No setExit came before, so exitCompleted has to build by itself if that has not happened yet.
  // The counter is shared with the failed gate above, so 1 also shows that the failed one built
  // nothing.
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(ok.done());
  // 0.9 lies beyond the build point and would build a second time if the finished gate still
  // listened.
  ok.setExit(0.9);
  ok.fail(u"太晚了"_s);
  EXPECT_EQ(builds, 1);
  EXPECT_FALSE(ok.failed());
  EXPECT_EQ(ok.phase(), SplashGate::Done);
}

TEST(SplashGate, BreathingStopsWhenTheExitStarts) {
  // Needs no build function, because the exit is started but never advanced.
  SplashGate gate;
  gate.introCompleted();
  EXPECT_EQ(gate.phase(), SplashGate::Waiting);
  gate.setBreath(0.7);
  gate.succeed();
  // Reset at once, since a leftover breath would go on enlarging the mark during the exit.
  EXPECT_EQ(gate.breath(), 0);
  gate.setBreath(0.5);  // a breathing tick that was already queued
  EXPECT_EQ(gate.breath(), 0);
  EXPECT_FALSE(gate.breathing());
}

TEST(SplashCurves, TheLogoLandsInTheCornerOfEachLayoutAt26Pixels) {
  struct Case {
    QSizeF window;
    QPointF corner;
  };
  // 899 and 900 are the two sides of the change of layout, where the corner moves from 29 to 25.
  for (const Case &c : {Case{{800, 600}, {29, 29}}, Case{{899, 700}, {29, 29}}, Case{{900, 700}, {25, 25}},
                        Case{{1400, 900}, {25, 25}}}) {
    SCOPED_TRACE(c.window.width());
    // The arguments are the intro, the exit, the breath and the page's reveal, then the window.
    const splash::Frame start = splash::frameAt(1, 0, 0, 0, c.window);
    EXPECT_EQ(start.markCentre, QPointF(c.window.width() / 2, c.window.height() / 2));
    EXPECT_DOUBLE_EQ(start.markScale * splash::markSide, 96);
    const splash::Frame end = splash::frameAt(1, 1, 0, 1, c.window);
    EXPECT_EQ(end.markCentre, c.corner);
    EXPECT_NEAR(end.markScale * splash::markSide, 26, 1e-4);
    EXPECT_DOUBLE_EQ(end.backdropOpacity, 0);
    EXPECT_DOUBLE_EQ(end.pageOpacity, 1);
    EXPECT_DOUBLE_EQ(end.pageOffsetY, 0);
  }
}

TEST(SplashCurves, SamplePoints) {
  struct Case {
    const char *what;
    double value;
    double expected;
  };
  // The blink runs from 0.5 to 0.75 of the intro. Its first 40 % close the lid, so it is shut at
  // 0.5 + 0.4 * 0.25 = 0.6. The cubic ease-out at one half is 1 - 0.5 * 0.5 * 0.5 = 0.875.
  const Case cases[] = {
      {"lid open before the blink", splash::lidFraction(0.5), 0},
      {"lid shut at 40 % of the blink", splash::lidFraction(0.6), 1},
      {"lid open again at the blink's end", splash::lidFraction(0.75), 0},
      {"lid open after the blink", splash::lidFraction(0.9), 0},
      {"intro' whole from half the intro on", splash::introCurve(0.5), 1},
      {"intro' at the start", splash::introCurve(0), 0},
      {"mark drawn 6 px low at the start", splash::frameAt(0, 0, 0, 0, {800, 600}).markOffsetY, 6},
      {"mark scaled 0.96 at the start", splash::frameAt(0, 0, 0, 0, {800, 600}).markScale, 0.96},
      {"breathing adds 1.2 %", splash::frameAt(1, 0, 1, 0, {800, 600}).markScale, 1.012},
      {"page 8 px low before the reveal", splash::frameAt(1, 0, 0, 0, {800, 600}).pageOffsetY, 8},
      {"ease-in-out symmetric", splash::easeInOut(0.5), 0.5},
      {"ease-in-out-cubic half way", splash::easeInOutCubic(0.5), 0.5},
      {"ease-out-cubic", splash::easeOutCubic(0.5), 0.875},
  };
  for (const Case &c : cases) EXPECT_NEAR(c.value, c.expected, 1e-9) << c.what;
  // Closing takes the first 40 % of the blink, opening the rest.
  EXPECT_GT(splash::lidFraction(0.55), 0);
  EXPECT_LT(splash::lidFraction(0.55), 1);
  // After 0.6 the lid is opening, so the fraction falls as time goes on.
  EXPECT_GT(splash::lidFraction(0.65), splash::lidFraction(0.7));
}

TEST(TextScale, TheDesktopsFactorIsCappedAt1Point4) {
  // Only the upper end is capped: 0.8 passes unchanged. Zero, negative values and NaN are no
  // usable factor and fall back to 1. NaN needs its own row because comparisons such as < and >
  // are false for it, so a plain cap would let it through.
  const std::pair<double, double> cases[] = {{1.0, 1.0}, {1.25, 1.25}, {0.8, 0.8}, {1.4, 1.4},
                                             {2.0, 1.4}, {0, 1.0},     {-1, 1.0},   {NAN, 1.0}};
  for (const auto &[system, applied] : cases) EXPECT_DOUBLE_EQ(clampTextScale(system), applied) << system;
}

}  // namespace
}  // namespace q7::view
