#pragma once
// A list model whose rows are replaced as a whole but signalled row by row:
// rows that stayed equal hear nothing (no reset, no dataChanged), so views
// keep their delegates while a streamed text grows. A caller that knows
// which rows cannot have changed hands over only the rows after them.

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

  void replaceRows(const QList<Row> &next) { replaceTail(0, next); }

  // The rows from `from` on become `tail`; those before it are known to
  // be unchanged and are not compared.
  void replaceTail(qsizetype from, const QList<Row> &tail) {
    from = std::clamp<qsizetype>(from, 0, rows_.size());
    const markdown::BlockDiff diff = markdown::diffRows(
        std::span<const Row>(rows_.data() + from, size_t(rows_.size() - from)),
        std::span<const Row>(tail.data(), size_t(tail.size())));
    const qsizetype size = from + tail.size();
    if (diff.removed > 0) {
      beginRemoveRows({}, int(size), int(rows_.size() - 1));
      rows_.resize(size);
      endRemoveRows();
    }
    const qsizetype changedTo = from + std::min({diff.changedTo, rows_.size() - from, tail.size()});
    for (qsizetype i = from + diff.changedFrom; i < changedTo; ++i) rows_[i] = tail[i - from];
    if (from + diff.changedFrom < changedTo)
      Q_EMIT dataChanged(index(int(from + diff.changedFrom)), index(int(changedTo - 1)));
    if (diff.inserted > 0) {
      beginInsertRows({}, int(rows_.size()), int(size - 1));
      for (qsizetype i = rows_.size(); i < size; ++i) rows_.append(tail[i - from]);
      endInsertRows();
    }
  }

 private:
  QList<Row> rows_;
};

}  // namespace q7::ui
