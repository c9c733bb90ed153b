/*
 * Translates between the loosely typed values QML holds and the records the view functions take,
 * then turns their answers back into maps and strings. A row is first flattened to a map by
 * property name, and its fields are then copied into a typed record. ChatPageLogic keeps no state,
 * so its answers depend on the arguments and, for background tasks, on the process clock.
 * ComposerState holds one draft, and a single signal serves its properties. A submit that returns
 * a map has to be followed by settle, because the draft waits for that answer.
 */
#include "widgets/chat_page_logic.h"

#include <QJSValue>
#include <QMetaProperty>

#include "core/view/chat_formats.h"
#include "core/agent/short_form.h"
#include "core/util/clock.h"
#include "core/view/message_view.h"
#include "core/view/side_views.h"
#include "providers/chat_values.h"

namespace q7::ui {

using namespace Qt::StringLiterals;

namespace {

// Both the attachments property and submit build their entries here, so QML finds the same keys,
// meta included, in either place.
QVariantMap attachmentMap(const Attachment &attachment) {
  QVariantMap map = attachmentValue(attachment);
  map.insert(u"meta"_s, view::attachmentMeta(attachment.sizeBytes, attachment.truncated));
  return map;
}

// Rows reach QML as maps, objects or gadget values (the chat state's
// records); all read by property name.
QVariantMap mapOf(const QVariant &value) {
  // A plain map has no meta-object, so without this branch it would fall through and come out
  // empty.
  if (value.metaType().id() == QMetaType::QVariantMap) return value.toMap();
  if (const QObject *object = value.value<QObject *>()) {
    QVariantMap map;
    const QMetaObject *meta = object->metaObject();
    // Counting from 0 takes in inherited properties, so objectName lands in the map too.
    for (int i = 0; i < meta->propertyCount(); ++i)
      map.insert(QString::fromLatin1(meta->property(i).name()), meta->property(i).read(object));
    return map;
  }
  QVariantMap map;
  // A value without a meta-object, such as a number or an invalid variant, gives an empty map
  // rather than an error.
  if (const QMetaObject *meta = value.metaType().metaObject()) {
    for (int i = 0; i < meta->propertyCount(); ++i)
      map.insert(QString::fromLatin1(meta->property(i).name()), meta->property(i).readOnGadget(value.constData()));
  }
  return map;
}

// A missing key reads as an empty string, 0 or false, so a row without startedAt gets the epoch as
// its start.
BackgroundTask taskOf(const QVariantMap &map) {
  BackgroundTask task;
  task.id = map.value(u"id"_s).toString();
  task.command = map.value(u"command"_s).toString();
  task.startedAt = QDateTime::fromMSecsSinceEpoch(map.value(u"startedAt"_s).toLongLong());
  task.running = map.value(u"running"_s).toBool();
  // Exit code 0 is a real result, so an absent or null code must leave the field unset instead of
  // turning into 0.
  const QVariant code = map.value(u"exitCode"_s);
  if (code.isValid() && !code.isNull()) task.exitCode = code.toInt();
  task.elapsed = std::chrono::milliseconds(map.value(u"elapsedMs"_s).toLongLong());
  task.timedOut = map.value(u"timedOut"_s).toBool();
  return task;
}

// The last case breaks to the shared return, so a value outside the enum still gets a name.
QString toneName(view::StatusTone tone) {
  switch (tone) {
    case view::StatusTone::accent: return u"accent"_s;
    case view::StatusTone::danger: return u"danger"_s;
    case view::StatusTone::tertiary: break;
  }
  return u"tertiary"_s;
}

QDateTime clockNow() { return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMillis()); }

}  // namespace

// A JavaScript object (a delegate's modelData) arrives wrapped.
QVariantMap rowMap(const QVariant &row) {
  // A wrapped JavaScript object unwraps to a variant map, which mapOf passes through; a wrapped
  // QObject unwraps to its pointer and is read by its properties.
  if (row.metaType() == QMetaType::fromType<QJSValue>()) return mapOf(row.value<QJSValue>().toVariant());
  return mapOf(row);
}
BackgroundTask backgroundTaskOf(const QVariant &row) { return taskOf(rowMap(row)); }

// Both spellings of the in-progress status are accepted. An unknown or missing status counts as
// pending, so the item still reaches the totals instead of being skipped.
QVariantMap ChatPageLogic::todoProgress(const QVariantList &items) {
  QList<TodoItem> list;
  for (const QVariant &entry : items) {
    const QVariantMap map = mapOf(entry);
    const QString status = map.value(u"status"_s).toString();
    list.append({map.value(u"content"_s).toString(),
                 status == u"completed"_s                                 ? TodoStatus::completed
                 : status == u"in_progress"_s || status == u"inProgress"_s ? TodoStatus::inProgress
                                                                           : TodoStatus::pending});
  }
  const view::TodoProgress progress = view::todoProgress(list);
  return {{u"done"_s, progress.done},
          {u"total"_s, progress.total},
          {u"line"_s, progress.line},
          {u"current"_s, progress.current}};
}

QVariantMap ChatPageLogic::backgroundSummary(const QVariantList &tasks) {
  QList<BackgroundTask> list;
  for (const QVariant &entry : tasks) list.append(taskOf(mapOf(entry)));
  // The clock is read once for the whole list, so the tasks are judged against the same moment.
  const view::BackgroundSummary summary = view::backgroundSummary(list, clockNow());
  return {{u"anyRunning"_s, summary.anyRunning}, {u"summary"_s, summary.summary}, {u"current"_s, summary.current}};
}

