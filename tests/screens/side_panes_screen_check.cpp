/*
 * Feeds a workflow tracker, a checklist and a list of background commands by hand and checks how
 * the side panes draw them in both palettes. The tracker runs on a manual clock, so no time shown
 * depends on the machine. Events go to the tracker, and the test then emits the view's changed
 * signal so that the scene reads it again. Once the workflow is pictured, the command rows are
 * filled in and the tab is switched, and the two pictures are compared at one point.
 */
#include <gtest/gtest.h>

#include <QQuickItem>

#include "core/todo/todo_list.h"
#include "core/util/clock.h"
#include "core/view/palette.h"
#include "providers/chat_provider.h"
#include "screen.h"
#include "support/value_rows.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

QVariantMap todo(const char *content, const char *status) {
  return {{u"content"_s, QString::fromUtf8(content)}, {u"status"_s, QString::fromLatin1(status)}};
}

// One row for the background tab. `exitCode` stays an empty QVariant while the command runs; a
// finished one carries a number, where 0 is success.
QVariantMap task(const char *id, const char *command, bool running, QVariant exitCode, const char *output) {
  return {{u"id"_s, QString::fromLatin1(id)},     {u"command"_s, QString::fromUtf8(command)},
          {u"startedAt"_s, qint64(1'700'000'000'000)}, {u"running"_s, running},
          {u"exitCode"_s, exitCode},              {u"elapsedMs"_s, 4200},
          {u"timedOut"_s, false},                 {u"output"_s, QString::fromUtf8(output)}};
}

