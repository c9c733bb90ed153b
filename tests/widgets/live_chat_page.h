#pragma once
// The chat page in a window over the real chat and settings states: a
// booted runtime on SQLite files, the scripted model server and a manual
// clock, as the application's root wires them.

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/ui_engine.h"
#include "providers/chat_run_fixture.h"
#include "providers/chat_state_fixture.h"
#include "providers/qml_registration.h"
#include "providers/settings_provider.h"
#include "shell/find_item.h"

namespace q7::ui {

class LiveChatPage : public test::ChatStateTest {
 protected:
  void SetUp() override {
    test::ChatStateTest::SetUp();
    registerStateQmlTypes();
    make(&clock);
    // As the application root does, so the page leaves its loading mark.
    test::await(chat->loadAsync());
    settings = std::make_unique<SettingsProvider>(runtime->secureStore(), runtime->settings());
    settings->setSessionControl(chat.get());
    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Q7\nChatPage { }", QUrl(QStringLiteral("file:///page.qml")));
    page.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{QStringLiteral("chat"), QVariant::fromValue(static_cast<QObject *>(chat.get()))},
         {QStringLiteral("settings"), QVariant::fromValue(static_cast<QObject *>(settings.get()))}})));
    ASSERT_TRUE(page) << component.errorString().toStdString();
    page->setParentItem(window.contentItem());
    resize(1000);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.requestActivate();
    ASSERT_TRUE(scratch.isValid());
  }
  void TearDown() override {
    page.reset();
    QCoreApplication::processEvents();
    settings.reset();
    test::ChatStateTest::TearDown();
  }

  // The page fills the window unless pageWidth says less (as beside the
  // shell's sidebar).
  void resize(int width, int height = 760, int pageWidth = 0) {
    window.resize(width, height);
    page->setSize(QSizeF(pageWidth > 0 ? pageWidth : width, height));
    settle();
  }
  QQuickItem *find(const QString &name) const { return test::findItem(window.contentItem(), name); }
  QQuickItem *one(const QString &name) const {
    QQuickItem *item = find(name);
    EXPECT_TRUE(item) << name.toStdString();
    return item;
  }
  QObject *approvalDialog() const { return page->property("approvalDialog").value<QObject *>(); }
  QObject *pageChild(const QString &name) const { return page->findChild<QObject *>(name); }
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void click(QQuickItem *item) {
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->isVisible()) << item->objectName().toStdString();
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    settle();
  }
  void key(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(&window, static_cast<Qt::Key>(key), modifiers);
    settle();
  }
  // Types into the composer and presses Enter.
  void say(const QString &text) {
    QQuickItem *field = one(QStringLiteral("composerField"));
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    field->setProperty("text", text);
    key(Qt::Key_Return);
  }
  QString draftText() const {
    QQuickItem *field = find(QStringLiteral("composerField"));
    return field ? field->property("text").toString() : QString();
  }
  qsizetype storedRows() { return sqlRows(QStringLiteral("SELECT id FROM messages;")).size(); }
  QString write(const QString &name, const QByteArray &bytes) {
    QFile file(scratch.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  }

  QTemporaryDir scratch;
  std::unique_ptr<SettingsProvider> settings;
  QQuickWindow window;
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> page;
};

}  // namespace q7::ui
