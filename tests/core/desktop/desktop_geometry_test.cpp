/*
 * Pins down the pure calculations behind desktop reading: comparing recognised text, splitting a
 * screen into tiles, finding the areas no control covers, and converting rectangles between screen
 * and image. Most tests are tables of inputs with exact results, and the edges of each rule matter
 * more than the ordinary cases. No host or session is needed, since the functions work on plain
 * values.
 */
#include "core/desktop/desktop_geometry.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using namespace desktop_geometry;

TEST(DesktopGeometry, SimilarTextIgnoresCaseBlanksAndPunctuation) {
  // Two texts are similar when one contains the other or when the edit distance is at most a
  // quarter of the length. One edit in "abcd" is 1/4 and passes, two are 2/4 and fail. Beyond 120
  // units the distance is not used, so 121 units with a single difference are refused.
  const struct {
    QString a, b;
    bool similar;
  } cases[] = {
      {u"Save"_s, u"save："_s, true},
      {u"确 定"_s, u"确定"_s, true},
      {u"设置"_s, u"系统设置"_s, true},  // containment
      {u"系统设置"_s, u"设置"_s, true},
      {u"a"_s, u"ab"_s, false},  // containment needs two units; 1/2 is over a quarter
      {u"abcd"_s, u"abce"_s, true},  // one edit in four
      {u"abcd"_s, u"abef"_s, false},
      {u"【文件(F)】"_s, u"文件F"_s, true},
      {u"—·—"_s, u"—"_s, false},  // nothing left after normalising
      {u""_s, u""_s, false},
      {u"取消"_s, u"删除"_s, false},
      {QString(121, u'x'), QString(120, u'x') + u'y', false},  // too long for the distance, and not contained
      {QString(120, u'x'), QString(119, u'x') + u'y', true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(similarText(c.a, c.b), c.similar) << c.a.toStdString() << " / " << c.b.toStdString();
}

TEST(DesktopGeometry, LevenshteinCountsUtf16Units) {
  // Two replacements (k to s, e to i) and one added g make 3.
  EXPECT_EQ(levenshtein(u"kitten", u"sitting"), 3);
  EXPECT_EQ(levenshtein(u"", u"abc"), 3);
  EXPECT_EQ(levenshtein(u"abc", u""), 3);
  EXPECT_EQ(levenshtein(u"确定", u"确认"), 1);
  EXPECT_EQ(levenshtein(u"\U0001F600", u"\U0001F601"), 1);  // the high surrogates agree
}

TEST(DesktopGeometry, TilesAreAtMost2400PixelsASide) {
  EXPECT_EQ(tiles({10, 20, 2400, 2400}), (QList<ScreenRect>{{10, 20, 2400, 2400}}));
  EXPECT_EQ(tiles({0, 0, 3840, 2160}), (QList<ScreenRect>{{0, 0, 1920, 2160}, {1920, 0, 1920, 2160}}));
  // The width 4801 needs three tiles, since two of 2400 reach 4800. Each is 4801 / 3 rounded up,
  // 1601, and the last takes the remaining 1599. Tiles are listed row by row and start from the
  // rectangle's own corner, here -100.
  EXPECT_EQ(tiles({-100, 0, 4801, 2500}),
            (QList<ScreenRect>{{-100, 0, 1601, 1250},
                               {1501, 0, 1601, 1250},
                               {3102, 0, 1599, 1250},
                               {-100, 1250, 1601, 1250},
                               {1501, 1250, 1601, 1250},
                               {3102, 1250, 1599, 1250}}));
}

TEST(DesktopGeometry, OpenRunsAreConsecutiveOpenColumns) {
  // Both ends of a run are inclusive, so {3, 3} is a single column. A run that reaches the last
  // column must still be closed.
  EXPECT_EQ(openRuns({true, true, false, true}), (QList<ColumnRun>{{0, 1}, {3, 3}}));
  EXPECT_EQ(openRuns({false, false}), QList<ColumnRun>{});
  EXPECT_EQ(openRuns({false, true, true, true}), (QList<ColumnRun>{{1, 3}}));
}

TEST(DesktopGeometry, UncoveredRegionsCloseInOrder) {
  // Cells are 400 by 300 and are cut at the image's edge. Equal column runs in consecutive rows
  // grow one region downwards; a different run closes it. In the staircase the open columns are 0
  // to 3, then 1 to 3, then 2 to 3, which gives three regions.
  const struct {
    const char *name;
    qint64 width, height;
    QList<ScreenRect> covered;
    QList<ScreenRect> regions;
  } cases[] = {
      {"nothing covered", 1600, 900, {}, {{0, 0, 1600, 900}}},
      {"ragged edges", 1000, 500, {}, {{0, 0, 1000, 500}}},
      {"middle column", 1600, 900, {{400, 0, 400, 900}}, {{0, 0, 400, 900}, {800, 0, 800, 900}}},
      // A cell counts as covered only inside one single rectangle.
      {"two halves of a cell", 800, 300, {{0, 0, 200, 300}, {200, 0, 200, 300}}, {{0, 0, 800, 300}}},
      {"staircase",
       1600,
       900,
       {{0, 300, 400, 300}, {0, 600, 800, 300}},
       {{0, 0, 1600, 300}, {400, 300, 1200, 300}, {800, 600, 800, 300}}},
      {"a hole closes first",
       1200,
       900,
       {{400, 300, 400, 300}},
       {{0, 0, 1200, 300}, {0, 300, 400, 300}, {800, 300, 400, 300}, {0, 600, 1200, 300}}},
      {"everything covered", 1600, 900, {{0, 0, 1600, 900}}, {}},
      {"empty image", 0, 900, {}, {}},
  };
  for (const auto &c : cases) EXPECT_EQ(uncoveredRegions(c.width, c.height, c.covered), c.regions) << c.name;
}

TEST(DesktopGeometry, MappingsBetweenScreenAndImage) {
  const DesktopScreenshot shot{.rect = {-1920, 100, 3200, 1800}, .imageWidth = 1600, .imageHeight = 900};
  EXPECT_EQ(scaleOf(shot), 2.0);
  EXPECT_EQ(rectToImage({-1920, 100, 1, 1}, shot), (ScreenRect{0, 0, 1, 1}));
  EXPECT_EQ(rectToImage({-1915, 105, 5, 3}, shot), (ScreenRect{3, 3, 3, 2}));  // 2.5 and 1.5 round away from zero
  // Negative offsets round away from zero too: -5 / 2 is -2.5 and becomes -3. Sizes of zero or
  // less become 1.
  EXPECT_EQ(rectToImage({-1925, 95, 0, -4}, shot), (ScreenRect{-3, -3, 1, 1}));
  // Half of 2^40 is far above the cap of 2^20, so the width stops there.
  EXPECT_EQ(rectToImage({0, 0, 1ll << 40, 10}, shot).width, 1048576);
  // Without an image width there is nothing to divide by, and the scale falls back to 1.
  EXPECT_EQ(scaleOf({.rect = {0, 0, 0, 10}, .imageWidth = 0}), 1.0);

  EXPECT_EQ(rectToUserSpace({10, 20, 0, -1}, {5, 5, 100, 100}), (ScreenRect{5, 15, 1, 1}));
  EXPECT_EQ(clampToScreen({-10, -10, 30, 20}, {0, 0, 100, 100}), (ScreenRect{0, 0, 20, 10}));
  // The right edge is exclusive: x 100 on a screen 100 wide leaves no pixel.
  EXPECT_EQ(clampToScreen({100, 0, 30, 20}, {0, 0, 100, 100}), std::nullopt);
  EXPECT_EQ(clampToScreen({0, 0, 0, 20}, {0, 0, 100, 100}), std::nullopt);

  EXPECT_EQ(roundHalfAway(2.5), 3);
  EXPECT_EQ(roundHalfAway(-2.5), -3);
  EXPECT_EQ(roundHalfAway(std::nan("")), 0);
  EXPECT_EQ(roundHalfAway(1e300), std::numeric_limits<qint64>::max());
}

}  // namespace
}  // namespace q7
