#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "core/view/palette.h"
#include "screen.h"

namespace q7::test {
namespace {

QRect sceneRect(QQuickItem *item, QRectF local) { return item->mapRectToScene(local).toRect(); }

TEST(GlassScreen, BlurredGlassSmearsWhatLiesBehindIt) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Screen screen(QStringLiteral("GlassScene.qml"), dark ? QStringLiteral("dark") : QStringLiteral("light"), {900, 420});
    const QImage image = screen.grab(dark ? QStringLiteral("glass-dark") : QStringLiteral("glass-light"));
    auto *plain = findItem(screen.root(), QStringLiteral("plainPanel"));
    auto *frosted = findItem(screen.root(), QStringLiteral("frostedPanel"));
    ASSERT_TRUE(plain && frosted);
    // Same stripes behind both; compare a band below the labels.
    const double sharp = localContrast(image, sceneRect(plain, {30, 80, 240, 60}));
    const double soft = localContrast(image, sceneRect(frosted, {30, 80, 240, 60}));
    EXPECT_GT(sharp, 2);
    EXPECT_LT(soft, sharp / 4) << "sharp " << sharp << " soft " << soft;
  }
}

int lightness(QColor c) { return c.red() + c.green() + c.blue(); }

TEST(GlassScreen, RimStrokesAreSoftAndStayInsideThePanel) {
  Screen screen(QStringLiteral("GlassScene.qml"), QStringLiteral("light"), {900, 420});
  const QImage image = screen.grab(QStringLiteral("glass-rim-light"));
  auto *panel = findItem(screen.root(), QStringLiteral("rimPanel"));
  auto *patch = findItem(screen.root(), QStringLiteral("patch"));
  ASSERT_TRUE(panel && patch);
  const QPoint origin = panel->mapToScene({0, 0}).toPoint();
  const int w = int(panel->width()), h = int(panel->height());
  const int row = origin.y() + int(0.8 * h);
  // The inner shade is a 10 px stroke 4 px in from the edge, blurred by 6:
  // 14 px in from the right it has ended, yet its blur still darkens the
  // glass there against the middle of the panel.
  const int middle = lightness(image.pixelColor(origin.x() + w / 2, row));
  const int nearEdge = lightness(image.pixelColor(origin.x() + w - 15, row));
  EXPECT_GE(middle - nearEdge, 6) << "middle " << middle << " near the edge " << nearEdge;
  // Darker still on the stroke itself, and falling off smoothly outward
  // from it: no step between neighbours as an unblurred stroke would have.
  const int onStroke = lightness(image.pixelColor(origin.x() + w - 6, row));
  EXPECT_LT(onStroke, nearEdge);
  for (int x = w - 20; x < w - 6; ++x) {
    const int step = std::abs(lightness(image.pixelColor(origin.x() + x, row)) -
                              lightness(image.pixelColor(origin.x() + x + 1, row)));
    EXPECT_LE(step, 20) << "at " << x;
  }
  // Nothing is drawn outside the rounded corner (the panel casts no shadow).
  const QColor outside = image.pixelColor(origin + QPoint(1, 1));
  EXPECT_TRUE(sameColor(outside, patch->property("color").value<QColor>(), 3)) << outside.name().toStdString();
}

TEST(GlassScreen, MenuOpensDownAndUp) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const QString palette = dark ? QStringLiteral("dark") : QStringLiteral("light");
    Screen screen(QStringLiteral("GlassScene.qml"), palette, {900, 420});
    QObject *menu = screen.root()->property("menu").value<QObject *>();
    ASSERT_TRUE(menu);
    for (const bool up : {false, true}) {
      const QRectF anchor = up ? QRectF(600, 360, 32, 32) : QRectF(600, 100, 32, 32);
      QMetaObject::invokeMethod(menu, "openAt", Q_ARG(QVariant, QVariant(anchor)));
      QTest::qWait(400);
      EXPECT_EQ(menu->property("upward").toBool(), up);
      screen.grab((up ? QStringLiteral("menu-up-") : QStringLiteral("menu-down-")) + palette);
      const double top = menu->property("y").toDouble();
      EXPECT_EQ(top, up ? 360 - 92 - 8 : 100 + 32 + 8);
      QMetaObject::invokeMethod(menu, "close");
      QTest::qWait(100);
    }
  }
}

}  // namespace
}  // namespace q7::test
