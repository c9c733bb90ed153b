/*
 * Fixes the rules for turning seconds into whole microseconds and JSON numbers into whole numbers
 * within bounds. Seconds out of range give no value, while numbers out of range take the nearest
 * bound; NaN and JSON values that are not numbers give none.
 */
#include "core/video/jianying/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace q7 {
namespace {

TEST(VideoNumbers, SecondsRoundToMicroseconds) {
  struct Case {
    double seconds;
    std::optional<qint64> micros;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The accepted 9007199254.5 and the refused 9007199254.75 lie on either side of 2 to the 53rd
  // microseconds, 9007199254740992, beyond which a double cannot hold every whole number.
  const Case cases[] = {
      {2.1, 2100000},
      {4.1, 4100000},  // 4099999.9999999995 before rounding
      {8.2, 8200000},
      {16.4, 16400000},
      {-4.1, -4100000},
      {0.0000005, 1},  // halves away from zero
      {-0.0000005, -1},
      {0.0000004, 0},
      {9007199254.5, 9007199254500000},
      {9007199254.75, std::nullopt},
      {-9007199254.75, std::nullopt},
      {1e300, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(microsFromSeconds(c.seconds), c.micros) << c.seconds;
}

TEST(VideoNumbers, WholeNumbersTruncateAndSaturate) {
  struct Case {
    Json value;
    std::optional<qint64> whole;
  };
  const qint64 lo = -1000, hi = 1000;
  const Case cases[] = {
      {Json(720), 720},
      {Json(720.9), 720},
      {Json(-720.9), -720},
      {Json(1e300), hi},
      {Json(-1e300), lo},
      {Json::parse("18446744073709551615"), hi},
      {Json::parse("-9223372036854775808"), lo},
      {Json(5000), hi},
      {Json("720"), std::nullopt},
      {Json(true), std::nullopt},
      {Json(), std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(jsonWholeNumber(c.value, lo, hi), c.whole) << c.value.dump();

  const qint64 min64 = std::numeric_limits<qint64>::min(), max64 = std::numeric_limits<qint64>::max();
  // Converting to qint64 before comparing would go wrong here: the largest unsigned value would
  // wrap to -1, and a double beyond the range has no defined conversion.
  EXPECT_EQ(jsonWholeNumber(Json::parse("18446744073709551615"), min64, max64), max64);
  EXPECT_EQ(jsonWholeNumber(Json(9.3e18), min64, max64), max64);
  EXPECT_EQ(jsonWholeNumber(Json(-9.3e18), min64, max64), min64);
  EXPECT_EQ(jsonWholeNumber(Json(7), -5, -1), -1);
  EXPECT_EQ(jsonWholeNumber(Json::parse("7"), 10, 20), 10);
  EXPECT_EQ(jsonWholeInt(Json(1e300)), std::numeric_limits<int>::max());
  EXPECT_EQ(jsonWholeInt(Json::parse("18446744073709551615")), std::numeric_limits<int>::max());
  // NaN compares false with both bounds, so clamping alone would not catch it.
  EXPECT_EQ(truncateInRange(std::nan(""), lo, hi), std::nullopt);
}

}  // namespace
}  // namespace q7
