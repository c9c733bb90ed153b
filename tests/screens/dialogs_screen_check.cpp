// The composer's two menus and the agent's two dialogs in a real window over
// a page of dense text: the menus open at their buttons with every text
// whole, the question dialog lets nothing behind it read through, and the
// buttons of a dialog stand on one line.

#include <gtest/gtest.h>

#include <algorithm>

#include <QHash>
#include <QQuickItem>
#include <QTest>

#include "screen.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

QRectF sceneRect(QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Every text item under `item` that had to cut its text.
QStringList truncatedTexts(QQuickItem *item) {
  QStringList cut;
  if (!item) return cut;
  if (item->property("truncated").toBool()) cut << item->property("text").toString();
  for (QQuickItem *child : item->childItems()) cut << truncatedTexts(child);
  return cut;
}

QQuickItem *popupItem(QObject *popup) {
  auto *content = popup->property("contentItem").value<QQuickItem *>();
  return content ? content->parentItem() : nullptr;
}

class DialogsScreen : public ::testing::TestWithParam<const char *> {
 protected:
  void click(Screen &screen, QQuickItem *item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&screen.view(), Qt::LeftButton, {}, centre.toPoint());
    QTest::qWait(400);
  }
};

TEST_P(DialogsScreen, TheComposerMenusOpenAtTheirButtonsWithEveryTextWhole) {
  const QString mode = QString::fromLatin1(GetParam());
  Screen screen(u"DialogsScene.qml"_s, mode, {1280, 800});
  QObject *composer = screen.root()->property("composer").value<QObject *>();
  ASSERT_TRUE(composer);

  struct Case {
    const char *button;
    const char *menu;
    QString picture;
  } cases[] = {{"attachButton", "attachMenu", u"composer-attach-menu-"_s + mode},
               {"workLevelChip", "levelMenu", u"composer-level-menu-"_s + mode}};
  for (const Case &c : cases) {
    QQuickItem *button = findItem(screen.root(), QString::fromLatin1(c.button));
    ASSERT_TRUE(button) << c.button;
    // Made by the first click.
    EXPECT_EQ(composer->findChild<QObject *>(QString::fromLatin1(c.menu)), nullptr) << c.menu;
    click(screen, button);
    QObject *menu = composer->findChild<QObject *>(QString::fromLatin1(c.menu));
    ASSERT_TRUE(menu) << c.menu;
    ASSERT_TRUE(menu->property("opened").toBool()) << c.menu;
    QTest::qWait(300);
    screen.grab(c.picture);
    QQuickItem *panel = popupItem(menu);
    ASSERT_TRUE(panel);
    const QRectF at = sceneRect(panel);
    const QRectF from = sceneRect(button);
    // Above the button (the composer sits at the bottom), right edges in
    // line: not at the composer's far left.
    EXPECT_LE(at.bottom(), from.top()) << c.menu;
    EXPECT_NEAR(at.right(), from.right(), 1.0) << c.menu;
    EXPECT_LT(from.top() - at.bottom(), 20) << c.menu;
    EXPECT_EQ(truncatedTexts(panel), QStringList()) << c.menu;
    QQuickItem *heading = findItem(panel, u"menuHeading"_s);
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->isVisible(), QByteArray(c.menu) == "levelMenu") << "only the work level menu has a heading";
    // A tap on the barrier closes it.
    QTest::mouseClick(&screen.view(), Qt::LeftButton, {}, QPoint(600, 20));
    QTest::qWait(200);
    EXPECT_FALSE(menu->property("opened").toBool());
  }
}

TEST_P(DialogsScreen, TheComposerMenusHideThePageBehindThem) {
  const QString mode = QString::fromLatin1(GetParam());
  Screen screen(u"DialogsScene.qml"_s, mode, {1280, 800});
  QObject *composer = screen.root()->property("composer").value<QObject *>();
  ASSERT_TRUE(composer);
  for (const auto &[button, name] : {std::pair{"attachButton", "attachMenu"}, std::pair{"workLevelChip", "levelMenu"}}) {
    SCOPED_TRACE(name);
    const QImage before = screen.grab(u"composer-behind-"_s + QString::fromLatin1(name) + u"-"_s + mode);
    click(screen, findItem(screen.root(), QString::fromLatin1(button)));
    QObject *menu = composer->findChild<QObject *>(QString::fromLatin1(name));
    ASSERT_TRUE(menu);
    ASSERT_TRUE(pumpUntil([&] { return menu->property("appear").toDouble() == 1; }));
    const QImage after = screen.grab(u"composer-over-"_s + QString::fromLatin1(name) + u"-"_s + mode);
    const QRect strip = glassOnlyStrip(popupItem(menu));
    const double behind = localContrast(before, strip);
    const double through = localContrast(after, strip);
    EXPECT_GT(behind, 4) << "no text behind the menu to hide";
    EXPECT_LT(through, behind / 4) << "the page reads through the menu: " << through << " of " << behind;
    QTest::mouseClick(&screen.view(), Qt::LeftButton, {}, QPoint(600, 20));
    ASSERT_TRUE(pumpUntil([&] { return !menu->property("visible").toBool(); }));
  }
}

TEST_P(DialogsScreen, TheQuestionDialogHidesThePageBehindIt) {
  const QString mode = QString::fromLatin1(GetParam());
  Screen screen(u"DialogsScene.qml"_s, mode, {1280, 800});
  QObject *question = screen.root()->property("question").value<QObject *>();
  QMetaObject::invokeMethod(question, "open");
  QTest::qWait(400);
  const QImage image = screen.grab(u"question-dialog-"_s + mode);
  QQuickItem *panel = popupItem(question);
  ASSERT_TRUE(panel);
  // A strip inside the dialog's padding, between its edge and its content:
  // only the dialog's own surface may show there, never the text behind.
  const QRectF at = sceneRect(panel);
  const QRect strip(int(at.left()) + 4, int(at.top()) + 24, 12, int(at.height()) - 48);
  // The surface is one colour there (the glass's veil and rim make it a
  // little lighter than the palette's own): the most common one.
  QHash<QRgb, int> counts;
  for (int y = strip.top(); y <= strip.bottom(); ++y)
    for (int x = strip.left(); x <= strip.right(); ++x) ++counts[image.pixel(x, y) & 0xFFF0F0F0];
  const QRgb surface = std::max_element(counts.begin(), counts.end()).key();
  const int foreign = inkIn(image, strip, QColor::fromRgb(surface));
  EXPECT_LT(foreign, strip.width() * strip.height() / 50) << "the chat reads through the dialog";
}

TEST_P(DialogsScreen, ADialogsButtonsStandOnOneLine) {
  const QString mode = QString::fromLatin1(GetParam());
  Screen screen(u"DialogsScene.qml"_s, mode, {1280, 800});
  QObject *approval = screen.root()->property("approval").value<QObject *>();
  QMetaObject::invokeMethod(approval, "open");
  QTest::qWait(400);
  screen.grab(u"approval-dialog-"_s + mode);
  QQuickItem *deny = findItem(popupItem(approval), u"denyButton"_s);
  QQuickItem *allow = findItem(popupItem(approval), u"allowButton"_s);
  ASSERT_TRUE(deny && allow);
  EXPECT_EQ(sceneRect(deny).top(), sceneRect(allow).top());
  EXPECT_EQ(sceneRect(deny).height(), sceneRect(allow).height());
}

INSTANTIATE_TEST_SUITE_P(Palettes, DialogsScreen, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace q7::test
