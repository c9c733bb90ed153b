#pragma once
// Keeps the rows of a long column that are far outside the window out of
// the renderer's way: each frame, rows away from the visible band get
// opacity 0 (the renderer skips the whole subtree, the column still places
// them), rows coming near it get 1 again. It owns the rows' opacity.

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
};

}  // namespace q7::ui