// A run in the middle of its checklist: two tools done, one failed, one
// sub-agent, then ended as "未完成".
TEST(SidePanesScreen, TheWorkflowCardAndTheWorkbenchInBothPalettes) {
  // The clock lives outside the loop, so the dark pass starts 187'000 later than the light one
  // did.
  ManualClock clock{1'700'000'065'000'000LL};
  ScopedClock scoped{clock};
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // The tracker, the view and both list models are declared before the screen and so outlive it;
    // the scene is given only pointers to them.
    WorkflowTracker tracker(&clock);
    WorkflowView workflow(&tracker, nullptr);
    ValueListModel todos;
    todos.setRows(valueRows({todo("列出下载目录", "completed"), todo("按类型分文件夹", "in_progress"),
                             todo("写一份整理记录", "pending")}));
    ValueListModel tasks;
    Screen screen(u"SidePanesScene.qml"_s, dark ? u"dark"_s : u"light"_s, {1000, 640},
                  {{u"workflow"_s, QVariant::fromValue<QObject *>(&workflow)},
                   {u"todos"_s, QVariant::fromValue(&todos)},
                   {u"tasks"_s, QVariant::fromValue(&tasks)}});
    TodoList list;
    list.replace({{u"列出下载目录"_s, TodoStatus::completed}, {u"按类型分文件夹"_s, TodoStatus::inProgress},
                  {u"写一份整理记录"_s, TodoStatus::pending}},
                 u"整理下载目录"_s);
    tracker.start(u"整理下载目录"_s, list);
    tracker.onEvent(TurnStarted{});
    tracker.onEvent(ToolCallStarted{ToolCall{u"c1"_s, u"list_dir"_s, Json::object()}});
    tracker.onEvent(ToolCallStarted{ToolCall{u"c2"_s, u"run_subagent"_s, Json::object()}});
    tracker.onEvent(UsageReported{UsageChunk{42'000, 1'530, 0}});
    Q_EMIT workflow.changed();
    clock.advance(187'000);
    tracker.finish(u"未完成"_s);
    Q_EMIT workflow.changed();

    auto *overlay = findItem(screen.root(), u"overlay"_s);
    ASSERT_TRUE(overlay);
    // The graph is measured next, so the overlay has to be expanded already; the test does not
    // open it itself.
    ASSERT_TRUE(overlay->property("overlayState").value<QObject *>()->property("expanded").toBool());
    const QImage image = screen.grab(dark ? u"side-panes-dark"_s : u"side-panes-light"_s);
    const view::Q7Colors &palette = dark ? view::Q7Colors::dark() : view::Q7Colors::light();

    auto *graph = findItem(screen.root(), u"workflowGraph"_s);
    ASSERT_TRUE(graph);
    const QRect graphArea = graph->mapRectToScene(QRectF(0, 0, graph->width(), graph->height())).toRect();
    // Sampled just inside the graph's corner, because the graph stands on a card whose fill need
    // not be the page's background.
    const QColor cardFill = image.pixelColor(graphArea.topLeft() + QPoint(6, 6));
    EXPECT_GT(inkIn(image, graphArea, cardFill), 400) << "the graph is not drawn";
    // The verify station shows the warning colour after "未完成".
    const QPointF verify = graph->mapToScene(QPointF(graph->width() / 2 - 0.3 * 168 * 0.7071,
                                                     graph->height() / 2 + 0.3 * 168 * 0.7071));
    // The point is 0.3 × 168 × 0.7071, about 35.6, to the left of the centre and as far below it:
    // on the lower left diagonal, 50.4 from the centre.
    EXPECT_TRUE(sameColor(image.pixelColor(verify.toPoint()), palette.warning, 40))
        << image.pixelColor(verify.toPoint()).name().toStdString();

    auto *goal = findItem(screen.root(), u"tasksGoal"_s);
    ASSERT_TRUE(goal);
    EXPECT_EQ(goal->property("text").toString(), u"整理下载目录"_s);
    const QRect goalArea = goal->mapRectToScene(QRectF(0, 0, goal->width(), goal->height())).toRect();
    // The reference is the label's own top right corner, which has to be free of text for the
    // count to mean anything.
    EXPECT_GT(inkIn(image, goalArea, image.pixelColor(goalArea.topRight() + QPoint(-2, 2))), 40)
        << "the goal text is not drawn";

    // The background tab with a running, a finished and a failed command.
    tasks.setRows(valueRows({task("bg-1", "npm run dev -- --port 5173", true, {}, "ready in 412 ms\n  ➜  Local:   http://localhost:5173/"),
                                                     task("bg-2", "make test", false, 0, "all 42 passed"),
                                                     task("bg-3", "python3 scripts/migrate_database.py --all", false, 3, "")}));
    screen.root()->setProperty("tab", u"background"_s);
    // The rows are created after the tab changes; waiting for the last of the three means the
    // others can be looked up too.
    ASSERT_TRUE(pumpUntil([&] { return findItem(screen.root(), u"taskRow-bg-3"_s) != nullptr; }));
    const QImage tasksShot = screen.grab(dark ? u"side-panes-background-dark"_s : u"side-panes-background-light"_s);
    // Every row has its own taskWord, so the row is found first and the word inside it. The row
    // must exist, as its result is used unchecked.
    const auto word = [&](const QString &id) {
      return findItem(findItem(screen.root(), u"taskRow-"_s + id), u"taskWord"_s)->property("text").toString();
    };
    // Exit code 0 reads as done and exit code 3 as failed.
    EXPECT_EQ(word(u"bg-2"_s), u"完成"_s);
    EXPECT_EQ(word(u"bg-3"_s), u"失败"_s);
    // The shortening has to be in the text itself: a cut made by the label's own eliding would not
    // show in its `text` property.
    EXPECT_TRUE(findItem(findItem(screen.root(), u"taskRow-bg-3"_s), u"taskLine"_s)->property("text").toString().endsWith(u"…"_s));
    auto *selected = findItem(screen.root(), u"taskRow-bg-1"_s);
    const QPoint inSelected = selected->mapToScene(QPointF(selected->width() - 90, 3)).toPoint();
    // The same point is read in the pictures of the two tabs, near the row's top edge to keep
    // clear of its text. bg-1 counts as selected without any click.
    EXPECT_FALSE(sameColor(tasksShot.pixelColor(inSelected), image.pixelColor(inSelected), 1))
        << "the selected row has its own background";
  }
}

}  // namespace
}  // namespace q7::test
