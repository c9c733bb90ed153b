/*
 * Checks how the theme picks its palette from the chosen mode and the desktop's preference, and
 * how it moves from one palette to the next. The tests change a fixed appearance or the mode and
 * read the result back from the theme. With animations off a change lands at once; with them on
 * the flags switch first and the colours follow, so those tests set the progress by hand or wait
 * for the end.
 */
#include "design/theme.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "core/view/text_style.h"

namespace q7::ui {
namespace {

using view::Q7Colors;

struct ModeCase {
  const char *mode;
  bool systemDark;
  bool dark;
};

TEST(Theme, ModeAndDesktopPreferenceChooseThePaletteAndBias) {
  // An empty or unknown mode is read like system: the empty one turns dark with a dark desktop,
  // and sepia stays light with a light one.
  const ModeCase cases[] = {
      {"system", false, false}, {"system", true, true}, {"light", true, false},
      {"dark", false, true},    {"", true, true},        {"sepia", false, false},
  };
  for (const ModeCase &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.systemDark ? " / desktop dark" : " / desktop light"));
    FixedDesktopAppearance appearance;
    // The second argument turns animations off, so the new palette can be compared right after
    // setMode, without waiting for a fade.
    appearance.set(c.systemDark, false);
    Theme theme(&appearance);
    theme.setMode(QString::fromLatin1(c.mode));
    EXPECT_EQ(theme.dark(), c.dark);
    EXPECT_EQ(theme.colors(), c.dark ? Q7Colors::dark() : Q7Colors::light());
    // A light theme adds 50 to a weight, so 600 becomes 650; a dark one leaves it at 600.
    EXPECT_EQ(theme.weightBias(), c.dark ? 0 : 50);
    // q7W and the fonts carry the bias of the theme in force.
    EXPECT_EQ(theme.weight(600), c.dark ? 600 : 650);
    EXPECT_EQ(theme.font(13, 600).weight(), c.dark ? 600 : 650);
  }
}

TEST(Theme, FollowsTheDesktopWhileTheModeIsSystemOnly) {
  FixedDesktopAppearance appearance;
  appearance.set(false, false);
  Theme theme(&appearance);
  QSignalSpy changed(&theme, &Theme::changed);
  appearance.set(true, false);
  EXPECT_TRUE(theme.dark());
  EXPECT_GE(changed.count(), 1);
  theme.setMode(QStringLiteral("light"));
  appearance.set(false, false);
  // The desktop has gone to light and back to dark by now, so a theme that still followed it would
  // end dark.
  appearance.set(true, false);
  EXPECT_FALSE(theme.dark());
  EXPECT_EQ(theme.mode(), QStringLiteral("light"));
}

TEST(Theme, TheStartingModeHoldsFromTheFirstFrameWithoutAFade) {
  FixedDesktopAppearance appearance;
  appearance.set(false, false);
  Theme theme(&appearance);
  theme.startIn(QStringLiteral("dark"));
  EXPECT_FALSE(theme.animating());
  EXPECT_EQ(theme.colors(), Q7Colors::dark());
  EXPECT_EQ(theme.weightBias(), 0);
  // The boot's own setting of the same mode changes nothing.
  theme.setMode(QStringLiteral("dark"));
  EXPECT_FALSE(theme.animating());
  // Stored "system" still follows the desktop afterwards.
  theme.startIn(QStringLiteral("system"));
  EXPECT_EQ(theme.colors(), Q7Colors::light());
  appearance.set(true, false);
  EXPECT_TRUE(theme.dark());
}

TEST(Theme, AChangeAnimatesThroughLerpAndEndsOnTheNewPalette) {
  FixedDesktopAppearance appearance;
  Theme theme(&appearance);
  theme.setMode(QStringLiteral("dark"));
  ASSERT_TRUE(theme.animating());
  // The flags and weight bias switch at once; the colours travel.
  EXPECT_TRUE(theme.dark());
  theme.setProgress(0.25);
  EXPECT_EQ(theme.colors(), Q7Colors::light().lerp(&Q7Colors::dark(), 0.25));
  // A quarter of the way isLight still holds the old palette's value, although dark() has already
  // switched.
  EXPECT_TRUE(theme.colors().isLight);
  QTRY_VERIFY_WITH_TIMEOUT(!theme.animating(), 60000);
  EXPECT_EQ(theme.colors(), Q7Colors::dark());
}

TEST(Theme, AChangeMidwayStartsFromTheColoursOnScreen) {
  FixedDesktopAppearance appearance;
  Theme theme(&appearance);
  theme.setMode(QStringLiteral("dark"));
  theme.setProgress(0.4);
  const Q7Colors shown = theme.colors();
  theme.setMode(QStringLiteral("light"));
  // The new fade must start from the blend at 0.4, not from the full dark palette.
  EXPECT_EQ(theme.colors().background, shown.background) << "the palette jumped back";
  QTRY_VERIFY_WITH_TIMEOUT(!theme.animating(), 60000);
  EXPECT_EQ(theme.colors(), Q7Colors::light());
}

TEST(Theme, ReducedMotionJumpsToTheNewPalette) {
  FixedDesktopAppearance appearance;
  appearance.set(false, false);
  Theme theme(&appearance);
  EXPECT_TRUE(theme.reducedMotion());
  theme.setMode(QStringLiteral("dark"));
  EXPECT_FALSE(theme.animating());
  EXPECT_EQ(theme.colors(), Q7Colors::dark());
  appearance.set(false, true);
  EXPECT_FALSE(theme.reducedMotion());
}

}  // namespace
}  // namespace q7::ui
