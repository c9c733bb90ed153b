#include "core/util/time_format.h"

#include <optional>

namespace q7 {

QDateTime localFromMillis(qint64 millisSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch, Qt::LocalTime);
}

QDateTime localWallTime(const QDate &date, const QTime &time) {
  constexpr qint64 kDay = 86'400'000;
  // The reading taken as universal time; the zone's offsets around it are
  // the only ones it can carry, and Qt alone picks the later of two
  // showings and gives an invalid time inside a gap.
  const qint64 wall = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
  const int before = localFromMillis(wall - kDay).offsetFromUtc();
  std::optional<qint64> first;
  for (const qint64 probe : {wall - kDay, wall, wall + kDay}) {
    const qint64 instant = wall - qint64(localFromMillis(probe).offsetFromUtc()) * 1000;
    const QDateTime local = localFromMillis(instant);
    if (local.date() == date && local.time() == time && (!first || instant < *first)) first = instant;
  }
  return localFromMillis(first.value_or(wall - qint64(before) * 1000));
}

QString isoLocal(qint64 microsSinceEpoch) {
  qint64 millis = microsSinceEpoch / 1000;
  qint64 micros = microsSinceEpoch % 1000;
  if (micros < 0) {
    micros += 1000;
    millis -= 1;
  }
  const QDateTime local = localFromMillis(millis);
  QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  return text;
}

QString secondStamp(const QDateTime &time) {
  const auto two = [](int value) { return QString::number(value).rightJustified(2, u'0'); };
  const QDate d = time.date();
  const QTime t = time.time();
  return QString::number(d.year()) + u'-' + two(d.month()) + u'-' + two(d.day()) + u' ' + two(t.hour()) + u':' +
         two(t.minute()) + u':' + two(t.second());
}

}  // namespace q7
