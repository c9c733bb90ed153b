/*
 * Swaps in a new list by key through replaceRows and then signals once, while an equal list
 * touches nothing; values() builds a fresh list on each call.
 */
#include "providers/value_list_model.h"

namespace q7 {

void ValueListModel::setRows(const QList<Row> &rows) {
  if (rows == rows_) return;
  replaceRows(rows_, rows, [](const Row &row) { return row.key; });
  Q_EMIT changed();
}

QVariantList ValueListModel::values() const {
  QVariantList list;
  list.reserve(rows_.size());
  for (const Row &row : rows_) list.append(row.value);
  return list;
}

QVariant ValueListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= count() || role != ValueRole) return {};
  return rows_.at(index.row()).value;
}

}  // namespace q7
