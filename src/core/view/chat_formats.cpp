/*
 * Writes counts, durations and byte sizes as short text by choosing a unit from thresholds and
 * then rounding. Three of the formats share one rounding helper; prettySize rounds by its own
 * rule.
 */
#include "core/view/chat_formats.h"

#include <cmath>

namespace q7::view {

using namespace Qt::StringLiterals;

namespace {

// One decimal below ten, else the whole number with halves away from zero.
QString scaled(double value) {
  // The test comes before the rounding, so 9.96 prints as 10.0 but 10 as 10.
  if (value < 10) return QString::number(value, 'f', 1);
  return QString::number(static_cast<qint64>(std::round(value)));
}

}  // namespace

QString shortCount(qint64 n) {
  if (n < 1000) return QString::number(n);
  // No larger unit follows: 1000000 gives 1000k.
  return scaled(static_cast<double>(n) / 1000) + u"k"_s;
}

QString formatDuration(std::chrono::microseconds elapsed) {
  // The cast truncates: 99999 microseconds count as 99 and stay in ms.
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 100) return QString::number(ms) + u"ms"_s;
  return scaled(static_cast<double>(ms) / 1000) + u"s"_s;
}

QString prettyBytes(qint64 n) {
  if (n < 1024) return QString::number(n) + u" B"_s;
  if (n < 1048576) return scaled(static_cast<double>(n) / 1024) + u" KB"_s;
  return scaled(static_cast<double>(n) / 1048576) + u" MB"_s;
}

QString prettySize(qint64 n) {
  if (n < 1024) return QString::number(n) + u" B"_s;
  // Whole KB only: 1536 bytes are 1.5, written as 2 KB.
  if (n < 1024 * 1024) return QString::number(static_cast<qint64>(std::round(static_cast<double>(n) / 1024))) + u" KB"_s;
  return QString::number(static_cast<double>(n) / 1048576, 'f', 1) + u" MB"_s;
}

}  // namespace q7::view
