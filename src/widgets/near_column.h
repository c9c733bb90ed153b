#pragma once
// A column of a model's rows that makes a row's item only while the row is
// near the window: a window's height above or below the visible band it is
// made, beyond twice that it is let go (`view::rowDrawn`), and only its
// height stays (`view::RowPlaces`; a row never made takes the mean of the
// made ones). A long answer then holds the text items the window shows,
// not one per block, and opening one makes only what shows. A row whose item
// holds the keyboard focus (a selection being copied) is kept wherever it
// is. When rows above the window change height (made for the first time,
// or their estimate moved), the nearest flickable ancestor is moved by as
// much, so what the user reads stays put.
//
// Rows the window shows are made in the frame that shows them. Rows only
// near it are made at once, but in a column that grew at its end after it
// was first placed, for at most 4 ms of a frame (all columns together),
// nearest first, the rest in the frames after: an answer followed at its end
// while it streams grows by a screen at a time, and the rows it scrolls past
// are never made.
//
// The made rows stand on an item of their own placed at the first of them,
// so their own places stay within a few screens of it: Qt's renderer draws
// items more than a million pixels from their batch's origin one by one,
// and a long answer's rows otherwise got there.
//
// Its implicit width is that of the widest row made so far. The delegate's
// properties named as the model's roles (and `index`) are
// given at creation and kept up to date by the model's signals.

#include <QAbstractItemModel>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QtQml/qqml.h>

#include <set>
#include <vector>

#include "core/view/drawn_rows.h"

namespace q7::ui {

class NearColumn : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  // A QAbstractItemModel; a variant for the QML tools, which do not see
  // through the template bases of the row models.
  Q_PROPERTY(QVariant model READ modelValue WRITE setModelValue NOTIFY modelChanged)
  Q_PROPERTY(QQmlComponent *delegate READ delegate WRITE setDelegate NOTIFY delegateChanged)
  // The height of a row never made, when the rows are alike until the user
  // changes one (`RowPlaces::estimateWith`); 0, the mean of the made ones.
  Q_PROPERTY(double rowHeight READ rowHeight WRITE setRowHeight NOTIFY rowHeightChanged)
  // Rows with an item now, for tests and benchmarks.
  Q_PROPERTY(int madeCount READ madeCount NOTIFY madeCountChanged)

 public:
  explicit NearColumn(QQuickItem *parent = nullptr);
  ~NearColumn() override;

  QAbstractItemModel *model() const { return model_; }
  void setModel(QAbstractItemModel *model);
  QVariant modelValue() const { return QVariant::fromValue(static_cast<QObject *>(model_.data())); }
  void setModelValue(const QVariant &model) { setModel(qobject_cast<QAbstractItemModel *>(model.value<QObject *>())); }
  QQmlComponent *delegate() const { return delegate_; }
  void setDelegate(QQmlComponent *delegate);
  int madeCount() const;
  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double height);

  // The row's item, or null while it is not made.
  Q_INVOKABLE QQuickItem *itemAt(int row) const;
  // Makes the rows near the window and lets go of the far ones now.
  Q_INVOKABLE void placeRows();

 Q_SIGNALS:
  void modelChanged();
  void delegateChanged();
  void madeCountChanged();
  void rowHeightChanged();

 protected:
  void updatePolish() override;
  void componentComplete() override;
  void geometryChange(const QRectF &next, const QRectF &old) override;
  void itemChange(ItemChange change, const ItemChangeData &data) override;

 private:
  void reset();
  void onInserted(const QModelIndex &parent, int first, int last);
  void onRemoved(const QModelIndex &parent, int first, int last);
  void shiftMade(int from, int by);
  void onChanged(const QModelIndex &from, const QModelIndex &to, const QList<int> &roles);
  QQuickItem *make(int row);
  // Makes the row's item and takes its height; false when it cannot be made.
  bool makeAt(int row);
  int nearestUnmade(const view::Band &shown, double reach) const;
  void release(int row);
  QVariant roleValue(const QMetaProperty &property, const QModelIndex &index, int role) const;
  void setRoles(QQuickItem *item, int row, const QList<int> &roles) const;
  bool holdsFocus(QQuickItem *item) const;
  view::Band band() const;
  void follow(QQuickWindow *window);

  QPointer<QAbstractItemModel> model_;
  QPointer<QQmlComponent> delegate_;
  QList<QMetaObject::Connection> modelConnections_;
  QMetaObject::Connection frame_;
  QHash<int, QByteArray> roles_;
  view::RowPlaces places_;
  std::vector<QQuickItem *> items_;  // one per row, null while not made
  // The made rows' parent, at the top of the first of them.
  QQuickItem *shelf_ = nullptr;
  std::set<int> madeRows_;
  // The widest row made so far: rows not made have no width yet.
  double widest_ = 0;
  double rowHeight_ = 0;
  bool placing_ = false;
  // Placed in a window once since it was made or reset.
  bool filled_ = false;
  // Rows came at its end after it was first placed.
  bool growing_ = false;
};

}  // namespace q7::ui
