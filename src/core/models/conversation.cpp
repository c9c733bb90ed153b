/*
 * Derives the two texts shown for a conversation, its title and its time label.
 */
#include "core/models/conversation.h"

#include "core/util/clock.h"
#include "core/util/text.h"
#include "core/util/time_format.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype kTitleCodePoints = 18;
}

QString Conversation::titleFrom(const QString &text) {
  const QString squished = squish(text);
  if (squished.isEmpty()) return u"新对话"_s;
  // Measured in code points, so an emoji outside the basic plane counts once and is not split. A
  // text of 18 is returned whole; one of 19 becomes 18 plus the ellipsis.
  if (codePointCount(squished) <= kTitleCodePoints) return squished;
  return clipAtCodePoint(squished, kTitleCodePoints) + u'…';
}

QString Conversation::timeLabel(qint64 millisSinceEpoch) {
  const QDateTime then = localFromMillis(millisSinceEpoch);
  // A corrupt stored time beyond the calendar's range shows no label rather
  // than a made-up date.
  if (!then.isValid()) return QString();
  const QDate today = Clock::instance().nowLocal().date();
  const QDate date = then.date();
  const qint64 days = calendarDaysBetween(date, today);
  // Day distance is tested before the year, so 31 December seen on 1 January is still 昨天.
  if (days == 0) return then.toString(u"HH:mm"_s);
  if (days == 1) return u"昨天"_s;
  if (date.year() == today.year()) return u"%1 月 %2 日"_s.arg(date.month()).arg(date.day());
  return u"%1 年 %2 月 %3 日"_s.arg(date.year()).arg(date.month()).arg(date.day());
}

}  // namespace q7
