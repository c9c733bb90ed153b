/*
 * Turns doubles and JSON numbers into bounded integers, checking the range before each cast.
 * Seconds outside the range give nothing, while whole numbers are held to the nearer bound. The
 * JSON functions pass reals to truncateInRange, so 2.9 reads as 2.
 */
#include "core/video/jianying/numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace q7 {

std::optional<qint64> microsFromSeconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  // 4.1 * 1e6 is 4099999.9999999995: only rounding gives the time meant.
  const double micros = seconds * 1e6;
  if (!(std::fabs(micros) <= double(kMaxMicros))) return std::nullopt;
  return qint64(std::llround(micros));
}

std::optional<qint64> truncateInRange(double value, qint64 low, qint64 high) {
  if (std::isnan(value)) return std::nullopt;
  const double whole = std::trunc(value);
  // Compared as doubles before any cast: a cast of a value beyond the
  // target's range is undefined.
  if (whole >= double(high)) return high;
  if (whole <= double(low)) return low;
  // Even when double(high) rounds up to 2^63, whatever reaches this cast lies below it and fits.
  return std::clamp(qint64(whole), low, high);
}

std::optional<qint64> jsonWholeNumber(const Json &value, qint64 low, qint64 high) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<quint64>();
    // A negative high must be caught first: cast to quint64, -1 would become the largest value and
    // let everything through.
    if (high < 0 || n > quint64(high)) return high;
    return std::clamp(qint64(n), low, high);
  }
  if (value.is_number_integer()) return std::clamp(value.get<qint64>(), low, high);
  if (value.is_number_float()) return truncateInRange(value.get<double>(), low, high);
  return std::nullopt;
}

std::optional<int> jsonWholeInt(const Json &value) {
  std::optional<qint64> n =
      jsonWholeNumber(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!n) return std::nullopt;
  return int(*n);
}

}  // namespace q7
