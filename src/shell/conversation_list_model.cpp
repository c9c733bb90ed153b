/*
 * Turns a list of conversations handed over from QML into rows for a list view, with or without
 * day headers. The setters for the list, the search text and the grouping store their input,
 * signal it and call rebuild(), which makes the complete next row list and passes it on with a key
 * per row. The active mark, the shortened titles and the time labels are not stored in the rows
 * but worked out in data(), so a change to them has to be announced by dataChanged.
 */
#include "shell/conversation_list_model.h"

#include <QDateTime>
#include <QFile>
#include <QMetaProperty>
#include <QVariantMap>

#include "core/util/clock.h"

namespace q7::ui {

using namespace Qt::StringLiterals;

namespace {

// A field that is missing or cannot be read as a number gives 0; numeric text such as "12" gives
// 12.
qint64 millisOf(const QVariant &value) {
  if (value.metaType().id() == QMetaType::QDateTime) return value.toDateTime().toMSecsSinceEpoch();
  bool ok = false;
  const qint64 millis = value.toLongLong(&ok);
  return ok ? millis : 0;
}

// The named fields of a gadget, an object or a map.
QVariantMap fieldsOf(const QVariant &value) {
  if (value.canConvert<QVariantMap>() && value.metaType().id() == QMetaType::QVariantMap) return value.toMap();
  QVariantMap fields;
  if (QObject *object = value.value<QObject *>()) {
    for (const char *name : {"id", "title", "createdAt", "updatedAt"}) fields.insert(QString::fromLatin1(name), object->property(name));
    return fields;
  }
  const QMetaObject *meta = value.metaType().metaObject();
  if (meta && (value.metaType().flags() & QMetaType::IsGadget)) {
    // Starts at the type's own properties, so those inherited from a base gadget are not read.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
      const QMetaProperty property = meta->property(i);
      fields.insert(QString::fromLatin1(property.name()), property.readOnGadget(value.constData()));
    }
  }
  return fields;
}

}  // namespace

Conversation conversationFromVariant(const QVariant &value) {
  const QVariantMap fields = fieldsOf(value);
  Conversation c;
  c.id = fields.value(QStringLiteral("id")).toString();
  c.title = fields.value(QStringLiteral("title")).toString();
  c.createdAt = millisOf(fields.value(QStringLiteral("createdAt")));
  c.updatedAt = millisOf(fields.value(QStringLiteral("updatedAt")));
  return c;
}

ConversationListModel::ConversationListModel(QObject *parent) : KeyedListModel(parent) {}

void ConversationListModel::setSource(const QVariant &source) {
  source_ = source;
  QList<Conversation> conversations;
  // A source that cannot be read as a list leaves no conversations, which clears the rows.
  if (source.canConvert<QVariantList>()) {
    for (const QVariant &entry : source.toList()) conversations.append(conversationFromVariant(entry));
  }
  // Goes out even when the rows stay as they are, since source_ was replaced; handlers run before
  // the rebuild and still read the old rows.
  Q_EMIT sourceChanged();
  // The chat state notifies one signal for everything, many times a second
  // while an answer streams: rows are rebuilt only when the list changed,
  // so hover and press states of the rows survive.
  if (conversations == conversations_) return;
  conversations_ = conversations;
  rebuild();
}

void ConversationListModel::setQuery(const QString &query) {
  if (query == query_) return;
  query_ = query;
  Q_EMIT queryChanged();
  rebuild();
}

void ConversationListModel::setActiveId(const QString &id) {
  if (id == activeId_) return;
  activeId_ = id;
  Q_EMIT activeIdChanged();
  // One row loses the mark and another gains it, so the whole range is named instead of searching
  // for the two.
  if (!rows_.isEmpty()) Q_EMIT dataChanged(index(0), index(count() - 1), {ActiveRole});
}

void ConversationListModel::setGrouped(bool grouped) {
  if (grouped == grouped_) return;
  grouped_ = grouped;
  Q_EMIT groupedChanged();
  // TitleRole depends on grouped_, which the row comparison in rebuild() does not see, hence the
  // extra signal after it.
  rebuild();
  // The titles are cut to the list's width.
  allRowsChanged();
}

void ConversationListModel::allRowsChanged() {
  if (!rows_.isEmpty()) Q_EMIT dataChanged(index(0), index(count() - 1));
}

// Headers are left out: two headers over five conversations give 5 here and 7 from count().
int ConversationListModel::conversationCount() const {
  int n = 0;
  for (const view::ConversationRow &row : rows_)
    if (row.kind == view::ConversationRow::Kind::conversation) ++n;
  return n;
}

QString ConversationListModel::emptyText() const { return view::emptyConversationsText(query_); }

void ConversationListModel::refresh() {
  rebuild();
  // The time labels are read against today.
  allRowsChanged();
}

void ConversationListModel::rebuild() {
  QList<view::ConversationRow> next;
  if (grouped_) {
    next = view::conversationRows(conversations_, query_, Clock::instance().nowLocal().date());
  } else {
    for (const Conversation &c : view::filterConversations(conversations_, query_))
      next.append({view::ConversationRow::Kind::conversation, {}, c});
  }
  // Equal rows end here without any signal, so callers whose change shows only in data() must
  // announce it themselves.
  if (next == rows_) return;
  // The key tells which row is the same one before and after. A conversation keeps its id through
  // a new title, and the prefix keeps a header's label apart from the ids.
  replaceRows(rows_, next, [](const view::ConversationRow &row) {
    return row.kind == view::ConversationRow::Kind::header ? u"header:"_s + row.label : row.conversation.id;
  });
  Q_EMIT rowsChanged();
}

int ConversationListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant ConversationListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const view::ConversationRow &row = rows_.at(index.row());
  const bool header = row.kind == view::ConversationRow::Kind::header;
  switch (role) {
    case KindRole:
      return header ? QStringLiteral("header") : QStringLiteral("conversation");
    case LabelRole:
      return row.label;
    case ConversationIdRole:
      return row.conversation.id;
    case TitleRole:
      if (header) return QString();
      return grouped_ ? view::sidebarTitle(row.conversation.title) : view::dialogTitle(row.conversation.title);
    case StoredTitleRole:
      return row.conversation.title;
    case TimeLabelRole:
      return header ? QString() : Conversation::timeLabel(row.conversation.updatedAt);
    case ActiveRole:
      // Without the header test, a header with an empty conversation id would count as active
      // while activeId_ is empty.
      return !header && row.conversation.id == activeId_;
    default:
      return {};
  }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const {
  return {{KindRole, "kind"},           {LabelRole, "label"},   {ConversationIdRole, "conversationId"},
          {TitleRole, "title"},         {StoredTitleRole, "storedTitle"}, {TimeLabelRole, "timeLabel"},
          {ActiveRole, "active"}};
}

// The file check needs the ":/" form and QML the "qrc:/" form, so "ChatPage" gives
// "qrc:/qt/qml/Q7/pages/ChatPage.qml". A name with a slash is refused, which keeps the look-up in
// the one folder.
QString ShellKit::pageUrl(const QString &name) const {
  const QString path = QStringLiteral(":/qt/qml/Q7/pages/") + name + QStringLiteral(".qml");
  if (name.isEmpty() || name.contains(u'/') || !QFile::exists(path)) return {};
  return QStringLiteral("qrc") + path;
}

}  // namespace q7::ui
