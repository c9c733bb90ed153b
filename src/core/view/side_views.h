#pragma once
// What the strips above the composer say: the checklist's progress, the
// background commands and the unattended run.
//
// Strips above the composer: `TodoStrip`, `UnattendedBanner`,
// `BackgroundTasksStrip`, each made only while it has something to show, over
// `core/view/side_views.h` (`tokenCount` with " 万", `runningTime`,
// `todoProgress`, `taskStatus`, `backgroundSummary`, `unattendedStatus`;
// commands through `shortForm`). The background strip's one-second ticker is a
// `ClockTimer` that runs only while a task runs. They read `chat.todos`
// (`TodoItemValue`: `content`, `status`), `chat.unattended` (`turns`,
// `tokens`), `chat.queuedGoals` and `chat.backgroundTasks` (`{id, command,
// startedAt ms, running, exitCode|null, elapsedMs, timedOut}`).

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include "core/code/background_task.h"
#include "core/todo/todo_list.h"

namespace q7::view {

// Token counts: 9999, "1 万", "1.5 万", "80 万".
QString tokenCount(qint64 tokens);
// Running times: "59 秒", "1 分 1 秒".
QString runningTime(qint64 seconds);

struct TodoProgress {
  int done = 0;
  int total = 0;
  QString line;      // the step in progress, or what to say without one
  bool current = false;  // line is a step's content
};
TodoProgress todoProgress(const QList<TodoItem> &items);

// Whole seconds a task has run: up to now while it runs, else as recorded.
qint64 taskSeconds(const BackgroundTask &task, const QDateTime &now);

enum class StatusTone { accent, danger, tertiary };
struct TaskStatus {
  QString word;
  StatusTone tone = StatusTone::tertiary;
};
TaskStatus taskStatus(const BackgroundTask &task, const QDateTime &now);

struct BackgroundSummary {
  bool anyRunning = false;
  QString summary;  // "后台 2 个在跑 · 1 个已结束" or "后台任务 · 都结束了"
  QString current;  // "· <command, 40> · <time>" of the first running task
};
BackgroundSummary backgroundSummary(const QList<BackgroundTask> &tasks, const QDateTime &now);

// "无人值守 · 第 3/80 轮 · 8.5 万 / 80 万 token · 队列还有 2 件".
QString unattendedStatus(int turns, qint64 tokens, int queued);

}  // namespace q7::view
