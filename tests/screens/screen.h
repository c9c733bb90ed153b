#pragma once
// One QML scene in a real window, grabbed as the user would see it; the
// picture is kept in the build tree for a reviewer.

#include <QColor>
#include <QImage>
#include <QQuickView>
#include <QString>
#include <QVariantMap>

#include <memory>

class QQuickItem;

#include "core/platform/desktop_appearance.h"
#include "services/runtime/q7_runtime.h"

namespace q7::test {

extern FixedDesktopAppearance *screenAppearance;

class Screen {
 public:
  // `file` is a scene under tests/screens; `mode` the theme mode;
  // `properties` are set on the scene's root as it is made.
  Screen(const QString &file, const QString &mode, QSize size = {900, 700}, const QVariantMap &properties = {});
  ~Screen();

  QQuickView &view() { return *view_; }
  QObject *root() const;
  // Draws a frame and grabs it; `name` gives the PNG's file name.
  QImage grab(const QString &name);

 private:
  std::unique_ptr<QQuickView> view_;
};

// Pixels in `area` that differ from `background` by more than a little.
int inkIn(const QImage &image, const QRect &area, const QColor &background);
bool sameColor(QColor a, QColor b, int tolerance = 2);
// Mean absolute difference between horizontal neighbours in `area`, every
// other row: text and stripes score high, a blurred copy of them low.
double localContrast(const QImage &image, const QRect &area);
// A strip down a glass menu's left padding, clear of its corners and its
// entries: only the glass shows there, and whatever reads through it.
QRect glassOnlyStrip(QQuickItem *menuPanel);
// An item by object name anywhere in the visual tree (delegates have no
// object parent to search).
QQuickItem *findItem(QObject *root, const QString &name);
// A page of PagesScene.qml in a window of its own, over the state objects
// `state` names ("settings", "chat", "memory", "skills"); a page that did
// not load fails the test.
std::unique_ptr<Screen> showPage(const QString &page, const QString &mode, QVariantMap state);
// The real platform, but a built-in video-draft server that never starts:
// screens over a booted runtime do not need it.
PlatformFactories platformWithoutDraftServer();

}  // namespace q7::test
