/*
 * Draws the application shell at two widths in both palettes and checks which navigation it
 * offers: the sidebar in a wide window, the bottom bar in a narrow one. A second test opens the
 * model picker and looks for the accent colour in the current model's row. Both find items by
 * name, turn them into scene rectangles and read those places in a grabbed picture, so one scene
 * unit has to be one image pixel.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "core/view/palette.h"
#include "screen.h"

namespace q7::test {
namespace {

QRect sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect(); }

TEST(ShellScreen, WideWindowsShowTheSidebarAndNarrowOnesTheBottomBar) {
  struct Case {
    const char *mode;
    int width;
  } cases[] = {{"light", 1100}, {"dark", 1100}, {"light", 600}, {"dark", 600}};
  for (const Case &c : cases) {
    const bool dark = QLatin1String(c.mode) == QLatin1String("dark");
    const view::Q7Colors colors = dark ? view::Q7Colors::dark() : view::Q7Colors::light();
    // Names both the picture and the trace, for example shell-narrow-dark for the last case.
    const QString name = QStringLiteral("shell-%1-%2").arg(c.width >= 900 ? u"wide" : u"narrow", QLatin1String(c.mode));
    SCOPED_TRACE(name.toStdString());
    Screen screen(QStringLiteral("ShellScene.qml"), QString::fromLatin1(c.mode), {c.width, 700});
    const QImage image = screen.grab(name);
    QQuickItem *sidebar = findItem(screen.root(), QStringLiteral("sidebar"));
    QQuickItem *bar = findItem(screen.root(), QStringLiteral("bottomBar"));
    ASSERT_TRUE(sidebar);
    if (c.width >= 900) {
      ASSERT_TRUE(sidebar->isVisible());
      // The bar may be missing altogether or merely hidden; both count as not shown.
      EXPECT_TRUE(bar == nullptr || !bar->isVisible());
      // The sidebar's hairline on its right edge, and its rows drawn.
      EXPECT_TRUE(sameColor(image.pixelColor(259, 350), colors.line, 12)) << image.pixelColor(259, 350).name().toStdString();
      for (const char *tile : {"tile:c1", "tile:c2", "tile:c4", "modelChip"}) {
        QQuickItem *item = findItem(screen.root(), QString::fromLatin1(tile));
        ASSERT_TRUE(item) << tile;
        // The reference colour is read from the item's own top right corner, so a tile with a fill
        // of its own is not taken for ink.
        EXPECT_GT(inkIn(image, sceneRect(item), image.pixelColor(sceneRect(item).right() - 2, sceneRect(item).top() + 2)), 60)
            << tile << ": nothing drawn";
      }
    } else {
      EXPECT_FALSE(sidebar->isVisible());
      ASSERT_TRUE(bar && bar->isVisible());
      const QRect area = sceneRect(bar);
      // QRect::bottom() is the last row inside the rectangle, so a bar that touches the lower edge
      // of a window 700 high ends at 699.
      EXPECT_EQ(area.bottom(), 699);
      // Filled with the raised surface under a hairline; icons and labels
      // drawn in all four slots.
      EXPECT_TRUE(sameColor(image.pixelColor(area.left() + 2, area.bottom() - 2), colors.raisedSurface, 3));
      for (int slot = 0; slot < 4; ++slot) {
        // A bar 600 wide gives cells of 150 starting at 0, 150, 300 and 450; cutting 30 off each
        // side leaves the middle 90, clear of the neighbouring slots.
        const QRect cell(area.left() + slot * area.width() / 4, area.top() + 8, area.width() / 4, area.height() - 16);
        EXPECT_GT(inkIn(image, cell.adjusted(30, 0, -30, 0), colors.raisedSurface), 40) << "slot " << slot;
      }
    }
  }
}

TEST(ShellScreen, ModelPickerMarksTheCurrentModel) {
  Screen screen(QStringLiteral("ShellScene.qml"), QStringLiteral("light"), {1100, 700});
  QMetaObject::invokeMethod(screen.root(), "openPicker");
  QObject *picker = nullptr;
  // The picker may appear some time after the call, so each step is retried until it holds: found,
  // opened, row present.
  QTRY_VERIFY((picker = screen.root()->findChild<QObject *>(QStringLiteral("modelPicker"))) != nullptr);
  QTRY_VERIFY(picker->property("opened").toBool());
  auto *content = picker->property("contentItem").value<QQuickItem *>();
  QQuickItem *current = nullptr;
  QTRY_VERIFY((current = findItem(content, QStringLiteral("model:kimi-k2"))) != nullptr);
  const QImage image = screen.grab(QStringLiteral("shell-model-picker-light"));
  const QRect row = sceneRect(current);
  // The current row's id and check mark are drawn in the accent colour.
  int accent = 0;
  // Both bounds are inclusive, as in QRect. Pixels are counted with a wide tolerance because the
  // smoothed edges of text and check mark are only close to the accent.
  for (int y = row.top(); y <= row.bottom(); ++y)
    for (int x = row.left(); x <= row.right(); ++x)
      if (sameColor(image.pixelColor(x, y), view::Q7Colors::light().accent, 40)) ++accent;
  EXPECT_GT(accent, 30);
}

}  // namespace
}  // namespace q7::test
