/*
 * Turns stored conversations and model ids into the rows and texts a list shows, as plain
 * functions without state. conversationRows does the main work: it filters by title, puts each hit
 * into one of three day groups against the caller's date, then flattens the groups into headers
 * and rows. The filters and the empty-state text share searchKey, so a query of spaces counts as
 * no query in each of them.
 */
#include "core/view/conversation_list.h"

#include "core/util/time_format.h"

namespace q7::view {

using namespace Qt::StringLiterals;

DayGroup dayGroupOf(qint64 updatedAtMillis, const QDate &today) {
  const QDateTime then = localFromMillis(updatedAtMillis);
  // A time with no valid date joins the oldest group, before any day count is taken from it.
  if (!then.isValid()) return DayGroup::earlier;
  const qint64 days = calendarDaysBetween(then.date(), today);
  if (days < 1) return DayGroup::today;
  if (days == 1) return DayGroup::yesterday;
  return DayGroup::earlier;
}

QString dayGroupLabel(DayGroup group) {
  switch (group) {
    case DayGroup::today:
      return u"今天"_s;
    case DayGroup::yesterday:
      return u"昨天"_s;
    case DayGroup::earlier:
      break;
  }
  return u"更早"_s;
}

QString searchKey(const QString &query) { return query.trimmed().toLower(); }

QList<Conversation> filterConversations(const QList<Conversation> &conversations, const QString &query) {
  const QString key = searchKey(query);
  if (key.isEmpty()) return conversations;
  QList<Conversation> kept;
  for (const Conversation &c : conversations)
    if (c.title.toLower().contains(key)) kept.append(c);
  return kept;
}

QList<ConversationRow> conversationRows(const QList<Conversation> &conversations, const QString &query,
                                        const QDate &today) {
  // Indexed by the value of DayGroup, whose declared order is thus also the order on screen. A new
  // group needs this size and the loop bound below raised with it.
  QList<Conversation> groups[3];
  for (const Conversation &c : filterConversations(conversations, query))
    groups[static_cast<int>(dayGroupOf(c.updatedAt, today))].append(c);
  QList<ConversationRow> rows;
  for (int g = 0; g < 3; ++g) {
    if (groups[g].isEmpty()) continue;
    rows.append({ConversationRow::Kind::header, dayGroupLabel(static_cast<DayGroup>(g)), {}});
    for (const Conversation &c : groups[g]) rows.append({ConversationRow::Kind::conversation, {}, c});
  }
  return rows;
}

QString emptyConversationsText(const QString &query) {
  return searchKey(query).isEmpty() ? u"还没有对话"_s : u"没有匹配的对话"_s;
}

QString sidebarTitle(const QString &title) {
  const QString trimmed = title.trimmed();
  return trimmed.isEmpty() ? u"没起名"_s : trimmed;
}

// A title that isn't blank keeps its outer spaces here, while sidebarTitle cuts them.
QString dialogTitle(const QString &title) { return title.trimmed().isEmpty() ? u"新对话"_s : title; }

QStringList filterModelIds(const QStringList &ids, const QString &filter) {
  const QString key = searchKey(filter);
  if (key.isEmpty()) return ids;
  QStringList kept;
  for (const QString &id : ids)
    if (id.toLower().contains(key)) kept.append(id);
  return kept;
}

QString modelPickerTitle(qsizetype count) { return u"选一个模型（共 %1 个）"_s.arg(count); }

QString modelFetchFailureText(const QString &error) {
  if (error.trimmed().isEmpty()) return u"没拉到模型清单，去设置里直接手填也行。"_s;
  return u"没拉到模型清单："_s + error + u" 去设置里手填也行。"_s;
}

QString modelChipAccessibleName(const QString &model) { return u"当前模型 "_s + model + u"，点一下切换"_s; }

}  // namespace q7::view
