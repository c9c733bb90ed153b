/*
 * Maps the four splash animation values to easing curves and combines them into one frame of
 * positions, scales and opacities. Nothing is remembered between calls, so the same inputs give
 * the same frame.
 */
#include "core/view/splash_curves.h"

#include <QEasingCurve>

#include <algorithm>

namespace q7::view::splash {
namespace {

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

}  // namespace

double easeOutCubic(double x) {
  const double u = 1 - clamp01(x);
  return 1 - u * u * u;
}

double easeInOutCubic(double x) {
  x = clamp01(x);
  // Both halves meet at x = 0.5: 4 * 0.125 is 0.5, and below u is 1, giving 1 - 1/2.
  if (x < 0.5) return 4 * x * x * x;
  const double u = -2 * x + 2;
  return 1 - u * u * u / 2;
}

double easeInOut(double x) {
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
  }();
  x = clamp01(x);
  if (x <= 0 || x >= 1) return x;
  return curve.valueForProgress(x);
}

// Reaches 1 at intro 0.5, so the mark is fully in before the blink starts.
double introCurve(double intro) { return easeOutCubic(clamp01(intro / 0.5)); }
double exitCurve(double exit) { return easeInOutCubic(exit); }
double breathCurve(double breath) { return easeInOut(breath); }
double revealCurve(double reveal) { return easeOutCubic(reveal); }

double lidFraction(double t) {
  if (t <= 0.5 || t >= 0.75) return 0;
  const double p = (t - 0.5) / 0.25;
  // At t = 0.55 p is 0.2 and the lids are half shut; at t = 0.6 p is 0.4, where both branches meet
  // at fully shut.
  return p < 0.4 ? easeInOut(p / 0.4) : 1 - easeInOut((p - 0.4) / 0.6);
}

Frame frameAt(double intro, double exit, double breath, double reveal, QSizeF window) {
  const double in = introCurve(intro);
  const double out = exitCurve(exit);
  const double breathing = breathCurve(breath);
  const double revealed = revealCurve(reveal);

  Frame f;
  f.backdropOpacity = 1 - revealed;
  const QPointF centre(window.width() / 2, window.height() / 2);
  const QPointF corner = window.width() >= wideLayout ? QPointF(25, 25) : QPointF(29, 29);
  f.markCentre = centre + (corner - centre) * out;
  f.markOpacity = in;
  f.markOffsetY = (1 - in) * 6;
  // At the end of the exit the second factor leaves about 0.27, taking the 96 px mark to 26 px.
  f.markScale = (0.96 + 0.04 * in) * (1 - exitShrink * out) * (1 + 0.012 * breathing);
  f.lid = lidFraction(intro);
  f.pageOpacity = revealed;
  f.pageOffsetY = (1 - revealed) * 8;
  return f;
}

}  // namespace q7::view::splash
