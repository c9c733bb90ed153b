#include "core/util/time_format.h"

namespace q7 {

QDateTime localFromMillis(qint64 millisSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(millisSinceEpoch, Qt::LocalTime);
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
