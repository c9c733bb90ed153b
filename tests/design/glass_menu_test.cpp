// Only a key press of Escape that is not an auto-repeat closes the glass
// menu; Qt Quick Test cannot send a repeat, so it is sent from here.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "app/ui_engine.h"

namespace q7::ui {
namespace {

TEST(GlassMenuKeys, RepeatedEscapeLeavesItOpen) {
  // The window outlives the items it shows: a canvas torn down after its
  // window leaves its painted images behind.
  QQuickWindow window;
  QQmlEngine engine;
  prepareEngine(engine);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Q7\nItem { width: 600; height: 400; property alias menu: m; GlassMenu { id: m } }",
                    QUrl(QStringLiteral("file:///menu.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  root->setParentItem(window.contentItem());
  window.resize(600, 400);
  window.show();
  window.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QObject *menu = root->property("menu").value<QObject *>();
  QSignalSpy finished(menu, SIGNAL(finished(QString)));
  QMetaObject::invokeMethod(menu, "openAt", Q_ARG(QVariant, QVariant(QRectF(400, 40, 30, 30))));
  QTRY_VERIFY_WITH_TIMEOUT(menu->property("opened").toBool(), 60000);

  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
  QGuiApplication::sendEvent(&window, &repeat);
  QTest::qWait(50);
  EXPECT_TRUE(menu->property("opened").toBool());
  EXPECT_EQ(finished.count(), 0);

  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QGuiApplication::sendEvent(&window, &press);
  QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
  EXPECT_EQ(finished[0][0].toString(), QString());
}

}  // namespace
}  // namespace q7::ui
