#pragma once

#include <QString>

namespace q7 {

struct Conversation {
  QString id;  // newId("conv"), or the legacy conversation's kLegacyId
  QString title;
  qint64 createdAt = 0;  // milliseconds since the epoch
  qint64 updatedAt = 0;

  // Holds the messages from before conversations existed.
  static inline const QString kLegacyId = QStringLiteral("c_legacy");

  // From the first user text: white space collapsed, "新对话" when nothing is
  // left, cut to 18 code points plus "…" when longer.
  static QString titleFrom(const QString &text);

  // The conversation list's label of a time, against the clock's today in
  // local time: "HH:mm" today, "昨天" the day before, else the date, with the
  // year only when it is not this year. Counts calendar dates, so the day
  // after a daylight-saving change is still yesterday.
  static QString timeLabel(qint64 millisSinceEpoch);

  friend bool operator==(const Conversation &, const Conversation &) = default;
};

}  // namespace q7
