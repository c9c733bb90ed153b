// The workbench's background tab over the real chat state and real
// background commands of the process code runner, on virtual time.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <chrono>

#include "../providers/chat_background_fixture.h"
#include "app/ui_engine.h"
#include "providers/qml_registration.h"
#include "shell/find_item.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::await;
using test::pumpUntil;

// Puts the side pane over a chat state from the base fixture and drives it as a user would.
// Commands are real processes while the chat's time is virtual, so tests wait with advanceUntil()
// for the commands and with pumpUntil() for the window to catch up.
class WorkbenchBackground : public test::ChatBackgroundStateTest {
 protected:
  WorkbenchBackground() : ChatBackgroundStateTest(60'000ms) {}
  // The item goes first, so the base fixture is taken down with no QML bound to the chat state.
  void TearDown() override {
    view.reset();
    ChatBackgroundStateTest::TearDown();
  }

  // The chat is set after creation, so the pane must also stand being made without one.
  // `chatState` is only pointed to and has to outlive the view.
  QQuickItem *load(ChatProvider &chatState) {
    // The side pane's file page reads its file through a "Q7.State" object.
    registerStateQmlTypes();
    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Q7\nChatSidePane { width: 420; height: 700; fits: true }",
                      QUrl(u"file:///side.qml"_s));
    view.reset(qobject_cast<QQuickItem *>(component.create()));
    EXPECT_TRUE(view) << component.errorString().toStdString();
    view->setProperty("chat", QVariant::fromValue<QObject *>(&chatState));
    view->setParentItem(window.contentItem());
    window.resize(420, 700);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    return view.get();
  }
  QQuickItem *find(const QString &name) const { return test::findItem(view.get(), name); }
  QString text(const QString &name) const {
    QQuickItem *item = find(name);
    EXPECT_TRUE(item) << name.toStdString();
    return item ? item->property("text").toString() : QString();
  }
  bool shown(const QString &name) const {
    QQuickItem *item = find(name);
    return item && item->isVisible();
  }
  // Gives an empty string when the row has no such word yet, so it can be polled; text() would
  // record a failure for each missing item.
  QString rowWord(const QString &id) const {
    QQuickItem *row = find(u"taskRow-"_s + id);
    QQuickItem *word = test::findItem(row, u"taskWord"_s);
    return word ? word->property("text").toString() : QString();
  }
  QString rowLine(const QString &id) const {
    QQuickItem *line = test::findItem(find(u"taskRow-"_s + id), u"taskLine"_s);
    return line ? line->property("text").toString() : QString();
  }
  // A real click at the item's centre, in window coordinates, so anything lying over the item
  // would receive it. The ASSERT leaves only this helper, not the calling test.
  void tap(QQuickItem *item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
  }
  // Looked up afresh each time because the timer comes and goes with its tab; do not keep the
  // pointer across a tab switch.
  QObject *refreshTimer() const { return view->findChild<QObject *>(u"refreshTimer"_s); }

  QQuickWindow window;
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> view;
};

