#pragma once
// The theme in force: the palette of the current brightness (animated over
// 200 ms through Q7Colors::lerp when it changes), the weight bias, text
// fonts and the reduced-motion flag every animated view reads.
//
// `Theme` (C++ singleton, `src/design/theme.h`): `mode` ("system", "light",
// "dark"; `AppRoot` binds the stored theme mode to it), `systemDark` (the
// desktop's own preference), `textScale`, `dark`, `colors` (a `Q7Colors` value,
// animated 200 ms through `lerp`, jumping under reduced motion), `weightBias`,
// `reducedMotion`, `brand`, `curve` (the standard Bézier for
// `Easing.BezierSpline`), `font(size, weight, mono, tracking)` (= q7Text) and
// `weight(nominal)` (= q7W). Qt 6.4 has no variable-font axis: the "wght" value
// is `QFont::setWeight` over static faces; sizes become point sizes from the
// logical DPI, since `font.pixelSize` is an integer.
//
// Components: `Q7Label` (every text: q7Text, PlainText unless the caller made
// the text), `Q7Button` (`kind` "filled", "tonal", "text", "outlined", all 40
// high so neighbours share a baseline; `danger`, `emphasis`, `iconName`),
// `Q7TextField` and `Q7TextArea` (the one-line and the multi-line field; one
// line of the area is exactly as high as the field; both are drawn by
// `Q7FieldFrame`, the only text-field look: `dense` is the small size of the
// settings cards, `error` the danger ring, read-only shows no fill),
// `FormField` (a field under its caption), `Q7Select` (a field whose choice is
// a `GlassMenu` as wide as it, `chosen(id)`), `Q7Card`, `Q7Divider`,
// `Q7ScrollBar`, `Q7ToolTip`, `PageBar` (the one top bar of every page, the
// chat's included, tabs and pushed pages alike: back arrow, title, actions;
// `showBack`; `fadeTitle` cross-fades a changed title) with its
// `PageIconButton`, over Controls "Basic". The one switch is `LiquidToggle`
// (`glass_geometry.h`). Screens take every control from here and draw no text
// glyphs for icons. Qt has no Material colour scheme: where a control needs a role the
// palette lacks, it takes the nearest field (pressed fill of text and outlined
// buttons: `accentSoft`; text selection: `accentSoft`; disabled filled label:
// `textTertiary`).
//
// Kit components for pages (`src/design`): `Q7Icon` (`name` from its table:
// chat, psychology, extension, settings, search, add, close, sun, moon, more,
// chip, unfold, check, edit, delete, back, image, document, check_circle,
// circle, key, store, list, tune, eco, chevron…; the one table for every
// screen, the singleton `IconCodes`; `filled` picks the filled face, else the
// outlined one; the Material icon faces, packaged with only the table's icons,
// by `scripts/make_ui_fonts.py`), `Q7Dialog` (the one dialog: an opaque glass
// panel, radius 22, 24 from the window, modal dim; content in a column that
// scrolls when the window is short, and then says so: its scroll bar stays
// shown in a gutter of its own and the cut edges fade into the surface; the
// standard pair `rejectText`/`acceptText`, the main button always filled, with
// `acceptDanger` (danger fill), `acceptEnabled`, `closesOnAccept`, and/or the
// caller's buttons in `actions`; `confirmed()`, `answered(yes)` after every
// close; `dismissable` false for questions only a button answers),
// `Q7BottomSheet` (the one sheet: from the bottom edge, at most 78 % of the
// window, top corners 22, drag handle, a scrolling column that says so as the
// dialog's does). Both scroll through `Q7Scroller` (a Flickable whose scroll
// bar stays shown in a gutter of its own while the content is cut, and whose
// cut edges fade into the container's `surface`), `Q7Slider`, `Q7ProgressBar`
// (linear, brand, 2.5 high; indeterminate runs a segment), `Q7Spinner`
// (circular, `stroke`, `color`).
//
// Pushed pages: `Q7Route.push(component, properties)` (QML singleton) pushes
// onto the shell's `Q7PageStack`, each page on its own `AmbientBackdrop`
// (`RoutePage`); it fades in while sliding up from 1.8 % of its height (180 ms,
// standard curve) and pops back over 240 ms (easing 0.2, 0, 0, 1). A pushed
// page leaves with `Q7Route.pop()`. The theme's own page transition is the same
// motion at 2 % (`slide` of the stack); the one stack serves both.
//
// The desktop's text size (GNOME "text-scaling-factor" through
// `DesktopAppearance::textScale`) reaches every text through `Theme.textScale`,
// capped at 1.4 (`view::clampTextScale`).

