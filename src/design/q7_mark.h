#pragma once
// The logo, drawn from its geometry in one colour at any size; in a
// non-square area from the top-left corner with the shorter side.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqml.h>

namespace q7::ui {

class Q7Mark : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double size READ size WRITE setSize NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  explicit Q7Mark(QQuickItem *parent = nullptr);

  double size() const { return size_; }
  void setSize(double size);
  QColor color() const { return color_; }
  void setColor(const QColor &color);

  void paint(QPainter *painter) override;

 Q_SIGNALS:
  void changed();

 private:
  double size_ = 48;
  QColor color_;
};

}  // namespace q7::ui
