/*
 * Gives new reminders their starting values and turns reminders into JSON rows and back. toJson()
 * and fromJson() have to agree on key names and on the texts for states, or stored rows lose those
 * values when read. Absent keys are tolerated on reading, while a row that is not an object is
 * refused.
 */
#include "core/reminder/reminder.h"

#include "core/util/errors.h"
#include "core/util/ids.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString reminderKindName(ReminderKind) { return u"once"_s; }

ReminderKind parseReminderKind(const QString &) { return ReminderKind::once; }

QString reminderStateName(ReminderState state) {
  switch (state) {
    case ReminderState::pending:
      return u"pending"_s;
    case ReminderState::fired:
      return u"fired"_s;
    case ReminderState::cancelled:
      return u"cancelled"_s;
  }
  return u"pending"_s;
}

ReminderState parseReminderState(const QString &name) {
  // Compares against reminderStateName() itself, so the two directions cannot drift apart; a new
  // state must also be added to this list, or it reads back as pending.
  for (auto state : {ReminderState::pending, ReminderState::fired, ReminderState::cancelled})
    if (reminderStateName(state) == name) return state;
  return ReminderState::pending;
}

Reminder Reminder::create(QDateTime fireAt, QString message, QDateTime createdAt, QString sourceText) {
  Reminder reminder;
  // Kind and state keep their defaults, once and pending, and firedAt and messageId stay unset
  // until the reminder fires.
  reminder.id = newId(u"rem"_s);
  reminder.fireAt = std::move(fireAt);
  reminder.message = std::move(message);
  reminder.createdAt = std::move(createdAt);
  reminder.sourceText = std::move(sourceText);
  return reminder;
}

namespace {

// An invalid time is stored as 0 and therefore comes back as a valid one, the epoch.
Json millisOf(const QDateTime &time) { return time.isValid() ? Json(time.toMSecsSinceEpoch()) : Json(0); }

QDateTime timeOf(const Json &map, const char *key) {
  auto it = map.find(key);
  // Only whole numbers count: a missing key, a null, a text or a fraction such as 1.5 all give 0.
  const qint64 millis = it != map.end() && it->is_number_integer() ? it->get<qint64>() : 0;
  return QDateTime::fromMSecsSinceEpoch(millis);
}

std::optional<QString> textOf(const Json &map, const char *key) {
  auto it = map.find(key);
  // Missing and null both mean no value, so callers choose between an empty text and an unset
  // field.
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ArgumentError(u"提醒的 %1 不是文字"_s.arg(QString::fromUtf8(key)));
  return fromStd(it->get<std::string>());
}

}  // namespace

Json Reminder::toJson() const {
  Json map = Json::object();
  map["id"] = toStd(id);
  map["fire_at"] = millisOf(fireAt);
  map["message"] = toStd(message);
  map["source_text"] = toStd(sourceText);
  map["kind"] = toStd(reminderKindName(kind));
  map["state"] = toStd(reminderStateName(state));
  map["created_at"] = millisOf(createdAt);
  // Unset optionals are written as null, so the key is present in every row.
  map["fired_at"] = firedAt ? millisOf(*firedAt) : Json(nullptr);
  map["message_id"] = messageId ? Json(toStd(*messageId)) : Json(nullptr);
  return map;
}

Reminder Reminder::fromJson(const Json &map) {
  if (!map.is_object()) throw ArgumentError(u"提醒不是一个对象"_s);
  Reminder reminder;
  reminder.id = textOf(map, "id").value_or(QString());
  reminder.message = textOf(map, "message").value_or(QString());
  reminder.sourceText = textOf(map, "source_text").value_or(QString());
  reminder.kind = parseReminderKind(stringMember(map, "kind").value_or(QString()));
  reminder.state = parseReminderState(stringMember(map, "state").value_or(QString()));
  reminder.fireAt = timeOf(map, "fire_at");
  reminder.createdAt = timeOf(map, "created_at");
  // Null or missing must leave firedAt unset, since timeOf() alone would turn either into the
  // epoch and make the reminder look fired in 1970.
  if (auto it = map.find("fired_at"); it != map.end() && !it->is_null()) reminder.firedAt = timeOf(map, "fired_at");
  reminder.messageId = textOf(map, "message_id");
  return reminder;
}

}  // namespace q7
