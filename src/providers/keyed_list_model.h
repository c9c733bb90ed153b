#pragma once
// A list model told of its rows one by one: `replaceRows` brings the rows
// from what they were to what they are now through removals, moves,
// insertions and `dataChanged` of the rows whose value changed, never a
// reset. A view keeps its delegates, their hover and press states and its
// scroll position through every change of the list, and a row that stayed
// the same is not read again.
//
// Rows are matched by a key (an id, a path); a key that comes twice is
// matched in order, the extra rows inserted or removed. The walk asks for
// each new row where its old row is, so a change costs the rows of the list
// times the rows that moved: the lists this serves are the chat's side lists
// and the conversation list, a few hundred rows at most.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <algorithm>

namespace q7 {

class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  // Known to QML's tools as the base of the models, never made from QML.
  QML_ANONYMOUS

 public:
  using QAbstractListModel::QAbstractListModel;

 protected:
  // `keyOf(row)` gives a row's key as a QString; rows compare with ==.
  template <typename Row, typename KeyOf>
  void replaceRows(QList<Row> &rows, const QList<Row> &next, KeyOf keyOf) {
    // Old rows whose key is gone, last first so the indexes stay true.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
      const QString key = keyOf(rows.at(i));
      const bool kept =
          std::any_of(next.cbegin(), next.cend(), [&](const Row &row) { return keyOf(row) == key; });
      if (kept) continue;
      beginRemoveRows({}, int(i), int(i));
      rows.removeAt(i);
      endRemoveRows();
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
      const QString key = keyOf(next.at(i));
      qsizetype at = i;
      while (at < rows.size() && keyOf(rows.at(at)) != key) ++at;
      if (at == rows.size()) {
        beginInsertRows({}, int(i), int(i));
        rows.insert(i, next.at(i));
        endInsertRows();
        continue;
      }
      if (at != i) {
        beginMoveRows({}, int(at), int(at), {}, int(i));
        rows.move(at, i);
        endMoveRows();
      }
      if (!(rows.at(i) == next.at(i))) {
        rows[i] = next.at(i);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
      }
    }
    // Rows of a key that came more often before than now.
    if (rows.size() > next.size()) {
      beginRemoveRows({}, int(next.size()), int(rows.size() - 1));
      rows.resize(next.size());
      endRemoveRows();
    }
  }
};

}  // namespace q7
