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

}  // namespace
}  // namespace q7::view
