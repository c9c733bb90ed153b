/*
 * Keeps the palette in force and fades it when brightness flips. Mode changes and desktop changes
 * both lead to update(), which compares the resulting brightness with dark_ and, if it differs,
 * runs the animation that feeds setProgress(). One signal, changed, covers every notifying
 * property. The weight bias is global to the process, so it is set wherever the target palette is.
 */
#include "design/theme.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QScreen>

#include <cmath>

#include "core/view/text_font.h"

namespace q7::ui {
namespace {

// Null until instance() or install() sets it.
Theme *installed = nullptr;

const view::Q7Colors &paletteFor(bool dark) { return dark ? view::Q7Colors::dark() : view::Q7Colors::light(); }

}  // namespace

Theme::Theme(DesktopAppearance *appearance, QObject *parent) : QObject(parent), appearance_(appearance) {
  dark_ = view::isDarkTheme(mode_, appearance_->prefersDark());
  // All three palettes start equal, so there is nothing to fade from.
  from_ = to_ = colors_ = paletteFor(dark_);
  view::setGlobalWeightBias(view::weightBiasFor(colors_));
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  animation_.setDuration(200);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &t) { setProgress(t.toDouble()); });
  connect(appearance_, &DesktopAppearance::changed, this, &Theme::update);
}

Theme *Theme::instance() {
  if (!installed) {
    auto appearance = makeDesktopAppearance();
    installed = new Theme(appearance.get(), qApp);
    // The theme needs the appearance in its constructor, so ownership passes only afterwards; as a
    // child it then lives as long as the theme.
    appearance.release()->setParent(installed);
  }
  return installed;
}

// Stores the pointer without taking ownership; after a null, the next instance() makes a new
// theme.
void Theme::install(Theme *theme) { installed = theme; }

Theme *Theme::create(QQmlEngine *, QJSEngine *) {
  Theme *theme = instance();
  // The engine would otherwise own the object returned here and delete a theme that C++ still
  // uses.
  QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
  return theme;
}

void Theme::setMode(const QString &mode) {
  const view::ThemeMode next = view::themeModeFromId(mode);
  if (next == mode_) return;
  mode_ = next;
  update();
}

void Theme::startIn(const QString &mode) {
  mode_ = view::themeModeFromId(mode);
  const bool dark = view::isDarkTheme(mode_, appearance_->prefersDark());
  animation_.stop();
  dark_ = dark;
  from_ = to_ = colors_ = paletteFor(dark_);
  view::setGlobalWeightBias(view::weightBiasFor(colors_));
  Q_EMIT changed();
}

void Theme::update() {
  const bool dark = view::isDarkTheme(mode_, appearance_->prefersDark());
  if (dark != dark_) {
    dark_ = dark;
    // Starts from the colours on screen, not from the old target: a flip halfway through a fade
    // turns back from the blend without a jump.
    from_ = colors_;
    to_ = paletteFor(dark_);
    // Styles made from here on carry the new theme's bias, like the
    // screens that rebuild under it.
    view::setGlobalWeightBias(view::weightBiasFor(to_));
    animation_.stop();
    if (reducedMotion()) {
      setProgress(1);
    } else {
      setProgress(0);
      animation_.start();
    }
  }
  // Emitted even when brightness stays the same, as when "system" becomes "dark" on a dark
  // desktop: mode, text scale and reduced motion depend on it too.
  Q_EMIT changed();
}

void Theme::setProgress(double t) {
  // The end takes the target itself, so no rounding of the blend remains.
  colors_ = t >= 1 ? to_ : from_.lerp(&to_, t);
  Q_EMIT changed();
}

QFont Theme::font(double size, double weight, bool mono, double tracking) const {
  view::TextOptions options;
  options.mono = mono;
  options.weight = weight;
  // NaN stands for no tracking given and leaves the option's default; 0 is a real value and is
  // passed on.
  if (!std::isnan(tracking)) options.tracking = tracking;
  const QScreen *screen = QGuiApplication::primaryScreen();
  return view::fontFor(view::q7Text(size, options), screen ? screen->logicalDotsPerInchY() : 96.0);
}

int Theme::weight(double nominal) const { return qRound(nominal + view::globalWeightBias()); }

}  // namespace q7::ui
