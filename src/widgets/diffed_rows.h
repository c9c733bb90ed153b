#pragma once
// A list model whose rows are replaced as a whole but signalled row by row:
// rows that stayed equal hear nothing (no reset, no dataChanged), so views
// keep their delegates while a streamed text grows.

#include <QAbstractListModel>

#include "core/view/markdown_document.h"

namespace q7::ui {

template <class Row>
class DiffedRows : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }

 protected:
  const QList<Row> &rows() const { return rows_; }

  void replaceRows(const QList<Row> &next) {
    const markdown::BlockDiff diff = markdown::diffRows(rows_, next);
    if (diff.removed > 0) {
      beginRemoveRows({}, int(next.size()), int(rows_.size() - 1));
      rows_.resize(next.size());
      endRemoveRows();
    }
    const qsizetype changedTo = std::min({diff.changedTo, rows_.size(), next.size()});
    for (qsizetype i = diff.changedFrom; i < changedTo; ++i) rows_[i] = next[i];
    if (diff.changedFrom < changedTo) Q_EMIT dataChanged(index(int(diff.changedFrom)), index(int(changedTo - 1)));
    if (diff.inserted > 0) {
      beginInsertRows({}, int(rows_.size()), int(next.size() - 1));
      for (qsizetype i = rows_.size(); i < next.size(); ++i) rows_.append(next[i]);
      endInsertRows();
    }
  }

 private:
  QList<Row> rows_;
};

}  // namespace q7::ui
