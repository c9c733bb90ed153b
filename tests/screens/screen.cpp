/*
 * Opens QML scenes in real windows for the screen checks and gives them the tools to judge a
 * picture: item lookup, colour comparison, ink and contrast counts. A check makes a Screen, finds
 * items in it, maps their rectangles to the scene and measures those areas in the image from
 * grab(). The desktop appearance and the theme are shared by all windows, so the latest Screen
 * decides both.
 */
#include "screen.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include "app/ui_engine.h"
#include "core/mcp/mcp_exception.h"
#include "design/theme.h"
#include "support/paths.h"

namespace q7::test {

// Must be set before the first Screen is made, since the constructor calls through it.
FixedDesktopAppearance *screenAppearance = nullptr;

Screen::Screen(const QString &file, const QString &mode, QSize size, const QVariantMap &properties)
    : view_(std::make_unique<QQuickView>()) {
  // Checks look at the end state; transitions are tested elsewhere.
  screenAppearance->set(false, false);
  ui::Theme::instance()->setMode(mode);
  ui::prepareEngine(*view_->engine());
  view_->setResizeMode(QQuickView::SizeRootObjectToView);
  view_->resize(size);
  // Initial properties count only if given before setSource(), which creates the root object.
  view_->setInitialProperties(properties);
  view_->setSource(QUrl::fromLocalFile(test::sourcePath(QStringLiteral("tests/screens/") + file)));
  // ASSERT cannot be used in a constructor, so a failed load is only recorded; root() is then null
  // and callers check it.
  EXPECT_EQ(view_->status(), QQuickView::Ready) << view_->errors().value(0).toString().toStdString();
  view_->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
}

Screen::~Screen() = default;

QObject *Screen::root() const { return view_->rootObject(); }

QImage Screen::grab(const QString &name) {
  QTest::qWait(50);
  QImage image = view_->grabWindow();
  image.save(test::screenshotPath(name));
  return image;
}

std::unique_ptr<Screen> showPage(const QString &page, const QString &mode, QVariantMap state) {
  state.insert(QStringLiteral("page"), page);
  auto screen = std::make_unique<Screen>(QStringLiteral("PagesScene.qml"), mode, QSize{900, 760}, state);
  QObject *root = screen->root();
  if (!root)
    ADD_FAILURE() << "the scene did not load";
  else
    EXPECT_TRUE(root->property("current").value<QQuickItem *>()) << page.toStdString();
  return screen;
}

bool sameColor(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

double localContrast(const QImage &image, const QRect &area) {
  double sum = 0;
  int n = 0;
  // Areas reaching past the image are cut to it. The inner loop stops one short of the right edge
  // because it reads x + 1.
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); y += 2)
    for (int x = clipped.left(); x < clipped.right(); ++x) {
      const QColor a = image.pixelColor(x, y), b = image.pixelColor(x + 1, y);
      sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
      ++n;
    }
  return n ? sum / n : 0;
}

QRect glassOnlyStrip(QQuickItem *menuPanel) {
  const QRectF at = menuPanel->mapRectToScene(QRectF(0, 0, menuPanel->width(), menuPanel->height()));
  // A panel at (100, 50) that is 200 high gives x 103, y 66, width 9 and height 168.
  return QRect(int(at.left()) + 3, int(at.top()) + 16, 9, int(at.height()) - 32);
}

int inkIn(const QImage &image, const QRect &area, const QColor &background) {
  int ink = 0;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x)
      if (!sameColor(image.pixelColor(x, y), background, 24)) ++ink;
  return ink;
}

}  // namespace q7::test

namespace q7::test {

// Depth first, the item itself included, and the first match wins. Null or a non-item gives null,
// so calls can be nested.
QQuickItem *findItem(QObject *root, const QString &name) {
  auto *item = qobject_cast<QQuickItem *>(root);
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem *child : item->childItems())
    if (QQuickItem *found = findItem(child, name)) return found;
  return nullptr;
}

}  // namespace q7::test

namespace q7::test {

PlatformFactories platformWithoutDraftServer() {
  PlatformFactories platform = PlatformFactories::real();
  // The co_return is never reached, but it makes the lambda a coroutine: the exception is kept in
  // the task and surfaces when awaited, not at the call.
  platform.jianying = [](QString) -> QCoro::Task<McpServerConnection> {
    throw McpException(QStringLiteral("这里不用"));
    co_return McpServerConnection{};
  };
  return platform;
}

}  // namespace q7::test