QVariantMap ChatPageLogic::taskStatus(const QVariant &task) {
  const view::TaskStatus status = view::taskStatus(taskOf(mapOf(task)), clockNow());
  return {{u"word"_s, status.word}, {u"tone"_s, toneName(status.tone)}};
}

QString ChatPageLogic::shortCommand(const QString &command, int limit) { return shortForm(command, limit); }

QString ChatPageLogic::unattendedStatus(int turns, qint64 tokens, int queued) {
  return view::unattendedStatus(turns, tokens, queued);
}

QString ChatPageLogic::chrome(double width) {
  switch (view::chatChromeFor(width)) {
    case view::ChatChrome::sidebarAndPane: return u"sidebarAndPane"_s;
    case view::ChatChrome::sidebar: return u"sidebar"_s;
    case view::ChatChrome::none: break;
  }
  return u"none"_s;
}

// The first row with the id wins. A matching row without a title passes an empty string, while an
// unknown id passes no title at all.
QString ChatPageLogic::title(const QVariantList &conversations, const QString &conversationId) {
  for (const QVariant &entry : conversations) {
    const QVariantMap map = mapOf(entry);
    if (map.value(u"id"_s).toString() == conversationId) return view::conversationTitle(map.value(u"title"_s).toString());
  }
  return view::conversationTitle(std::nullopt);
}

QString ChatPageLogic::keyAction(int key, int modifiers, bool autoRepeat, bool dialogOpen, bool pageAbove, bool pending,
                                 bool busy) {
  // Only Control is picked out of the modifiers, so Ctrl+Shift+N arrives here the same as Ctrl+N.
  // The four page flags are all bools filled by position, so swapping two would still compile.
  const view::PageKey action = view::pageKeyAction({key, (modifiers & Qt::ControlModifier) != 0, autoRepeat},
                                                   {dialogOpen, pageAbove, pending, busy});
  switch (action) {
    case view::PageKey::stop: return u"stop"_s;
    case view::PageKey::newConversation: return u"newConversation"_s;
    case view::PageKey::none: break;
  }
  return {};
}

// Arguments that don't parse as JSON are previewed as an empty object, and an empty path counts as
// no path.
QString ChatPageLogic::approvalPreview(const QString &arguments, const QString &path) {
  return view::approvalPreview(parseJson(arguments).value_or(Json::object()),
                               path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

bool ChatPageLogic::enterSends(int key, int modifiers, bool composing) {
  return view::enterSends(key, modifiers & Qt::ControlModifier, modifiers & Qt::ShiftModifier,
                          modifiers & Qt::AltModifier, modifiers & Qt::MetaModifier, composing);
}

void ComposerState::setText(const QString &text) {
  // Writing back the same text stays silent, which ends the round trip of a field bound both ways.
  if (text == draft_.text) return;
  draft_.text = text;
  Q_EMIT changed();
}

QVariant ComposerState::image() const {
  if (!draft_.image) return {};
  return imageValue(*draft_.image);
}

QVariantList ComposerState::attachments() const {
  QVariantList list;
  for (const Attachment &attachment : draft_.attachments) list.append(attachmentMap(attachment));
  return list;
}

void ComposerState::setPicking(const QString &kind) {
  if (kind == picking_) return;
  picking_ = kind;
  Q_EMIT changed();
}

void ComposerState::setImage(const QVariantMap &image) {
  std::optional<ImagePart> picture = imageFromValue(image);
  // A map that doesn't convert leaves the earlier picture in place and signals nothing.
  if (!picture) return;
  draft_.setImage(std::move(*picture));
  Q_EMIT changed();
}

void ComposerState::clearImage() {
  draft_.image.reset();
  Q_EMIT changed();
}

void ComposerState::addAttachment(const QVariantMap &attachment) {
  std::optional<Attachment> file = attachmentFromValue(attachment);
  if (!file) return;
  draft_.addAttachment(std::move(*file));
  Q_EMIT changed();
}

void ComposerState::removeAttachment(const QString &name) {
  draft_.removeAttachment(name);
  Q_EMIT changed();
}

// With nothing to hand over the result is an invalid variant and no signal goes out, so the caller
// must check it before reading text.
QVariant ComposerState::submit() {
  const std::optional<view::ComposerDraft::Outgoing> outgoing = draft_.submit();
  if (!outgoing) return {};
  QVariantList images;
  for (const ImagePart &image : outgoing->images) images.append(imageValue(image));
  QVariantList attachments;
  for (const Attachment &attachment : outgoing->attachments) attachments.append(attachmentMap(attachment));
  // Signalled before the map is returned, so direct listeners already see the submitted state when
  // the caller starts sending.
  Q_EMIT changed();
  return QVariantMap{{u"text"_s, outgoing->text}, {u"images"_s, images}, {u"attachments"_s, attachments}};
}

// Needed after a refusal too: false is what tells the draft its wait is over without it being
// taken.
void ComposerState::settle(bool taken) {
  draft_.settle(taken);
  Q_EMIT changed();
}

void ComposerState::refusedSent() {
  draft_.refusedSent();
  Q_EMIT changed();
}

}  // namespace q7::ui
