#pragma once
// Motion and geometry of the glass and liquid components, as numbers: the
// spring that liquid controls ride on, the selection pill's stretch, the
// glass menu's placement and the logo's outline.

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>

namespace q7::view {

// A damped spring (mass, stiffness, damping) pulling `value` to `target`.
struct Spring {
  double mass = 1;
  double stiffness = 300;
  double damping = 17.3205;
  double value = 0;
  double velocity = 0;
  double target = 0;

  // Advances by `seconds` in fixed small steps, so the motion does not
  // depend on the frame rate.
  void step(double seconds);
  bool settled() const;
};

// The standard motion curve, cubic Bézier (0.16, 1.0, 0.3, 1.0), at x in
// 0..1 (clamped).
double standardCurve(double x);
// The standard curve run over the part [begin, 1] of a controller's value:
// 0 until the controller reaches `begin`, then curved to 1 at its end.
double curveFrom(double controller, double begin);
// How far row `row` of a glass menu has come in at the entrance
// controller's value: each row starts 0.08 later, the last ones halfway.
double menuRowEntrance(double controller, int row);

// The pill of a selection bar stretches while it travels: at most 5 %.
double selectionStretch(double target, double value);

struct MenuPlacement {
  QRectF rect;
  bool upward = false;
};

// A menu of `rows` entries next to `anchor` (window coordinates) in a
// window of `window`: below the anchor, or above it when it would pass the
// bottom edge; right edge on the anchor's right, kept 8 from the sides.
MenuPlacement placeMenu(const QRectF &anchor, const QSizeF &window, int rows);
// The same for a menu of any size (a menu with a heading, two-line rows, or
// as wide as the field it drops from).
MenuPlacement placeMenu(const QRectF &anchor, const QSizeF &window, const QSizeF &menu);
inline constexpr double menuWidth = 168;
inline constexpr double menuRowHeight = 40;

// The logo in a square of side `side` from the top-left corner: the body
// and two eyes as one outline with the pupils cut out.
QPainterPath markPath(double side);

}  // namespace q7::view
