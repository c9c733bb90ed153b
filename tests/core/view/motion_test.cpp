/*
 * Checks the numbers behind the animations and the drawn shapes: the spring, the stretch of the
 * selection bar, the menu's placement and row timing, and the mark's outline. Time is passed in as
 * a step or a progress value, so nothing waits for a real clock. Most expectations are plain
 * geometry or curve values; the mark is also painted into an image, because its holes have to show
 * up in the pixels as well as in the path.
 */
#include "core/view/motion.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace q7::view {
namespace {

struct SpringCase {
  const char *name;
  double damping;
  double from;
  double to;
  // For unit mass and a stiffness of 300 the critical damping is 2 * sqrt(300), about 34.64. Rows
  // below that value must pass the target, and the row exactly on it must not.
  bool overshoots;
};

TEST(Spring, SettlesOnTargetAndOvershootsWhenUnderdamped) {
  const SpringCase cases[] = {
      {"press release", 17.3205, 1, 0, true},
      {"toggle thumb", 20.8, 0, 1, true},
      {"toggle stretch", 24.3, 1.16, 1, true},
      {"selection slide", 24.2, 0, 3, true},
      {"critically damped", 2 * std::sqrt(300.0), 1, 0, false},
  };
  for (const SpringCase &c : cases) {
    Spring spring{.damping = c.damping, .value = c.from, .target = c.to};
    double beyond = 0;  // furthest past the target, in the direction of travel
    // Flips the sign for springs that run downwards, so that passing the target is positive both
    // for 0 to 1 and for 1.16 to 1.
    const double direction = c.to > c.from ? 1 : -1;
    // 120 frames of 1/60 s give each spring two seconds to come to rest.
    for (int frame = 0; frame < 120; ++frame) {
      spring.step(1.0 / 60);
      beyond = std::max(beyond, (spring.value - c.to) * direction);
    }
    EXPECT_TRUE(spring.settled()) << c.name << " at " << spring.value;
    if (c.overshoots)
      EXPECT_GT(beyond, 1e-3) << c.name;
    else
      EXPECT_LT(beyond, 1e-6) << c.name;
  }
}

TEST(Spring, MotionDoesNotDependOnTheFrameRate) {
  Spring at60{.value = 1}, at144{.value = 1};
  // Both loops cover half a second: 30 / 60 and 72 / 144.
  for (int i = 0; i < 30; ++i) at60.step(1.0 / 60);
  for (int i = 0; i < 72; ++i) at144.step(1.0 / 144);
  EXPECT_NEAR(at60.value, at144.value, 1e-3);
}

TEST(SelectionBar, StretchGrowsWithDistanceUpToFivePerCent) {
  EXPECT_DOUBLE_EQ(selectionStretch(0, 0), 0);
  // A distance of 0.5 gives 0.0175, which is 0.035 per unit. At that rate a distance of 3 would
  // give 0.105, so the two lines below meet the cap of 0.05, once in each direction.
  EXPECT_DOUBLE_EQ(selectionStretch(1, 0.5), 0.0175);
  EXPECT_DOUBLE_EQ(selectionStretch(3, 0), 0.05);
  EXPECT_DOUBLE_EQ(selectionStretch(0, 3), 0.05);
}

TEST(GlassMenu, PlacementTable) {
  struct Case {
    const char *name;
    QRectF anchor;
    QSizeF window;
    QRectF want;
    bool upward;
  } cases[] = {
      {"below, right edges aligned", {300, 100, 32, 32}, {800, 600}, {164, 140, 168, 92}, false},
      {"near the bottom opens upward", {300, 520, 32, 32}, {800, 600}, {164, 420, 168, 92}, true},
      {"exactly fits below", {300, 460, 32, 32}, {800, 600}, {164, 500, 168, 92}, false},
      {"one pixel too low", {300, 461, 32, 32}, {800, 600}, {164, 361, 168, 92}, true},
      {"left edge clamped to 8", {10, 100, 32, 32}, {800, 600}, {8, 140, 168, 92}, false},
      {"right edge clamped to W - 176", {760, 100, 40, 32}, {800, 600}, {624, 140, 168, 92}, false},
      {"window narrower than the menu", {10, 100, 32, 32}, {150, 600}, {8, 140, 168, 92}, false},
  };
  for (const Case &c : cases) {
    // Two rows make a menu of 168 by 92. Its right edge meets the anchor's, 332 - 168 = 164, with
    // a gap of 8 below, 132 + 8 = 140. It opens downwards while its bottom stays within H - 8: an
    // anchor at 460 ends at 592 and fits, one at 461 ends at 593 and flips to 461 - 8 - 92 = 361.
    // In the narrow window W - 176 is negative, and the left limit of 8 has to win over the right
    // one.
    const MenuPlacement placement = placeMenu(c.anchor, c.window, 2);
    EXPECT_EQ(placement.rect, c.want) << c.name;
    EXPECT_EQ(placement.upward, c.upward) << c.name;
  }
}

TEST(GlassMenu, EachRowCurvesOverItsOwnInterval) {
  // A row starts 0.08 later than the one above (at most halfway) and runs
  // the whole curve in what is left: not the whole controller's curve cut
  // off, which would make the late rows jump in.
  struct Case {
    int row;
    double controller;
    double want;
  } cases[] = {
      {0, 0, 0},
      {0, 0.3, standardCurve(0.3)},
      {1, 0.08, 0},
      {1, 0.54, standardCurve(0.5)},
      {3, 0.24, 0},
      {3, 0.62, standardCurve(0.5)},
      {9, 0.5, 0},
      {9, 0.75, standardCurve(0.5)},
      {9, 0.4, 0},
      {1, 1, 1},
      {9, 1, 1},
  };
  // Row 1 at 0.54 is (0.54 - 0.08) / 0.92 = 0.5 of its way. Row 9 would start at 0.72 but is held
  // to 0.5, so 0.75 is again half way and 0.4 is still before its start.
  for (const Case &c : cases)
    EXPECT_NEAR(menuRowEntrance(c.controller, c.row), c.want, 1e-9) << "row " << c.row << " at " << c.controller;
  // The curve itself: fast out of the start, no overshoot.
  EXPECT_GT(standardCurve(0.2), 0.5);
  for (double x = 0; x <= 1; x += 0.05) EXPECT_LE(standardCurve(x), 1.0);
  // Input outside 0..1 is held at the ends of the curve.
  EXPECT_DOUBLE_EQ(standardCurve(-1), 0);
  EXPECT_DOUBLE_EQ(standardCurve(2), 1);
}

TEST(Mark, PupilsAreHolesOfTheRightSizeAndPlace) {
  // A new QImage holds undefined pixels, so it is cleared before the alpha checks can mean
  // anything.
  QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The painter ends with this block, before the pixels are read.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(markPath(96), QColor(0xFF4C7D5C));
  }
  // The high threshold keeps half-covered edge pixels from counting as solid.
  const auto filled = [&](double x, double y) { return qAlpha(image.pixel(int(x), int(y))) > 200; };
  // The pupils' centres are at 0.32 and 0.68 of the side, at a height of 0.3.
  for (double cx : {30.72, 65.28}) {
    // Hollow at the centre and just inside the 6.912 radius, solid just
    // outside it.
    EXPECT_FALSE(filled(cx, 28.8)) << cx;
    EXPECT_FALSE(filled(cx + 5.9, 28.8)) << cx;
    EXPECT_FALSE(filled(cx - 5.9, 28.8)) << cx;
    EXPECT_TRUE(filled(cx + 8.5, 28.8)) << cx;
    EXPECT_TRUE(filled(cx, 28.8 - 8.5)) << cx;
  }
  const QRectF bounds = markPath(96).boundingRect();
  EXPECT_NEAR(bounds.left(), 0.02 * 96, 1e-9);
  EXPECT_NEAR(bounds.top(), 0.3 * 96 - 0.165 * 96, 1e-9);
  EXPECT_NEAR(bounds.bottom(), (0.405 + 0.46) * 96, 1e-9);
  // Asks the path itself, where a pupil is a hole only if the fill rule leaves it out.
  EXPECT_TRUE(markPath(96).contains(QPointF(48, 70)));
  EXPECT_FALSE(markPath(96).contains(QPointF(30.72, 28.8)));
}

}  // namespace
}  // namespace q7::view
