#pragma once
// The theme in force: the palette of the current brightness (animated over
// 200 ms through Q7Colors::lerp when it changes), the weight bias, text
// fonts and the reduced-motion flag every animated view reads.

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
  // The desktop's text size factor, at most 1.4; font() applies it.
  Q_PROPERTY(double textScale READ textScale NOTIFY changed)
  Q_PROPERTY(QColor brand READ brand CONSTANT)
  // The standard motion curve as Easing.BezierSpline points.
  Q_PROPERTY(QList<qreal> curve READ curve CONSTANT)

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
  QList<qreal> curve() const { return {0.16, 1.0, 0.3, 1.0, 1.0, 1.0}; }

  // q7Text as the font a Text item draws with; sizes in logical pixels,
  // before the text scale.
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
