#include "core/util/numbers.h"

#include <cmath>
#include <limits>

namespace q7 {

namespace {
// Exactly -2^63 and 2^63 as doubles: the lower end is a qint64, the upper
// one is not.
constexpr double kLowest = -9223372036854775808.0;
constexpr double kBeyond = 9223372036854775808.0;
}  // namespace

std::optional<qint64> truncatedInt64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  if (whole < kLowest || whole >= kBeyond) return std::nullopt;
  return static_cast<qint64>(whole);
}

qint64 clampedInt64(double value) {
  if (std::isnan(value)) return 0;
  if (const std::optional<qint64> whole = truncatedInt64(value)) return *whole;
  return value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

}  // namespace q7
