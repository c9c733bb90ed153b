#pragma once
// The chat state's lists as Qt value types for QML: the conversations of
// the sidebar and the background commands of the strip.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include "core/code/background_task.h"
#include "core/models/conversation.h"

namespace q7 {

class ConversationValue {
  Q_GADGET
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(qint64 createdAt READ createdAt CONSTANT)
  Q_PROPERTY(qint64 updatedAt READ updatedAt CONSTANT)
  // "HH:mm" today, "昨天", else the date; read against the clock's today.
  Q_PROPERTY(QString timeLabel READ timeLabel CONSTANT)

 public:
  ConversationValue() = default;
  explicit ConversationValue(Conversation conversation) : conversation_(std::move(conversation)) {}

  QString id() const { return conversation_.id; }
  QString title() const { return conversation_.title; }
  qint64 createdAt() const { return conversation_.createdAt; }
  qint64 updatedAt() const { return conversation_.updatedAt; }
  QString timeLabel() const { return Conversation::timeLabel(conversation_.updatedAt); }
  const Conversation &conversation() const { return conversation_; }

  friend bool operator==(const ConversationValue &, const ConversationValue &) = default;

 private:
  Conversation conversation_;
};

class BackgroundTaskValue {
  Q_GADGET
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString command READ command CONSTANT)
  // Milliseconds since the epoch.
  Q_PROPERTY(qint64 startedAt READ startedAt CONSTANT)
  Q_PROPERTY(bool running READ running CONSTANT)
  // null when the command ended without one, or still runs.
  Q_PROPERTY(QVariant exitCode READ exitCode CONSTANT)
  // Recorded at the read-out; a running task's time is counted from startedAt.
  Q_PROPERTY(qint64 elapsedMs READ elapsedMs CONSTANT)
  Q_PROPERTY(bool timedOut READ timedOut CONSTANT)
  Q_PROPERTY(QString output READ output CONSTANT)
  // "" when none.
  Q_PROPERTY(QString note READ note CONSTANT)

 public:
  BackgroundTaskValue() = default;
  explicit BackgroundTaskValue(BackgroundTask task) : task_(std::move(task)) {}

  QString id() const { return task_.id; }
  QString command() const { return task_.command; }
  qint64 startedAt() const { return task_.startedAt.toMSecsSinceEpoch(); }
  bool running() const { return task_.running; }
  QVariant exitCode() const { return task_.exitCode ? QVariant(*task_.exitCode) : QVariant(); }
  qint64 elapsedMs() const { return task_.elapsed.count(); }
  bool timedOut() const { return task_.timedOut; }
  QString output() const { return task_.output; }
  QString note() const { return task_.note.value_or(QString()); }
  const BackgroundTask &task() const { return task_; }

 private:
  BackgroundTask task_;
};

}  // namespace q7

Q_DECLARE_METATYPE(q7::ConversationValue)
Q_DECLARE_METATYPE(q7::BackgroundTaskValue)
