/*
 * Checks the conversions from double and from JSON to qint64, above all at the ends of the range.
 * One conversion reports a value that does not fit, the other moves it to the nearest end.
 */
#include "core/util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/util/json.h"

namespace q7 {
namespace {

// Not a double itself: converted, it rounds up to 2^63, so a test like d <= kMax would let 2^63
// through.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// The edges of the range are where a plain cast is undefined: 2^63 is the
// first double above it, and the doubles next to it are 1024 apart.
TEST(Numbers, DoubleToInt64AtTheEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double in;
    // The fraction is dropped toward zero; empty when the result does not fit, and for NaN.
    std::optional<qint64> truncated;
    // Has a value for each input: the nearer end when out of range, 0 for NaN.
    qint64 clamped;
  } cases[] = {
      {0.0, 0, 0},
      {-0.9, 0, 0},
      {2.9, 2, 2},
      {-2.9, -2, -2},
      {9223372036854774784.0, 9223372036854774784, 9223372036854774784},  // 2^63 - 1024
      {9223372036854775808.0, std::nullopt, kMax},                         // 2^63
      {-9223372036854775808.0, kMin, kMin},                                // -2^63 fits
      {-9223372036854777856.0, std::nullopt, kMin},                        // -2^63 - 2048
      {1e300, std::nullopt, kMax},
      {-1e300, std::nullopt, kMin},
      {inf, std::nullopt, kMax},
      {-inf, std::nullopt, kMin},
      {nan, std::nullopt, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(truncatedInt64(c.in), c.truncated) << c.in;
    EXPECT_EQ(clampedInt64(c.in), c.clamped) << c.in;
  }
}

// Numbers follow truncatedInt64, so 12.9 gives 12. A string is not converted, even when it spells
// a number.
TEST(Numbers, JsonNumbersAsInt64) {
  struct Case {
    const char *json;
    std::optional<qint64> out;
  } cases[] = {
      {"12", 12},
      {"-12", -12},
      {"12.9", 12},
      {"9223372036854775807", kMax},
      {"9223372036854775808", std::nullopt},  // read as unsigned
      {"18446744073709551615", std::nullopt},
      {"-9223372036854775808", kMin},
      {"9223372036854775808.0", std::nullopt},
      {"\"12\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto &c : cases) {
    const std::optional<Json> value = parseJson(QByteArrayView(c.json));
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(jsonInt64(*value), c.out) << c.json;
  }
}

}  // namespace
}  // namespace q7
