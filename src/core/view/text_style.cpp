/*
 * Builds the text styles of the interface from a size, options and one process-wide weight bias,
 * and turns a palette into the theme's type scale. The bias is added when a style is made, so
 * after setGlobalWeightBias the styles already built keep their old weight and have to be made
 * again.
 */
#include "core/view/text_style.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace q7::view {
namespace {

double weightBias = 50;

}  // namespace

double globalWeightBias() { return weightBias; }
void setGlobalWeightBias(double bias) { weightBias = bias; }

TextStyle q7Text(double size, const TextOptions &options) {
  TextStyle style;
  if (options.mono) {
    style.family = u"JetBrainsMono"_s;
    // fallbackChain inserts its CJK faces just before the last entry, so the generic family must
    // stay last.
    style.fallbacks = {u"Consolas"_s, u"monospace"_s};
  } else {
    style.family = u"SpaceGrotesk"_s;
    style.fallbacks = {u"PingFang SC"_s,         u"Noto Sans CJK SC"_s, u"Source Han Sans SC"_s,
                       u"Microsoft YaHei UI"_s, u"Microsoft YaHei"_s,  u"sans-serif"_s};
  }
  style.size = size;
  style.height = options.height;
  // Tracking is in em and scales with the size: -0.022 at size 26 gives -0.572 logical pixels.
  if (options.tracking) style.letterSpacing = *options.tracking * size;
  style.weight = options.weight + weightBias;
  style.color = options.color;
  return style;
}

TextStyle q7W(const TextStyle &style, double weight) {
  TextStyle out = style;
  // style.weight already holds a bias, so the new weight starts from the argument; adding to the
  // old one would count the bias twice.
  out.weight = weight + weightBias;
  return out;
}

QList<TypeScaleEntry> typeScale(const Q7Colors &palette) {
  const auto entry = [&](const char *role, double size, double weight, double height,
                         std::optional<double> tracking, const QColor &color) {
    return TypeScaleEntry{role, q7Text(size, {color, height, false, tracking, weight})};
  };
  return {
      entry("displaySmall", 26, 600, 1.35, -0.022, palette.textPrimary),
      entry("headlineSmall", 22, 600, 1.38, -0.02, palette.textPrimary),
      entry("titleLarge", 18, 600, 1.4, -0.018, palette.textPrimary),
      entry("titleMedium", 16, 600, 1.45, -0.012, palette.textPrimary),
      entry("titleSmall", 14, 600, 1.4, std::nullopt, palette.textPrimary),
      entry("bodyLarge", 15.5, 400, 1.7, std::nullopt, palette.textPrimary),
      entry("bodyMedium", 14.5, 400, 1.7, std::nullopt, palette.textPrimary),
      entry("bodySmall", 13, 400, 1.6, std::nullopt, palette.textSecondary),
      entry("labelLarge", 14.5, 500, 1.3, std::nullopt, palette.textPrimary),
      entry("labelMedium", 12.5, 400, 1.3, std::nullopt, palette.textSecondary),
      entry("labelSmall", 11, 400, 1.3, std::nullopt, palette.textTertiary),
  };
}

double clampTextScale(double systemScale) {
  // The negated test also catches NaN, since NaN > 0 is false. Infinity gives 1.0, not the
  // maximum, and there is no lower bound: 0.8 stays 0.8.
  if (!(systemScale > 0) || !std::isfinite(systemScale)) return 1.0;
  return std::min(systemScale, maxTextScale);
}

}  // namespace q7::view
