/*
 * Loads one small scene in each palette and checks that the background reaches two opposite
 * corners and that the heading and the body text are drawn on it.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include "core/view/palette.h"
#include "screen.h"

namespace q7::test {
namespace {

TEST(ThemeScreen, BothPalettesDrawTheirBackgroundAndText) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Screen screen(QStringLiteral("ThemeScene.qml"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
    const QImage image = screen.grab(dark ? QStringLiteral("theme-dark") : QStringLiteral("theme-light"));
    const QColor background = dark ? view::Q7Colors::dark().background : view::Q7Colors::light().background;
    EXPECT_TRUE(sameColor(image.pixelColor(4, 4), background)) << image.pixelColor(4, 4).name().toStdString();
    // The far corner shows that the background fills the whole window and not just the part around
    // the first sample.
    EXPECT_TRUE(sameColor(image.pixelColor(image.width() - 4, image.height() - 4), background));
    for (const char *name : {"heading", "body"}) {
      auto *label = screen.root()->findChild<QQuickItem *>(QString::fromLatin1(name));
      ASSERT_TRUE(label) << name;
      const QRectF area = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
      // Measured against the palette's own background, so text drawn in the background colour
      // would count as missing.
      EXPECT_GT(inkIn(image, area.toRect(), background), 200) << name << ": no text drawn";
    }
  }
}

}  // namespace
}  // namespace q7::test
