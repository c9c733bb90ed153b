#pragma once
// Geometry the glass components ask of the engine.

#include <QObject>
#include <QRectF>
#include <QVariantMap>
#include <QtQml/qqml.h>

namespace q7::ui {

class GlassGeometry : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // {x, y, width, height, upward} of a menu of `rows` entries next to
  // `anchor` in a window of `width` × `height`.
  Q_INVOKABLE QVariantMap placeMenu(const QRectF &anchor, double width, double height, int rows) const;
  // The same for a menu of `menuWidth` × `menuHeight`.
  Q_INVOKABLE QVariantMap placeMenuOfSize(const QRectF &anchor, double width, double height, double menuWidth,
                                          double menuHeight) const;
  // The standard curve at a linear controller value, and a menu row's own
  // curve over its part of that controller.
  Q_INVOKABLE double standardCurve(double controller) const;
  Q_INVOKABLE double menuRowEntrance(double controller, int row) const;
};

}  // namespace q7::ui
