#pragma once
// A reminder the user asked for: said once, at its time.

#include <QDateTime>
#include <QString>

#include <optional>

#include "core/util/json.h"

namespace q7 {

enum class ReminderKind { once };
QString reminderKindName(ReminderKind kind);
// Every text, none included, is once.
ReminderKind parseReminderKind(const QString &name);

// Only ever pending, then fired; cancelled rows come from elsewhere and are
// never read.
enum class ReminderState { pending, fired, cancelled };
QString reminderStateName(ReminderState state);
// Exact names; pending for anything else.
ReminderState parseReminderState(const QString &name);

struct Reminder {
  QString id;  // newId("rem")
  QDateTime fireAt;
  QString message;     // said when it fires
  QString sourceText;  // the user's wording
  ReminderKind kind = ReminderKind::once;
  ReminderState state = ReminderState::pending;
  QDateTime createdAt;
  std::optional<QDateTime> firedAt;
  std::optional<QString> messageId;  // the chat message that announced it

  static Reminder create(QDateTime fireAt, QString message, QDateTime createdAt, QString sourceText);

  // The stored row: times as epoch milliseconds.
  Json toJson() const;
  // Missing texts read as empty and unreadable times as the epoch; a text
  // field holding another type throws ArgumentError.
  static Reminder fromJson(const Json &map);

  friend bool operator==(const Reminder &, const Reminder &) = default;
};

}  // namespace q7
