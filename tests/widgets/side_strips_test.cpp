// The strips above the composer in a window: the running time advances on
// the clock only while a task runs, the checklist folds, the banner reads
// the run's figures.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/ui_engine.h"
#include "core/util/clock.h"
#include "shell/find_item.h"
#include "support/value_rows.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;

// Each test loads one strip into a real window, hands it rows or figures, and reads its texts back
// by object name. Time moves only through `clock`, so running times are exact.
class SideStrips : public ::testing::Test {
 protected:
  // `type` is the QML type's name and is pasted into the document. The returned item stays owned
  // by `view`.
  QQuickItem *load(const char *type) {
    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData(QByteArray("import QtQuick\nimport Q7\n") + type + " { width: 700 }", QUrl(u"file:///strip.qml"_s));
    view.reset(qobject_cast<QQuickItem *>(component.create()));
    EXPECT_TRUE(view) << component.errorString().toStdString();
    view->setParentItem(window.contentItem());
    window.resize(720, 400);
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

  // The rows a component is handed, as the chat state hands its list
  // models: one model that changes row by row.
  void setRows(QQuickItem *component, const char *property, const QVariantList &values) {
    // The same model is refilled on each call, so from the second call on the strip has to follow
    // the model's row changes; the property's pointer does not change.
    rows.setRows(test::valueRows(values));
    component->setProperty(property, QVariant::fromValue(&rows));
  }

  // Declared first and so destroyed last, after the item that reads it.
  ValueListModel rows;
  ManualClock clock{1'700'000'000'000'000LL};
  ScopedClock scoped{clock};
  QQuickWindow window;
  QQmlEngine engine;
  std::unique_ptr<QQuickItem> view;
};

// `startedAt` is the fixture clock's start in milliseconds (the clock itself counts microseconds),
// so a task's running time equals what the test has advanced. An invalid exit code stands for
// none.
QVariantMap task(const char *id, const char *command, bool running, QVariant exitCode = {}, qint64 elapsedMs = 0) {
  return {{u"id"_s, QString::fromLatin1(id)},
          {u"command"_s, QString::fromLatin1(command)},
          {u"startedAt"_s, qint64(1'700'000'000'000)},
          {u"running"_s, running},
          {u"exitCode"_s, exitCode},
          {u"elapsedMs"_s, elapsedMs},
          {u"timedOut"_s, false}};
}

// At 59'000 ms the strip says 59 seconds; 2'000 more make 61 seconds, shown as one minute and one
// second. No rows are set in between, so the change comes from the clock alone.
TEST_F(SideStrips, RunningTimesAdvanceOnlyWhileATaskRuns) {
  QQuickItem *strip = load("BackgroundTasksStrip");
  setRows(strip, "tasks", QVariantList{task("bg-1", "sleep 100", true), task("bg-2", "true", false, 0, 2000)});
  clock.advance(59'000);
  EXPECT_EQ(text(u"backgroundSummary"_s), u"后台 1 个在跑 · 1 个已结束"_s);
  EXPECT_EQ(text(u"backgroundCurrent"_s), u"· sleep 100 · 59 秒"_s);
  clock.advance(2000);
  EXPECT_EQ(text(u"backgroundCurrent"_s), u"· sleep 100 · 1 分 1 秒"_s);
  // Looked up in the object tree because a timer is not a visual item that find() could return.
  QObject *ticker = strip->findChild<QObject *>(u"ticker"_s);
  ASSERT_TRUE(ticker);
  EXPECT_TRUE(ticker->property("running").toBool());

  // The first task ends without an exit code and must still count as ended.
  setRows(strip, "tasks", QVariantList{task("bg-1", "sleep 100", false, QVariant(), 61'000),
                                           task("bg-2", "true", false, 0, 2000)});
  EXPECT_FALSE(ticker->property("running").toBool()) << "no task runs, no ticker";
  EXPECT_EQ(text(u"backgroundSummary"_s), u"后台任务 · 都结束了"_s);
  EXPECT_TRUE(find(u"clearFinished"_s)->isVisible());
}

TEST_F(SideStrips, TheChecklistAndTheBanner) {
  QQuickItem *strip = load("TodoStrip");
  const auto item = [](const char *content, const char *status) {
    return QVariantMap{{u"content"_s, QString::fromUtf8(content)}, {u"status"_s, QString::fromLatin1(status)}};
  };
  // Two of five are completed, giving 2/5, and the line names the item in progress, not the first
  // pending one.
  setRows(strip, "items", QVariantList{item("列目录", "completed"), item("读文件", "completed"),
                                           item("写笔记", "in_progress"), item("检查", "pending"),
                                           item("收尾", "pending")});
  EXPECT_EQ(text(u"todoCount"_s), u"2/5"_s);
  EXPECT_EQ(text(u"todoLine"_s), u"写笔记"_s);
  setRows(strip, "items", QVariantList{item("a", "completed"), item("b", "completed")});
  EXPECT_EQ(text(u"todoLine"_s), u"全部做完了"_s);
  EXPECT_TRUE(find(u"progressRing"_s)->property("complete").toBool());
  setRows(strip, "items", QVariantList{});
  EXPECT_FALSE(strip->isVisible());

  // load() creates the new item before it lets the old one go, so without this the checklist and
  // the banner would exist side by side.
  view.reset();
  QQuickItem *banner = load("UnattendedBanner");
  EXPECT_EQ(text(u"bannerStatus"_s), u"无人值守：准备中…"_s);
  // Only the used figures are set; the limits in the text, 80 turns and 800'000 tokens, are the
  // banner's own. 85'000 tokens read as 8.5 units of ten thousand.
  banner->setProperty("turns", 3);
  banner->setProperty("tokens", 85000);
  banner->setProperty("queued", 2);
  EXPECT_EQ(text(u"bannerStatus"_s), u"无人值守 · 第 3/80 轮 · 8.5 万 / 80 万 token · 队列还有 2 件"_s);
  EXPECT_FALSE(find(u"hotkeyHint"_s)->isVisible()) << "no hint without the hot key";
  banner->setProperty("hotkeyRegistered", true);
  EXPECT_TRUE(find(u"hotkeyHint"_s)->isVisible());
}

}  // namespace
}  // namespace q7::ui
