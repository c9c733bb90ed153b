#pragma once
// A list of the state objects' values (gadgets or maps) for QML, told row
// by row (`KeyedListModel`). Its one role, `value`, is the row's value, so
// a delegate reads it as `modelData` (QML names the only role of a model so
// too); `count` and `values` (the whole list, for the summaries that count
// over it) change only when a row did.

#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "providers/keyed_list_model.h"

namespace q7 {

class ValueListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("由程序创建，只能读")
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(QVariantList values READ values NOTIFY changed)

 public:
  struct Row {
    QString key;
    QVariant value;
    friend bool operator==(const Row &, const Row &) = default;
  };
  enum Role { ValueRole = Qt::UserRole + 1 };

  using KeyedListModel::KeyedListModel;

  // Emits `changed` once when any row came, went, moved or changed.
  void setRows(const QList<Row> &rows);

  int count() const { return int(rows_.size()); }
  QVariantList values() const;
  const QList<Row> &rows() const { return rows_; }

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : count(); }
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override { return {{ValueRole, "value"}}; }

 Q_SIGNALS:
  void changed();

 private:
  QList<Row> rows_;
};

}  // namespace q7
