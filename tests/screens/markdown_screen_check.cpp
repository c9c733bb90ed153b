/*
 * Loads a markdown answer from a fixture into a QML scene, once in each palette, and judges the
 * grabbed picture by its pixels. Places to look at come from the live items, and expected colours
 * from the palette matching the scene's mode. The grab has to come before the items are measured.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>

#include "core/view/palette.h"
#include "screen.h"
#include "support/paths.h"

namespace q7::test {
namespace {

QString fixtureAnswer() {
  QFile file(test::fixturePath(QStringLiteral("markdown/answer.md")));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromUtf8(file.readAll());
}

TEST(MarkdownScreen, TheFixtureAnswerInBothPalettes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Screen screen(QStringLiteral("MarkdownScene.qml"), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                  {760, 1000});
    // The text arrives after the window is shown; the wait and the frame in grab() let it lay out
    // before heights are read.
    screen.root()->setProperty("markdown", fixtureAnswer());
    const QImage image = screen.grab(dark ? QStringLiteral("markdown-dark") : QStringLiteral("markdown-light"));
    const view::Q7Colors &palette = dark ? view::Q7Colors::dark() : view::Q7Colors::light();
    auto *answer = findItem(screen.root(), QStringLiteral("answer"));
    ASSERT_TRUE(answer);
    EXPECT_GT(answer->height(), 400);
    EXPECT_GT(inkIn(image, answer->mapRectToScene(QRectF(0, 0, answer->width(), 60)).toRect(), palette.background),
              300)
        << "the heading is not drawn";
    auto *code = findItem(screen.root(), QStringLiteral("codeText"));
    ASSERT_TRUE(code);
    const QRect codeArea = code->mapRectToScene(QRectF(0, 0, code->width(), code->height())).toRect();
    // The code sits in its own well: the page colour in the light palette,
    // the card darkened by a quarter in the dark one.
    const QColor card = palette.cardSurface;
    // A card channel of 100 becomes 74, and the comparison below allows 3 either way.
    const QColor wellColor = dark ? QColor::fromRgbF(card.redF() * 0.74f, card.greenF() * 0.74f, card.blueF() * 0.74f)
                                  : palette.background;
    // This corner must be bare of glyphs: the sample is also the background for the ink count.
    const QColor well = image.pixelColor(codeArea.right() - 2, codeArea.bottom() - 2);
    EXPECT_TRUE(sameColor(well, wellColor, 3)) << well.name().toStdString();
    EXPECT_GT(inkIn(image, codeArea, well), 300) << "no code drawn";
  }
}

}  // namespace
}  // namespace q7::test
