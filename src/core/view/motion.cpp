/*
 * The arithmetic behind movement and menu placement: a spring advanced in small time steps, an
 * easing curve with staggered starts built on it, the rectangle of a popup menu, and a scalable
 * outline. Only `Spring` carries state from call to call; the rest depends on its arguments alone.
 */
#include "core/view/motion.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>

namespace q7::view {

// Velocity is updated before value, and the value moves by the new velocity; this order keeps a
// stiff spring steadier than the reverse. The last step takes what is left: 0.0012 s runs as
// 0.0005, 0.0005 and 0.0002.
void Spring::step(double seconds) {
  constexpr double dt = 1.0 / 2000;
  for (double left = seconds; left > 0; left -= dt) {
    const double h = std::min(dt, left);
    const double force = -stiffness * (value - target) - damping * velocity;
    velocity += force / mass * h;
    value += velocity * h;
  }
}

// Both tests are needed: a spring swinging through its target is close to it but still fast.
bool Spring::settled() const { return std::abs(value - target) < 1e-3 && std::abs(velocity) < 1e-3; }

double standardCurve(double x) {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.16, 1.0), QPointF(0.3, 1.0), QPointF(1, 1));
    return c;
  }();
  x = std::clamp(x, 0.0, 1.0);
  if (x <= 0 || x >= 1) return x;
  return curve.valueForProgress(x);
}

// Progress is rescaled to the part after `begin`: controller 0.6 with begin 0.2 enters the curve
// at 0.5. A `begin` of 1 would divide by zero, hence the plain jump.
double curveFrom(double controller, double begin) {
  if (begin >= 1) return controller >= 1 ? 1 : 0;
  return standardCurve((controller - begin) / (1 - begin));
}

// Row 3 starts at 0.24; from row 7 on all start at 0.5, so late rows keep half the run.
double menuRowEntrance(double controller, int row) {
  return curveFrom(controller, std::min(0.08 * std::max(row, 0), 0.5));
}

double selectionStretch(double target, double value) { return std::min(0.05, 0.035 * std::abs(target - value)); }

MenuPlacement placeMenu(const QRectF &anchor, const QSizeF &window, int rows) {
  return placeMenu(anchor, window, QSizeF(menuWidth, 12 + menuRowHeight * rows));
}

// Opens below, right edges aligned, unless that leaves under 8 at the window's bottom: in a height
// of 600, a menu of 120 under an anchor ending at 500 would reach 628, past 592, and goes above.
MenuPlacement placeMenu(const QRectF &anchor, const QSizeF &window, const QSizeF &menu) {
  const double width = menu.width();
  const double height = menu.height();
  MenuPlacement placement;
  double top = anchor.bottom() + 8;
  if (top + height > window.height() - 8) {
    placement.upward = true;
    top = anchor.top() - height - 8;
  }
  // A window narrower than the menu keeps it at the left margin.
  const double left = std::max(8.0, std::min(anchor.right() - width, window.width() - width - 8));
  placement.rect = QRectF(left, top, width, height);
  return placement;
}

QPainterPath markPath(double side) {
  const double s = side;
  QPainterPath body;
  body.addRoundedRect(QRectF(0.02 * s, 0.405 * s, 0.96 * s, 0.46 * s), 0.225 * s, 0.225 * s);
  QPainterPath eyes;
  QPainterPath pupils;
  for (double x : {0.32, 0.68}) {
    eyes.addEllipse(QPointF(x * s, 0.3 * s), 0.165 * s, 0.165 * s);
    pupils.addEllipse(QPointF(x * s, 0.3 * s), 0.072 * s, 0.072 * s);
  }
  // The eyes reach 0.465 down, past the body's top at 0.405, so the union is one outline; the
  // pupils become holes in it.
  return body.united(eyes).subtracted(pupils);
}

}  // namespace q7::view
