#pragma once
// The chat state's lists as Qt value types for QML: the conversations of
// the sidebar, the background commands of the strip and the checklist; and
// the pictures and attachments of a message as QML hands them over.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "core/code/background_task.h"
#include "core/models/attachment.h"
#include "core/models/conversation.h"
#include "core/models/image_part.h"
#include "core/todo/todo_list.h"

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

  friend bool operator==(const BackgroundTaskValue &, const BackgroundTaskValue &) = default;

 private:
  BackgroundTask task_;
};

// One step of the session's checklist; status in the checklist tool's
// spelling ("pending", "in_progress", "completed").
class TodoItemValue {
  Q_GADGET
  Q_PROPERTY(QString content READ content CONSTANT)
  Q_PROPERTY(QString status READ status CONSTANT)

 public:
  TodoItemValue() = default;
  explicit TodoItemValue(TodoItem item) : item_(std::move(item)) {}

  QString content() const { return item_.content; }
  QString status() const { return todoStatusWireName(item_.status); }

  friend bool operator==(const TodoItemValue &, const TodoItemValue &) = default;

 private:
  TodoItem item_;
};

// Pictures cross as {base64Data, mimeType} and attachments as {name, text,
// sizeBytes, truncated}: the names they are stored under. Reading gives
// nothing for a value that carries no picture data, or no named attachment
// with its text; a picture without a type is a PNG, as a stored one is.
QVariantMap imageValue(const ImagePart &image);
std::optional<ImagePart> imageFromValue(const QVariant &value);
QVariantMap attachmentValue(const Attachment &attachment);
std::optional<Attachment> attachmentFromValue(const QVariant &value);

}  // namespace q7

Q_DECLARE_METATYPE(q7::TodoItemValue)
Q_DECLARE_METATYPE(q7::ConversationValue)
Q_DECLARE_METATYPE(q7::BackgroundTaskValue)
