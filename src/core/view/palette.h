#pragma once
// The two palettes of the interface and the values derived from them. Screens
// take every colour from the palette in force and tint from its fields; only
// the brand colour lives outside it.
//
// Pure logic of the screens lives in `core/view/` so gtest covers it without a
// window: `markdown::parse`/`parseInline` (the small Markdown of chat answers;
// closers are found through next-occurrence tables, so one parse is linear in
// the text however its markers are arranged, and model text never reaches a
// rich-text parser), the two palettes `Q7Colors` with `lerp` and `surface`,
// `composite` and `contrastRatio` (the palette test holds `lineStrong` at 3:1
// and every text colour (primary, secondary, tertiary, faint, danger, warning,
// accent: the tool tiles' labels and states among them) at 4.5:1 against every
// surface they sit on, the side panes' glass over the page too, the answers'
// and dialogs' veiled glass included: in the dark palette the veil and the
// rim's glare lighten a surface more than the palette's own steps; in the light
// one the page halfway along the backdrop's green wash is the darkest surface;
// `ui_screen_checks`' contrast checks measure the same on drawn pixels),

#include <QColor>
#include <QList>
#include <QPointF>

namespace q7::view {

// The brand colour: primary colour of the controls and the logo's default.
inline constexpr QRgb brandColor = 0xFF4C7D5C;

struct BoxShadow {
  QRgb color = 0;
  QPointF offset;
  double blur = 0;
  double spread = 0;

  bool operator==(const BoxShadow &) const = default;
};

struct BoxDecoration {
  QColor fill;
  QColor border;  // invalid: no border
  double borderWidth = 0;
  double radius = 0;
  QList<BoxShadow> shadows;
};

struct Q7Colors {
  Q_GADGET
  Q_PROPERTY(QColor background MEMBER background CONSTANT)
  Q_PROPERTY(QColor panelSurface MEMBER panelSurface CONSTANT)
  Q_PROPERTY(QColor cardSurface MEMBER cardSurface CONSTANT)
  Q_PROPERTY(QColor raisedSurface MEMBER raisedSurface CONSTANT)
  Q_PROPERTY(QColor textPrimary MEMBER textPrimary CONSTANT)
  Q_PROPERTY(QColor textSecondary MEMBER textSecondary CONSTANT)
  Q_PROPERTY(QColor textTertiary MEMBER textTertiary CONSTANT)
  Q_PROPERTY(QColor line MEMBER line CONSTANT)
  Q_PROPERTY(QColor lineStrong MEMBER lineStrong CONSTANT)
  Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
  Q_PROPERTY(QColor accentSoft MEMBER accentSoft CONSTANT)
  Q_PROPERTY(QColor textFaint MEMBER textFaint CONSTANT)
  Q_PROPERTY(QColor danger MEMBER danger CONSTANT)
  Q_PROPERTY(QColor warning MEMBER warning CONSTANT)
  Q_PROPERTY(bool isLight MEMBER isLight CONSTANT)
  Q_PROPERTY(QColor glassTint MEMBER glassTint CONSTANT)
  Q_PROPERTY(QColor glassLine MEMBER glassLine CONSTANT)
  Q_PROPERTY(QColor ambientPrimary MEMBER ambientPrimary CONSTANT)
  Q_PROPERTY(QColor ambientSecondary MEMBER ambientSecondary CONSTANT)
  Q_PROPERTY(bool isDark MEMBER isDark CONSTANT)

 public:
  QColor background;
  QColor panelSurface;
  QColor cardSurface;
  QColor raisedSurface;
  QColor textPrimary;
  QColor textSecondary;
  QColor textTertiary;
  QColor line;
  QColor lineStrong;
  QColor accent;
  QColor accentSoft;
  QColor textFaint;
  QColor danger;
  QColor warning;
  QList<BoxShadow> cardShadows;
  bool isLight = true;
  QColor glassTint;
  QColor glassLine;
  QList<BoxShadow> glassShadows;
  QColor ambientPrimary;
  QColor ambientSecondary;
  bool isDark = false;

  static const Q7Colors &light();
  static const Q7Colors &dark();

  // Colours move linearly with t; the flags and shadow lists switch to the
  // other palette from t = 0.5 on (and for a t that is not a number). No
  // other palette gives this one unchanged.
  Q7Colors lerp(const Q7Colors *other, double t) const;

  // The standard card: cardSurface, a 1 px line border, radius 16, the
  // palette's card shadows.
  BoxDecoration surface() const;

  bool operator==(const Q7Colors &) const = default;
};

// Channel-wise interpolation of two ARGB colours, each channel rounded and
// kept within 0..255.
QColor lerpColor(const QColor &a, const QColor &b, double t);

// top drawn over an opaque bottom at top's own alpha (a veil, a tint).
QColor composite(const QColor &top, const QColor &bottom);

// The contrast ratio of two opaque colours by their relative luminance in
// sRGB, from 1 (the same) to 21 (black on white); order does not matter.
double contrastRatio(const QColor &a, const QColor &b);

}  // namespace q7::view
