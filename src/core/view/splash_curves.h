#pragma once
// The start-up splash as numbers: where its four animations (intro, exit,
// breath, reveal, each a value from 0 to 1) put the backdrop, the logo, its
// blinking lids and the application page in a window of a given width and
// height.

#include <QPointF>
#include <QSizeF>

namespace q7::view::splash {

inline constexpr int introMs = 600;
inline constexpr int exitMs = 420;
inline constexpr int revealMs = 300;
inline constexpr int breathMs = 1600;
// Share of the exit after which the application is built, so it can fade in
// under the logo's last stretch of flight.
inline constexpr double buildAt = 0.28;

inline constexpr double markSide = 96;
// The logo's end size matches the mark the shell shows in its corner: 26 px.
inline constexpr double exitShrink = 0.7291667;
inline constexpr double pupilDiameter = 0.144 * markSide;
inline constexpr double pupilY = 0.3 * markSide;
inline constexpr double leftPupilX = 0.32 * markSide;
inline constexpr double rightPupilX = 0.68 * markSide;
// From this window width on the logo flies to the sidebar's corner, below
// it to the bottom bar layout's.
inline constexpr double wideLayout = 900;

double easeOutCubic(double x);
double easeInOutCubic(double x);
// The standard ease-in-out curve (cubic Bézier 0.42, 0, 0.58, 1).
double easeInOut(double x);

double introCurve(double intro);   // over the first half of the intro
double exitCurve(double exit);
double breathCurve(double breath);
double revealCurve(double reveal);

// How far the lids cover the pupils (0 open, 1 shut) at intro value t: they
// close from the top over 40 % of the blink window (0.5 < t < 0.75) and open
// over the remaining 60 %.
double lidFraction(double intro);

struct Frame {
  double backdropOpacity = 1;
  QPointF markCentre;
  double markOpacity = 0;
  double markOffsetY = 0;   // moved down by this many pixels
  double markScale = 1;     // around the mark's centre
  double lid = 0;
  double pageOpacity = 0;
  double pageOffsetY = 0;
};

Frame frameAt(double intro, double exit, double breath, double reveal, QSizeF window);

}  // namespace q7::view::splash