// Takes five commands through listing, selecting, dismissing and stopping, and ends with the tab
// closed and opened again. `sleeper` is started first because the first task is the one selected
// on its own.
TEST_F(WorkbenchBackground, TheTabListsSelectsStopsAndRefreshesRealCommands) {
  ChatProvider &c = make();
  QQuickItem *side = load(c);
  side->setProperty("paneTab", u"background"_s);
  ASSERT_TRUE(pumpUntil([&] { return shown(u"emptyText"_s); }));
  EXPECT_EQ(text(u"emptyText"_s), u"没有后台任务。跑命令时加 background: true 就会出现在这里。"_s);
  ASSERT_TRUE(refreshTimer());
  EXPECT_TRUE(refreshTimer()->property("running").toBool());

  const QString sleeper = start(u"sleep 30"_s);
  const QString zero = start(u"exit 0"_s);
  const QString three = start(u"exit 3"_s);
  // These two stand on either side of the line's limit: "echo " and 31 letters make 36 characters
  // and stay whole, one letter more is cut back to 36 with an ellipsis.
  const QString whole = start(u"echo "_s + QString(31, u'a'));
  const QString cut = start(u"echo "_s + QString(32, u'a'));
  // The sleeping command has only to be listed, the other four must have ended.
  ASSERT_TRUE(advanceUntil([&] {
    return task(sleeper) && ended(zero) && ended(three) && ended(whole) && ended(cut);
  }));
  ASSERT_TRUE(pumpUntil([&] { return rowWord(three) == u"失败"_s && rowWord(zero) == u"完成"_s; }));
  // Only the unit is checked, since how far virtual time was advanced depends on how long the real
  // commands took.
  EXPECT_TRUE(rowWord(sleeper).endsWith(u" 秒"_s)) << rowWord(sleeper).toStdString();
  EXPECT_EQ(rowLine(whole), whole + u" · echo "_s + QString(31, u'a'));
  EXPECT_EQ(rowLine(cut), cut + u" · echo "_s + QString(31, u'a') + u"…"_s);

  // The strip above the composer reads the same list.
  QQmlComponent stripComponent(&engine);
  // `chat` starts as null and is set once the item exists, so the binding has to cope with both.
  stripComponent.setData("import QtQuick\nimport Q7\nBackgroundTasksStrip { property var chat: null; "
                         "width: 420; tasks: chat ? chat.backgroundTasks : null }",
                         QUrl(u"file:///strip.qml"_s));
  std::unique_ptr<QQuickItem> strip(qobject_cast<QQuickItem *>(stripComponent.create()));
  ASSERT_TRUE(strip) << stripComponent.errorString().toStdString();
  strip->setProperty("chat", QVariant::fromValue<QObject *>(&c));
  strip->setParentItem(window.contentItem());
  EXPECT_EQ(test::findItem(strip.get(), u"backgroundSummary"_s)->property("text").toString(), u"后台 1 个在跑 · 4 个已结束"_s);
  EXPECT_TRUE(test::findItem(strip.get(), u"backgroundCurrent"_s)->property("text").toString().startsWith(u"· sleep 30 · "_s));
  // Taken away before the taps: as a later child of the same parent it lies over the pane and
  // could catch the clicks.
  strip.reset();

  // The first task is selected; a tap selects another.
  EXPECT_EQ(text(u"detailCommand"_s), u"sleep 30"_s);
  EXPECT_TRUE(shown(u"stopTask"_s));
  tap(find(u"taskRow-"_s + three));
  EXPECT_EQ(text(u"detailCommand"_s), u"exit 3"_s);
  EXPECT_FALSE(shown(u"stopTask"_s));
  EXPECT_EQ(text(u"taskOutput"_s), u"（还没有输出）"_s);

  // Dismissed, the selected task hands the selection to the first left.
  c.dismissFinishedBackgroundTasks();
  ASSERT_TRUE(pumpUntil([&] { return text(u"detailCommand"_s) == u"sleep 30"_s; }));
  // The list lets the row go as a row: its delegate is deleted later.
  EXPECT_TRUE(pumpUntil([&] { return find(u"taskRow-"_s + three) == nullptr; }));

  // Without this stop the command would still run, and dismissing finished tasks would not empty
  // the list.
  tap(find(u"stopTask"_s));
  ASSERT_TRUE(advanceUntil([&] { return ended(sleeper); }));
  c.dismissFinishedBackgroundTasks();
  ASSERT_TRUE(pumpUntil([&] { return shown(u"emptyText"_s); }));

  // The refresh lives with the tab.
  side->setProperty("paneTab", u"files"_s);
  // The closed tab's objects are deleted later; without delivering that here, the lookup could
  // still find the old timer.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(refreshTimer(), nullptr);
  side->setProperty("paneTab", u"background"_s);
  ASSERT_TRUE(refreshTimer());
  EXPECT_TRUE(refreshTimer()->property("running").toBool());
}

}  // namespace
}  // namespace q7::ui
