#include "core/view/palette.h"

#include <algorithm>
#include <cmath>

namespace q7::view {
namespace {

QColor argb(QRgb value) { return QColor::fromRgba(value); }

Q7Colors makeLight() {
  Q7Colors c;
  c.background = argb(0xFFFBF7F2);
  c.panelSurface = argb(0xFFFFFEF9);
  c.cardSurface = argb(0xFFFFFEF9);
  c.raisedSurface = argb(0xFFFFFEF9);
  c.textPrimary = argb(0xFF1B1814);
  // Every text colour reads 4.5:1 on the page halfway along the backdrop's
  // green wash, the darkest surface text sits on here; the quiet tiers
  // differ by size and weight more than by tone.
  c.textSecondary = argb(0xFF55524E);
  c.textTertiary = argb(0xFF575451);
  c.line = argb(0xFFDBD7D2);
  // Outlines, field borders and scroll thumbs must stand out 3:1 from every
  // surface they sit on: the answers' glass and the washed page included.
  c.lineStrong = argb(0xFF6A6560);
  c.accent = argb(0xFF295E3B);
  c.accentSoft = argb(0xFFE9F2EA);
  c.textFaint = argb(0xFF575451);
  c.danger = argb(0xFF94342C);
  c.warning = argb(0xFF704E16);
  c.cardShadows = {{0x081B1814, {0, 1}, 2, 0}, {0x0F1B1814, {0, 6}, 16, -4}};
  c.isLight = true;
  c.glassTint = argb(0xACEDF2EF);
  c.glassLine = argb(0x1A1F2A24);
  c.glassShadows = {{0x0F1F2A24, {0, 12}, 30, -6}, {0x0A1F2A24, {0, 2}, 6, 0}};
  c.ambientPrimary = argb(0x4A4C7D5C);
  c.ambientSecondary = argb(0x2E8FB0B8);
  c.isDark = false;
  return c;
}

Q7Colors makeDark() {
  Q7Colors c;
  c.background = argb(0xFF15181A);
  c.panelSurface = argb(0xFF111315);
  c.cardSurface = argb(0xFF1B1F21);
  c.raisedSurface = argb(0xFF202527);
  c.textPrimary = argb(0xFFE4E7E5);
  // Every text colour reads 4.5:1 on the answers' glass, where its white
  // veil and the rim's glare lighten the dark palette most: the tool tiles'
  // labels sit there.
  c.textSecondary = argb(0xFFB0B8B6);
  c.textTertiary = argb(0xFFAFB4B3);
  c.line = argb(0xFF2A3033);
  // 3:1 on the same glass.
  c.lineStrong = argb(0xFF8E999D);
  c.accent = argb(0xFF9CC4A6);
  c.accentSoft = argb(0xFF1B2A20);
  c.textFaint = argb(0xFFAFB4B3);
  c.danger = argb(0xFFEE9E9A);
  c.warning = argb(0xFFD9AC54);
  c.cardShadows = {};
  c.isLight = false;
  c.glassTint = argb(0x8C1B1F21);
  c.glassLine = argb(0x12FFFFFF);
  c.glassShadows = {{0x1F000000, {0, 16}, 44, -12}, {0x12000000, {0, 3}, 12, 0}};
  c.ambientPrimary = argb(0x244C7D5C);
  c.ambientSecondary = argb(0x0DFFFFFF);
  c.isDark = true;
  return c;
}

int lerpChannel(int a, int b, double t) {
  const double value = std::round(a + (b - a) * t);
  return int(std::clamp(value, 0.0, 255.0));
}

}  // namespace

const Q7Colors &Q7Colors::light() {
  static const Q7Colors palette = makeLight();
  return palette;
}

const Q7Colors &Q7Colors::dark() {
  static const Q7Colors palette = makeDark();
  return palette;
}

QColor lerpColor(const QColor &a, const QColor &b, double t) {
  // A t that is not a number lands on the other colour, as the flags do.
  if (std::isnan(t)) return b;
  return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

Q7Colors Q7Colors::lerp(const Q7Colors *other, double t) const {
  if (!other) return *this;
  const bool second = std::isnan(t) || t >= 0.5;
  const Q7Colors &flags = second ? *other : *this;
  Q7Colors out = flags;
  for (auto field : {&Q7Colors::background, &Q7Colors::panelSurface, &Q7Colors::cardSurface,
                     &Q7Colors::raisedSurface, &Q7Colors::textPrimary, &Q7Colors::textSecondary,
                     &Q7Colors::textTertiary, &Q7Colors::line, &Q7Colors::lineStrong, &Q7Colors::accent,
                     &Q7Colors::accentSoft, &Q7Colors::textFaint, &Q7Colors::danger, &Q7Colors::warning,
                     &Q7Colors::glassTint, &Q7Colors::glassLine, &Q7Colors::ambientPrimary,
                     &Q7Colors::ambientSecondary})
    out.*field = lerpColor(this->*field, other->*field, t);
  return out;
}

QColor composite(const QColor &top, const QColor &bottom) {
  const double a = top.alphaF();
  const auto channel = [a](int over, int under) { return lerpChannel(under, over, a); };
  return QColor(channel(top.red(), bottom.red()), channel(top.green(), bottom.green()),
                channel(top.blue(), bottom.blue()));
}

double contrastRatio(const QColor &a, const QColor &b) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const auto luminance = [&](const QColor &c) {
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
  };
  const double x = luminance(a);
  const double y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

BoxDecoration Q7Colors::surface() const { return {cardSurface, line, 1, 16, cardShadows}; }

}  // namespace q7::view
