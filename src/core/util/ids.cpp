#include "core/util/ids.h"

#include <random>

#include "core/util/clock.h"

namespace q7 {

QString toBase36(quint64 value) { return QString::number(value, 36); }

QString newId(const QString &prefix) {
  // Not a secret: ids only need to differ within one microsecond.
  static std::mt19937_64 generator{std::random_device{}()};
  constexpr quint64 kSpan = 36ULL * 36 * 36 * 36 * 36 * 36;
  std::uniform_int_distribution<quint64> dist(0, kSpan - 1);
  const QString stamp = toBase36(static_cast<quint64>(Clock::instance().nowMicros())) +
                        toBase36(dist(generator)).rightJustified(6, u'0');
  return prefix.isEmpty() ? stamp : prefix + u'_' + stamp;
}

}  // namespace q7