#include <QColor>
#include <QFont>
#include <QObject>
#include <QVariantAnimation>
#include <QtQml/qqml.h>

#include "core/platform/desktop_appearance.h"
#include "core/view/palette.h"
#include "core/view/text_style.h"
#include "core/view/theme_mode.h"

class QQmlEngine;
class QJSEngine;

namespace q7::ui {

// Lets QML read a palette's fields (Theme.colors.background).
struct Q7ColorsForeign {
  Q_GADGET
  QML_FOREIGN(q7::view::Q7Colors)
  QML_VALUE_TYPE(q7Colors)
  QML_UNCREATABLE("palettes come from the theme")
};

class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // "system", "light" or "dark", as the settings store them.
  Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  // The desktop's own preference, whatever the stored mode says: what the
  // windows that stand before the settings (splash, boot failure) follow.
  Q_PROPERTY(bool systemDark READ systemDark NOTIFY changed)
  Q_PROPERTY(q7::view::Q7Colors colors READ colors NOTIFY changed)
  Q_PROPERTY(double weightBias READ weightBias NOTIFY changed)
  Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY changed)
  // The desktop's text size factor, at most 1.4. A text scales its size by
  // it before asking font(), so its binding reads a property and follows
  // every change of the theme: compiled bindings do not follow what a
  // function reads.
  Q_PROPERTY(double textScale READ textScale NOTIFY changed)
  Q_PROPERTY(QColor brand READ brand CONSTANT)
  // The standard motion curve as Easing.BezierSpline points, in the list
  // type `easing.bezierCurve` takes.
  Q_PROPERTY(QVariantList curve READ curve CONSTANT)

 public:
  explicit Theme(DesktopAppearance *appearance, QObject *parent = nullptr);

  // The process's theme, which QML's singleton is; made on first use over
  // the desktop's own settings unless installed before.
  static Theme *instance();
  static void install(Theme *theme);
  static Theme *create(QQmlEngine *, QJSEngine *);

  QString mode() const { return view::themeModeId(mode_); }
  void setMode(const QString &mode);
  // The mode the program starts in: its palette holds from the first
  // frame, with no fade from the desktop's.
  void startIn(const QString &mode);
  bool dark() const { return dark_; }
  bool systemDark() const { return appearance_->prefersDark(); }
  const view::Q7Colors &colors() const { return colors_; }
  double weightBias() const { return view::globalWeightBias(); }
  bool reducedMotion() const { return !appearance_->animationsEnabled(); }
  double textScale() const { return view::clampTextScale(appearance_->textScale()); }
  CaretBlinking caretBlinking() const { return appearance_->caretBlinking(); }
  QColor brand() const { return QColor::fromRgba(view::brandColor); }
  QVariantList curve() const { return {0.16, 1.0, 0.3, 1.0, 1.0, 1.0}; }

  // q7Text as the font a Text item draws with; sizes in logical pixels,
  // the text scale applied by the caller.
  Q_INVOKABLE QFont font(double size, double weight = 400, bool mono = false,
                         double tracking = std::numeric_limits<double>::quiet_NaN()) const;
  // q7W: a nominal weight with the bias in force.
  Q_INVOKABLE int weight(double nominal) const;

  // Where the palette animation stands (0: the old palette, 1: the new).
  void setProgress(double t);
  bool animating() const { return animation_.state() == QAbstractAnimation::Running; }

 Q_SIGNALS:
  void changed();

 private:
  void update();

  DesktopAppearance *appearance_;
  view::ThemeMode mode_ = view::ThemeMode::system;
  bool dark_ = false;
  view::Q7Colors from_;
  view::Q7Colors to_;
  view::Q7Colors colors_;
  QVariantAnimation animation_;
};

}  // namespace q7::ui
