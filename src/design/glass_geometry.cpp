/*
 * Hands QML the view layer's menu placement and motion curves. The methods hold no state and
 * forward their arguments; a placement is flattened into a map so that QML can read its parts by
 * name.
 */
#include "design/glass_geometry.h"

#include "core/view/motion.h"

namespace q7::ui {

namespace {

// These keys are what QML reads: after a rename, old readers get undefined rather than an error.
QVariantMap placementMap(const view::MenuPlacement &placement) {
  return {{QStringLiteral("x"), placement.rect.x()},
          {QStringLiteral("y"), placement.rect.y()},
          {QStringLiteral("width"), placement.rect.width()},
          {QStringLiteral("height"), placement.rect.height()},
          {QStringLiteral("upward"), placement.upward}};
}

}  // namespace

QVariantMap GlassGeometry::placeMenu(const QRectF &anchor, double width, double height, int rows) const {
  return placementMap(view::placeMenu(anchor, {width, height}, rows));
}

QVariantMap GlassGeometry::placeMenuOfSize(const QRectF &anchor, double width, double height, double menuWidth,
                                           double menuHeight) const {
  // A size as the third argument selects placement by given dimensions instead of by row count.
  return placementMap(view::placeMenu(anchor, {width, height}, {menuWidth, menuHeight}));
}

double GlassGeometry::standardCurve(double controller) const { return view::standardCurve(controller); }

double GlassGeometry::menuRowEntrance(double controller, int row) const {
  return view::menuRowEntrance(controller, row);
}

}  // namespace q7::ui
