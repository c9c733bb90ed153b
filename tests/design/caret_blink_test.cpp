// The caret of the kit's fields in a real window: Qt's own blinking is off,
// the caret item blinks on the process Clock from the last change and stays
// shown after the desktop's time-out, and a desktop that does not blink
// gets a steady caret.
#include "design/caret_blink.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include <memory>

#include "app/ui_engine.h"
#include "core/util/clock.h"
#include "design/theme.h"

namespace q7::ui {
namespace {

QQuickItem *caretOf(QQuickItem *field) {
  for (QQuickItem *child : field->childItems())
    if (child->objectName() == QStringLiteral("caret")) return child;
  return nullptr;
}

class CaretBlinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appearance.setCaretBlinking({true, 1200, 10'000});
    Theme::install(&theme);
  }
  void TearDown() override {
    root.reset();
    Theme::install(before);
  }

  // The field of that kit component, focused in a shown window.
  QQuickItem *focused(const QString &component) {
    prepareEngine(engine);
    QQmlComponent made(&engine);
    made.setData(("import QtQuick\nimport Q7\nItem { width: 400; height: 200; property alias field: f; " + component +
                  " { id: f; width: 300 } }")
                     .toUtf8(),
                 QUrl(QStringLiteral("file:///caret.qml")));
    root.reset(qobject_cast<QQuickItem *>(made.create()));
    if (!root) {
      ADD_FAILURE() << made.errorString().toStdString();
      return nullptr;
    }
    root->setParentItem(window.contentItem());
    window.resize(400, 200);
    window.show();
    window.requestActivate();
    if (!QTest::qWaitForWindowActive(&window)) return nullptr;
    auto *field = root->property("field").value<QQuickItem *>();
    field->forceActiveFocus();
    return field;
  }

  ManualClock clock;
  ScopedClock scoped{clock};
  FixedDesktopAppearance appearance;
  Theme theme{&appearance};
  Theme *before = Theme::instance();
  QQuickWindow window;
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> root;
};

TEST_F(CaretBlinkTest, BlinksFromTheLastKeyAndStaysShownAfterTheTimeOut) {
  for (const char *component : {"Q7TextField", "Q7TextArea"}) {
    SCOPED_TRACE(component);
    QQuickItem *field = focused(QString::fromLatin1(component));
    ASSERT_TRUE(field);
    QQuickItem *caret = caretOf(field);
    ASSERT_TRUE(caret) << "the field draws Qt's own caret";
    // Qt's blinking would redraw the window twice a cycle for as long as
    // the field has focus.
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    EXPECT_TRUE(field->property("cursorVisible").toBool());
    EXPECT_TRUE(caret->isVisible());
    EXPECT_EQ(caret->property("color").value<QColor>(), field->property("color").value<QColor>());
    EXPECT_EQ(caret->height(), field->property("cursorRectangle").toRectF().height());

    clock.advance(600);
    EXPECT_FALSE(caret->isVisible());
    clock.advance(600);
    EXPECT_TRUE(caret->isVisible());
    clock.advance(7'900);  // 9.1 s: hidden
    EXPECT_FALSE(caret->isVisible());
    // A key shows it at once and starts the time-out over.
    QTest::keyClick(&window, Qt::Key_A);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("a"));
    EXPECT_TRUE(caret->isVisible());
    clock.advance(9'300);
    EXPECT_FALSE(caret->isVisible());
    // Shown from 9.6 s and through the time-out: nothing waits on the clock
    // any more, so nothing wakes to draw.
    clock.advance(300);
    EXPECT_TRUE(caret->isVisible());
    EXPECT_EQ(clock.sleepers(), 0u);
    clock.advance(60'000);
    EXPECT_TRUE(caret->isVisible());

    // Focus elsewhere: no caret.
    root->forceActiveFocus();
    EXPECT_FALSE(caret->isVisible());
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

TEST_F(CaretBlinkTest, FollowsTheDesktopsBlinkSetting) {
  QQuickItem *field = focused(QStringLiteral("Q7TextField"));
  ASSERT_TRUE(field);
  QQuickItem *caret = caretOf(field);
  ASSERT_TRUE(caret);
  clock.advance(700);
  EXPECT_FALSE(caret->isVisible());

  appearance.setCaretBlinking({false, 1200, 10'000});
  EXPECT_TRUE(caret->isVisible());
  clock.advance(700);
  EXPECT_TRUE(caret->isVisible());
  EXPECT_EQ(clock.sleepers(), 0u);

  // A faster cycle and a shorter time-out, from the change on.
  appearance.setCaretBlinking({true, 400, 2'000});
  clock.advance(200);
  EXPECT_FALSE(caret->isVisible());
  clock.advance(1'800);
  EXPECT_TRUE(caret->isVisible());
  EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace
}  // namespace q7::ui
