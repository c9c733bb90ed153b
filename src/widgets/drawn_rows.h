#pragma once
// Keeps the rows of a long column that are far outside the window out of
// the renderer's way: each frame, rows away from the visible band get
// opacity 0 (the renderer skips the whole subtree, the column still places
// them), rows coming near it get 1 again. It owns the rows' opacity. A row
// with a `parked` property is also let go of further away (four windows):
// it is told `parkedHeight`, the height it took, then `parked`, and drops
// its items while it keeps its place; it is made again from two windows
// away. Memory then follows what the window shows, not the column's length.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqml.h>

class QQuickWindow;

namespace q7::ui {

class DrawnRows : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem *column READ column WRITE setColumn NOTIFY changed)

 public:
  using QObject::QObject;

  QQuickItem *column() const { return column_; }
  void setColumn(QQuickItem *column);

  // Decides for the window's current frame; also run before every frame.
  void update();

 Q_SIGNALS:
  void changed();

 private:
  void follow(QQuickWindow *window);

  QPointer<QQuickItem> column_;
  QMetaObject::Connection windowChanged_;
  QMetaObject::Connection frame_;
  // The rows the last frame looked at near its band, and how many there were.
  qsizetype lastFrom_ = 0;
  qsizetype lastTo_ = 0;
  qsizetype seen_ = 0;
};

}  // namespace q7::ui
