#pragma once
// What the conversation lists (the sidebar, the conversations dialog) and
// the model picker show: search, day groups and the texts of their empty
// and failed states.

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/models/conversation.h"

namespace q7::view {

enum class DayGroup { today, yesterday, earlier };

// By calendar date against `today` (local): a day with 23 or 25 hours is
// still one day, and an update time in the future counts as today.
DayGroup dayGroupOf(qint64 updatedAtMillis, const QDate &today);
QString dayGroupLabel(DayGroup group);

// The search key of a typed query: trimmed and lower-cased.
QString searchKey(const QString &query);

// The conversations whose lower-cased title contains the key, in the given
// order; a blank key keeps them all.
QList<Conversation> filterConversations(const QList<Conversation> &conversations, const QString &query);

struct ConversationRow {
  enum class Kind { header, conversation };
  Kind kind = Kind::conversation;
  QString label;  // the header's day label
  Conversation conversation;
  friend bool operator==(const ConversationRow &, const ConversationRow &) = default;
};

// The sidebar's rows: the filtered conversations under "今天", "昨天" and
// "更早" headers in that order, groups without conversations left out, the
// given order kept within each group.
QList<ConversationRow> conversationRows(const QList<Conversation> &conversations, const QString &query,
                                        const QDate &today);

// The sidebar's line when no row is left.
QString emptyConversationsText(const QString &query);
// The title a sidebar row shows; the search still looks at the stored one.
QString sidebarTitle(const QString &title);
// The title a row of the conversations dialog shows.
QString dialogTitle(const QString &title);

// The model picker: the ids containing the trimmed, lower-cased filter, in
// order; all of them for a blank filter.
QStringList filterModelIds(const QStringList &ids, const QString &filter);
QString modelPickerTitle(qsizetype count);
// The transient message after a failed model fetch.
QString modelFetchFailureText(const QString &error);
QString modelChipAccessibleName(const QString &model);

}  // namespace q7::view
