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

  int rowCount(const QModelIndex &parent = {}) const override {
    return parent.isValid() ? 0 : int(dropped_ + rows_.size());
  }

 protected:
  // The rows kept, from `dropped()` on.
  const QList<Row> &rows() const { return rows_; }
  // Rows before it were let go (`dropBefore`): the model gives them again
  // its own way.
  qsizetype dropped() const { return dropped_; }

  void replaceRows(const QList<Row> &next) { replaceTail(0, next); }

  // The rows from `from` on become `tail`; those before it are known to
  // be unchanged and are not compared. A tail that starts among the rows
  // let go replaces every row: they cannot be compared.
  void replaceTail(qsizetype from, const QList<Row> &tail) {
    if (from < dropped_) {
      beginResetModel();
      dropped_ = 0;
      rows_ = tail;
      endResetModel();
      return;
    }
    from = std::clamp<qsizetype>(from - dropped_, 0, rows_.size());
    const markdown::BlockDiff diff = markdown::diffRows(
        std::span<const Row>(rows_.data() + from, size_t(rows_.size() - from)),
        std::span<const Row>(tail.data(), size_t(tail.size())));
    const qsizetype size = from + tail.size();
    if (diff.removed > 0) {
      beginRemoveRows({}, int(dropped_ + size), int(dropped_ + rows_.size() - 1));
      rows_.resize(size);
      endRemoveRows();
    }
    const qsizetype changedTo = from + std::min({diff.changedTo, rows_.size() - from, tail.size()});
    for (qsizetype i = from + diff.changedFrom; i < changedTo; ++i) rows_[i] = tail[i - from];
    if (from + diff.changedFrom < changedTo)
      Q_EMIT dataChanged(index(int(dropped_ + from + diff.changedFrom)), index(int(dropped_ + changedTo - 1)));
    if (diff.inserted > 0) {
      beginInsertRows({}, int(dropped_ + rows_.size()), int(dropped_ + size - 1));
      for (qsizetype i = rows_.size(); i < size; ++i) rows_.append(tail[i - from]);
      endInsertRows();
    }
  }

  // Lets go of the rows before `row`, which can no longer change: nothing
  // is signalled, the rows stay as they were.
  void dropBefore(qsizetype row) {
    const qsizetype count = std::min<qsizetype>(row, rowCount()) - dropped_;
    if (count <= 0) return;
    rows_.remove(0, count);
    dropped_ += count;
    // A whole text read at once leaves a list that held every row.
    if (rows_.capacity() > 2 * rows_.size() + 64) rows_.squeeze();
  }

 private:
  qsizetype dropped_ = 0;
  QList<Row> rows_;
};

}  // namespace q7::ui
