#include "core/view/palette.h"
#include "core/view/text_style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace q7::view {
namespace {

TEST(Palette, LerpMovesColoursAndSwitchesFlagsAtHalfway) {
  const Q7Colors &light = Q7Colors::light();
  const Q7Colors &dark = Q7Colors::dark();
  EXPECT_EQ(light.lerp(nullptr, 0.7), light);

  const Q7Colors before = light.lerp(&dark, 0.49);
  EXPECT_TRUE(before.isLight);
  EXPECT_FALSE(before.isDark);
  EXPECT_EQ(before.cardShadows, light.cardShadows);
  EXPECT_EQ(before.glassShadows, light.glassShadows);

  const Q7Colors after = light.lerp(&dark, 0.5);
  EXPECT_FALSE(after.isLight);
  EXPECT_TRUE(after.cardShadows.isEmpty());
  EXPECT_EQ(after.glassShadows, dark.glassShadows);

  // 0xFB..0x15 at one half: 251 + (21 - 251) / 2 = 136; alpha of the glass
  // tint 0xAC..0x8C gives 156.
  EXPECT_EQ(after.background.red(), 136);
  EXPECT_EQ(after.glassTint.alpha(), 156);
  EXPECT_EQ(light.lerp(&dark, 0).background, light.background);
  EXPECT_EQ(light.lerp(&dark, 1).ambientSecondary, dark.ambientSecondary);

  const Q7Colors odd = light.lerp(&dark, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(odd.isDark);
  EXPECT_EQ(odd.textPrimary, dark.textPrimary);
  // Beyond the range the channels stay within 0..255.
  const Q7Colors over = light.lerp(&dark, 3);
  EXPECT_EQ(over.background.red(), 0);
}

// What lines and quiet texts are drawn on: the opaque surfaces, the page
// halfway along the backdrop's wash towards the brand colour (where the
// middle of a window lies), a dialog's glass (its surface under the panel's
// white veil) and an answer's glass (the card surface at half strength
// under the veil) over the plain and the washed page. Near its upper left
// corner, where an answer's first lines and quotes sit, the rim's glare
// adds up to 5 % white on top: added light on a dark palette, laid over on
// a light one. The side panes' frosted glass lies over the page too.
struct Surface {
  const char *name;
  QColor color;
};

QList<Surface> surfacesOf(const Q7Colors &c) {
  const QColor veil = QColor::fromRgbF(1, 1, 1, 0.1);
  QColor answerTint = c.cardSurface;
  answerTint.setAlphaF(0.5);
  QColor wash = QColor::fromRgba(brandColor);
  wash.setAlphaF((c.isDark ? 0.35 : 0.7) / 2);
  const QColor midWash = composite(wash, c.background);
  const QColor answerMidWash = composite(veil, composite(answerTint, midWash));
  const double glare = 0.05;
  const auto added = [glare](int channel) { return std::min(255, int(std::lround(channel + 255 * glare))); };
  const QColor glared = c.isDark ? QColor(added(answerMidWash.red()), added(answerMidWash.green()),
                                          added(answerMidWash.blue()))
                                 : composite(QColor::fromRgbF(1, 1, 1, glare), answerMidWash);
  return {
      {"background", c.background},
      {"panelSurface", c.panelSurface},
      {"cardSurface", c.cardSurface},
      {"raisedSurface", c.raisedSurface},
      {"a dialog's glass", composite(veil, c.raisedSurface)},
      {"an answer's glass", composite(veil, composite(answerTint, c.background))},
      {"the page mid-wash", midWash},
      {"an answer's glass mid-wash", answerMidWash},
      {"an answer's glass mid-wash under the glare", glared},
      {"the side panes' glass", composite(c.glassTint, c.background)},
      {"the side panes' glass mid-wash", composite(c.glassTint, midWash)},
  };
}

TEST(Palette, LinesAndTextsStandOutFromEverySurfaceTheySitOn) {
  EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
  EXPECT_DOUBLE_EQ(contrastRatio(Qt::white, Qt::black), 21.0);
  EXPECT_DOUBLE_EQ(contrastRatio(QColor(0x363D40), QColor(0x363D40)), 1.0);

  const struct {
    const char *field;
    QColor Q7Colors::*colour;
    double least;
  } pairs[] = {
      // Outlines, field borders, scroll thumbs, the quote bar, the sheet's
      // handle: a line the user must find.
      {"lineStrong", &Q7Colors::lineStrong, 3.0},
      // Text the user reads: the answer's copy control, the reasoning, the
      // tool tiles' labels and states, notes, warnings, inline code.
      {"textPrimary", &Q7Colors::textPrimary, 4.5},
      {"textSecondary", &Q7Colors::textSecondary, 4.5},
      {"textTertiary", &Q7Colors::textTertiary, 4.5},
      {"textFaint", &Q7Colors::textFaint, 4.5},
      {"danger", &Q7Colors::danger, 4.5},
      {"warning", &Q7Colors::warning, 4.5},
      {"accent", &Q7Colors::accent, 4.5},
  };
  for (const Q7Colors *palette : {&Q7Colors::light(), &Q7Colors::dark()})
    for (const auto &pair : pairs)
      for (const Surface &surface : surfacesOf(*palette))
        EXPECT_GE(contrastRatio(palette->*pair.colour, surface.color), pair.least)
            << (palette->isDark ? "dark " : "light ") << pair.field << " on " << surface.name;
}

TEST(Palette, SurfaceAlwaysHasTheBorderAndTheCardShadows) {
  for (const Q7Colors *palette : {&Q7Colors::light(), &Q7Colors::dark()}) {
    const BoxDecoration box = palette->surface();
    EXPECT_EQ(box.fill, palette->cardSurface);
    EXPECT_EQ(box.border, palette->line);
    EXPECT_EQ(box.borderWidth, 1);
    EXPECT_EQ(box.radius, 16);
    EXPECT_EQ(box.shadows, palette->cardShadows);
  }
  EXPECT_EQ(Q7Colors::dark().surface().shadows.size(), 0);
  EXPECT_EQ(Q7Colors::light().surface().shadows.size(), 2);
}

class TextStyleTest : public ::testing::Test {
 protected:
  void TearDown() override { setGlobalWeightBias(50); }
};

TEST_F(TextStyleTest, DefaultsMonoTrackingAndBias) {
  setGlobalWeightBias(weightBiasFor(Q7Colors::light()));
  const TextStyle plain = q7Text(14);
  EXPECT_EQ(plain.height, 1.7);
  EXPECT_EQ(plain.weight, 450);
  EXPECT_FALSE(plain.letterSpacing.has_value());
  EXPECT_FALSE(plain.color.has_value());
  EXPECT_EQ(plain.family, u"SpaceGrotesk"_s);
  EXPECT_EQ(plain.fallbacks.first(), u"PingFang SC"_s);
  EXPECT_EQ(plain.fallbacks.last(), u"sans-serif"_s);

  const TextStyle mono = q7Text(14, {.mono = true});
  EXPECT_EQ(mono.family, u"JetBrainsMono"_s);
  EXPECT_EQ(mono.fallbacks, (QStringList{u"Consolas"_s, u"monospace"_s}));

  EXPECT_DOUBLE_EQ(*q7Text(20, {.tracking = -0.02}).letterSpacing, -0.4);
  EXPECT_EQ(q7Text(13, {.weight = 600}).weight, 650);

  setGlobalWeightBias(weightBiasFor(Q7Colors::dark()));
  EXPECT_EQ(q7Text(13, {.weight = 600}).weight, 600);
  const TextStyle bolder = q7W(q7Text(13, {.weight = 300}), 700);
  EXPECT_EQ(bolder.weight, 700);
  EXPECT_EQ(bolder.size, 13);
}

TEST_F(TextStyleTest, TypeScaleTakesColoursFromThePalette) {
  const Q7Colors &dark = Q7Colors::dark();
  setGlobalWeightBias(0);
  const QList<TypeScaleEntry> scale = typeScale(dark);
  ASSERT_EQ(scale.size(), 11);
  EXPECT_STREQ(scale[0].role, "displaySmall");
  EXPECT_DOUBLE_EQ(*scale[0].style.letterSpacing, -0.572);
  EXPECT_EQ(scale[7].style.color, dark.textSecondary);
  EXPECT_EQ(scale[10].style.color, dark.textTertiary);
  EXPECT_EQ(scale[10].style.size, 11);
  EXPECT_EQ(scale[8].style.weight, 500);
}

}  // namespace
}  // namespace q7::view
