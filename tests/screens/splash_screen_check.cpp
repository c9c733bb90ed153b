/*
 * Puts a splash gate into chosen states and checks what the splash scene draws for each: the end
 * of the exit flight, the middle of a blink, a failed boot and a refused start. The gate is handed
 * to the scene under the name `gate`; the test then sets its progress, or calls fail or refuse,
 * and grabs a picture. No real boot takes place. Each gate is declared before its screen, so that
 * it outlives the scene that points to it.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include "core/view/palette.h"
#include "core/view/splash_gate.h"
#include "screen.h"
#include "services/app/single_instance.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

// The splash is measured against this fixed colour, while the failure and refusal screens are
// measured against the palette's background.
const QColor lightBackdrop(0xFB, 0xF7, 0xF2);

// The box around every pixel that differs from the backdrop.
QRect inkBox(const QImage &image, const QColor &backdrop) {
  // Starts out null, and uniting a null rectangle with another gives the other. Pixels at (16, 16)
  // and (41, 41) make a box of 26 by 26; with no ink at all the box stays invalid, which the
  // caller checks.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (!sameColor(image.pixelColor(x, y), backdrop, 40)) box = box.united(QRect(x, y, 1, 1));
  return box;
}

TEST(SplashScreen, AtTheEndOfTheFlightTheMarkSitsInTheCornerOfANarrowWindow) {
  view::SplashGate gate;
  Screen screen(u"SplashScene.qml"_s, u"light"_s, {800, 600}, {{u"gate"_s, QVariant::fromValue<QObject *>(&gate)}});
  // Reduced motion: the intro has jumped to its end; no result, no breathing.
  ASSERT_TRUE(pumpUntil([&] { return gate.phase() == view::SplashGate::Waiting; }));
  gate.setExit(1);  // the exit's last frame, before the splash is done
  const QImage image = screen.grab(u"splash-end-800"_s);
  // (400, 300) is the middle of the window, so the mark must have left the place where it stood.
  EXPECT_TRUE(sameColor(image.pixelColor(400, 300), lightBackdrop)) << image.pixelColor(400, 300).name().toStdString();
  const QRect mark = inkBox(image, lightBackdrop);
  ASSERT_TRUE(mark.isValid()) << "no mark drawn";
  // QRect::center() is a whole pixel, so half a pixel is added to reach that pixel's middle: a box
  // from 16 to 41 gives 28 + 0.5, within 2 of 29.
  EXPECT_NEAR(mark.center().x() + 0.5, 29, 2) << mark.x() << "," << mark.width();
  EXPECT_NEAR(mark.center().y() + 0.5, 29, 3) << mark.y() << "," << mark.height();
  EXPECT_NEAR(mark.width(), 26, 2);
}

TEST(SplashScreen, TheLidsCloseOverThePupilsMidBlink) {
  view::SplashGate gate;
  Screen screen(u"SplashScene.qml"_s, u"light"_s, {800, 600}, {{u"gate"_s, QVariant::fromValue<QObject *>(&gate)}});
  // The left pupil's centre, with the mark at full size in the middle.
  const QPoint pupil(400 - 48 + qRound(view::splash::leftPupilX), 300 - 48 + qRound(view::splash::pupilY));
  const QColor brand = QColor::fromRgba(view::brandColor);
  const QImage open = screen.grab(u"splash-eyes-open"_s);
  // An open pupil has the backdrop's colour. Checking this first proves that the point is right,
  // so the brand colour found there later can only come from the lids.
  EXPECT_TRUE(sameColor(open.pixelColor(pupil), lightBackdrop, 24)) << open.pixelColor(pupil).name().toStdString();
  gate.setIntro(0.6);  // 40 % into the blink: shut
  const QImage shut = screen.grab(u"splash-eyes-shut"_s);
  EXPECT_TRUE(sameColor(shut.pixelColor(pupil), brand, 24)) << shut.pixelColor(pupil).name().toStdString();
}

TEST(SplashScreen, AFailedBootShowsTheFailureViewInEitherBrightness) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    view::SplashGate gate;
    Screen screen(u"SplashScene.qml"_s, u"system"_s, {900, 700}, {{u"gate"_s, QVariant::fromValue<QObject *>(&gate)}});
    // In the "system" mode the palette follows the desktop, so the brightness is changed here, on
    // a scene that is already loaded.
    screenAppearance->set(dark, false);
    gate.fail(u"DatabaseError: unable to open database file: /home/user/.local/share/Q7/q7.db"_s);
    const QImage image = screen.grab(dark ? u"boot-failure-dark"_s : u"boot-failure-light"_s);
    const view::Q7Colors &palette = dark ? view::Q7Colors::dark() : view::Q7Colors::light();
    EXPECT_TRUE(sameColor(image.pixelColor(4, 4), palette.background)) << image.pixelColor(4, 4).name().toStdString();
    QQuickItem *title = findItem(screen.root(), u"failureTitle"_s);
    QQuickItem *error = findItem(screen.root(), u"failureError"_s);
    ASSERT_TRUE(title && error);
    EXPECT_EQ(title->property("text").toString(), u"起不来"_s);
    EXPECT_EQ(error->property("text").toString(), gate.errorText());
    const QRect errorArea = error->mapRectToScene(QRectF(0, 0, error->width(), error->height())).toRect();
    // The window is 900 wide; the limit keeps a long error in a column instead of letting it run
    // across the window.
    EXPECT_LE(errorArea.width(), 520);
    EXPECT_GT(inkIn(image, errorArea, palette.background), 200) << "the error is not drawn";
    EXPECT_GT(inkIn(image, title->mapRectToScene(QRectF(0, 0, title->width(), title->height())).toRect(),
                    palette.background),
              100);
  }
}

TEST(SplashScreen, ARefusedStartShowsItsOwnScreenWithNoErrorBox) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    view::SplashGate gate;
    Screen screen(u"SplashScene.qml"_s, u"system"_s, {900, 700}, {{u"gate"_s, QVariant::fromValue<QObject *>(&gate)}});
    screenAppearance->set(dark, false);
    // The wording comes from the program's own functions, so the title check below still holds
    // when the text is reworded.
    gate.refuse(notAnsweringTitle(), notAnsweringText(InstanceClaim::Seen::silent));
    const QImage image = screen.grab(dark ? u"start-refused-dark"_s : u"start-refused-light"_s);
    const view::Q7Colors &palette = dark ? view::Q7Colors::dark() : view::Q7Colors::light();
    QQuickItem *title = findItem(screen.root(), u"refusalTitle"_s);
    QQuickItem *text = findItem(screen.root(), u"refusalText"_s);
    ASSERT_TRUE(title && text);
    // The failure items must not exist at all; findItem also returns hidden items, so hiding them
    // would not be enough.
    EXPECT_FALSE(findItem(screen.root(), u"failureTitle"_s));
    EXPECT_FALSE(findItem(screen.root(), u"failureError"_s));
    EXPECT_EQ(title->property("text").toString(), notAnsweringTitle());
    const QRect textArea = text->mapRectToScene(QRectF(0, 0, text->width(), text->height())).toRect();
    EXPECT_GT(inkIn(image, textArea, palette.background), 200) << "the explanation is not drawn";
  }
}

}  // namespace
}  // namespace q7::test
