#include "core/view/drawn_rows.h"

#include <gtest/gtest.h>

namespace q7::view {
namespace {

// A window showing 1000..1900 of a long column, rows revealed 450 away.
TEST(DrawnRows, OnlyRowsNearTheWindowAreDrawn) {
  const Band shown{1000, 1900};
  constexpr double kReveal = 450;
  struct Case {
    const char *name;
    bool drawnNow;
    double top;
    double bottom;
    bool want;
  } cases[] = {
      {"on screen", true, 1200, 1300, true},
      {"on screen after being hidden", false, 1200, 1300, true},
      {"taller than the window", false, 0, 5000, true},
      {"coming within reveal below", false, 2300, 2400, true},
      {"coming within reveal above", false, 400, 560, true},
      {"hidden and still beyond reveal", false, 2400, 2500, false},
      {"drawn and within twice reveal", true, 2700, 2790, true},
      {"drawn and beyond twice reveal below", true, 2850, 2950, false},
      {"drawn and beyond twice reveal above", true, -200, 50, false},
  };
  for (const Case &c : cases) EXPECT_EQ(rowDrawn(c.drawnNow, c.top, c.bottom, shown, kReveal), c.want) << c.name;
}

TEST(DrawnRows, EveryRowIsDrawnWhileTheWindowIsUnknown) {
  for (const Band band : {Band{0, 0}, Band{500, 400}}) {
    EXPECT_TRUE(rowDrawn(false, 90'000, 90'100, band, 10));
    EXPECT_TRUE(rowDrawn(true, -90'000, -89'000, band, 10));
  }
}

// Rows never made take the mean of the made ones; tops follow every
// measure, insertion and removal.
TEST(RowPlaces, TopsFollowMeasuredAndEstimatedHeights) {
  RowPlaces places;
  places.insert(0, 4);
  EXPECT_DOUBLE_EQ(places.total(), 4 * RowPlaces::kFirstEstimate);
  places.measure(0, 100);
  places.measure(1, 50);
  EXPECT_DOUBLE_EQ(places.height(2), 75) << "the mean of the made rows";
  EXPECT_DOUBLE_EQ(places.top(2), 150);
  EXPECT_DOUBLE_EQ(places.total(), 300);
  places.measure(0, 10);  // laid out again, narrower
  EXPECT_DOUBLE_EQ(places.top(1), 10);
  EXPECT_DOUBLE_EQ(places.top(3), 10 + 50 + 30);
  places.insert(4, 2);  // a streamed answer grows at its end
  places.measure(5, 200);
  EXPECT_DOUBLE_EQ(places.top(5), 10 + 50 + 3 * places.height(2));
  places.remove(0, 1);
  EXPECT_FALSE(places.measured(3));
  EXPECT_TRUE(places.measured(4));
  EXPECT_DOUBLE_EQ(places.top(0), 0);
  EXPECT_DOUBLE_EQ(places.top(1), 50);
  EXPECT_DOUBLE_EQ(places.total(), 50 + 3 * 125 + 200);
  places.clear();
  EXPECT_EQ(places.size(), 0);
  EXPECT_DOUBLE_EQ(places.total(), 0);
}

// A column that knows its unmade rows' height keeps it whatever the made
// ones measure, through a clear too, until it goes back to the mean.
TEST(RowPlaces, AGivenEstimateStandsForRowsNeverMade) {
  RowPlaces places;
  places.estimateWith(28);
  places.insert(0, 100);
  EXPECT_DOUBLE_EQ(places.total(), 100 * 28);
  places.measure(0, 400);  // unfolded
  EXPECT_DOUBLE_EQ(places.height(50), 28);
  EXPECT_DOUBLE_EQ(places.total(), 400 + 99 * 28);
  places.clear();
  places.insert(0, 2);
  EXPECT_DOUBLE_EQ(places.total(), 2 * 28);
  places.measure(0, 400);
  places.estimateWith(0);
  EXPECT_DOUBLE_EQ(places.total(), 800) << "the mean again";
}

TEST(RowPlaces, RowsOverlappingASpan) {
  RowPlaces places;
  places.insert(0, 5);
  for (qsizetype row = 0; row < 5; ++row) places.measure(row, row == 2 ? 0 : 100);
  // Tops: 0, 100, 200, 200, 300; the end at 400.
  struct Case {
    double from, to;
    qsizetype first, last;
  } cases[] = {
      {0, 50, 0, 1}, {50, 150, 0, 2}, {100, 200, 1, 2}, {150, 250, 1, 4},
      {399, 1000, 4, 5}, {400, 1000, 5, 5}, {-100, 0, 0, 0}, {-100, 1000, 0, 5},
  };
  for (const Case &c : cases)
    EXPECT_EQ(places.overlapping(c.from, c.to), std::make_pair(c.first, c.last)) << c.from << ".." << c.to;
}

}  // namespace
}  // namespace q7::view
