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
#include <QWheelEvent>

#include <cstdlib>
#include <memory>
#include <optional>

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
  QQuickItem *list() const { return page->property("messageList").value<QQuickItem *>(); }
  // The delegate of the item with this id, when the list has made one.
  QQuickItem *rowOf(const QString &id) const {
    QQuickItem *content = list()->property("contentItem").value<QQuickItem *>();
    for (QQuickItem *row : content->childItems())
      if (row->property("itemId").toString() == id) return row;
    return nullptr;
  }
  // The row is drawn inside the list's viewport, its end included.
  bool onScreen(const QString &id) const {
    QQuickItem *row = rowOf(id);
    if (!row || !row->isVisible()) return false;
    const QPointF top = row->mapToItem(list(), QPointF(0, 0));
    const QPointF bottom = row->mapToItem(list(), QPointF(0, row->height()));
    return top.y() < list()->height() && bottom.y() >= 0 && bottom.y() <= list()->height() + 1;
  }
  bool jumpShown() const { return find(QStringLiteral("jumpToLatest"))->property("shown").toBool(); }
  // The wheel turned up (towards older messages) by notches, down for fewer
  // than none, at x across the list (its middle unless given).
  void wheel(int notches, std::optional<qreal> x = std::nullopt) {
    const QPointF at = list()->mapToScene(QPointF(x.value_or(list()->width() / 2), list()->height() / 2));
    for (int i = 0; i < std::abs(notches); ++i) {
      QWheelEvent event(at, window.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      // The list reads the wheel's speed from the events' times.
      wheelTime += 50;
      event.setTimestamp(wheelTime);
      QGuiApplication::sendEvent(&window, &event);
      settle();
    }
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
  quint64 wheelTime = 1'000'000;
  std::unique_ptr<SettingsProvider> settings;
  QQuickWindow window;
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> page;
};

}  // namespace q7::ui
