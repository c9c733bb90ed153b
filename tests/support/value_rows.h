#pragma once
// Rows for a `ValueListModel` from plain values, as a screen's test hands
// them to a component: keyed by their "id" where they have one, else by
// their place.

#include <QVariantList>
#include <QVariantMap>

#include "providers/value_list_model.h"

namespace q7::test {

inline QList<ValueListModel::Row> valueRows(const QVariantList &values) {
  QList<ValueListModel::Row> rows;
  for (qsizetype i = 0; i < values.size(); ++i) {
    const QString id = values.at(i).toMap().value(QStringLiteral("id")).toString();
    rows.append({id.isEmpty() ? QString::number(i) : id, values.at(i)});
  }
  return rows;
}

}  // namespace q7::test
