#pragma once
// Text styles of the interface. Every text goes through q7Text, so the
// families, line heights and the weight bias of the theme in force are the
// same everywhere.
//
// `q7Text`/`q7W` with the process-wide weight bias and the type scale,
// `fontFor` (a style as a QFont) with the CJK fallback chain, and
// `theme_mode.h` (which palette a mode and the desktop give; which URLs a
// screen may load), and `drawn_rows.h` (which rows of a long column are drawn
// while it scrolls).

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/view/palette.h"

namespace q7::view {

struct TextStyle {
  QString family;
  QStringList fallbacks;
  double size = 14;
  double height = 1.7;  // line height as a multiple of the size
  std::optional<double> letterSpacing;  // logical pixels
  double weight = 400;  // the "wght" axis, bias included
  std::optional<QColor> color;  // none: inherited

  bool operator==(const TextStyle &) const = default;
};

struct TextOptions {
  std::optional<QColor> color;
  double height = 1.7;
  bool mono = false;
  std::optional<double> tracking;  // em
  double weight = 400;
};

// The bias added to every weight: 50 while the light theme is in force, 0
// while the dark one is, read when a style is made.
double globalWeightBias();
void setGlobalWeightBias(double bias);
inline double weightBiasFor(const Q7Colors &palette) { return palette.isDark ? 0 : 50; }

TextStyle q7Text(double size, const TextOptions &options = {});

// The desktop's text size factor as the screens apply it: at most 1.4, so a
// large setting cannot break the layouts; an unusable value counts as 1.
inline constexpr double maxTextScale = 1.4;
double clampTextScale(double systemScale);

// The same style with its weight replaced by `weight` plus the bias.
TextStyle q7W(const TextStyle &style, double weight);

// One entry of the theme's type scale.
struct TypeScaleEntry {
  const char *role;
  TextStyle style;
};
QList<TypeScaleEntry> typeScale(const Q7Colors &palette);

}  // namespace q7::view
