/*
 * Turns the state of checklists, background commands and unattended runs into short Chinese status
 * texts. The functions keep no state: time comes in as an argument, so a running task's label
 * moves on only when the caller asks again with a later now. The number formatters at the top feed
 * the task and unattended texts below.
 */
#include "core/view/side_views.h"

#include <cmath>

#include "core/agent/short_form.h"
#include "core/agent/unattended_budget.h"

namespace q7::view {

using namespace Qt::StringLiterals;

QString tokenCount(qint64 tokens) {
  if (tokens < 10000) return QString::number(tokens);
  if (tokens % 10000 == 0) return QString::number(tokens / 10000) + u" 万"_s;
  // Rounds to whole thousands first, then shows tenths: 15499 becomes 15 and reads 1.5, while
  // 19960 becomes 20 and reads 2.0, keeping its decimal unlike an exact 20000.
  return QString::number(std::round(static_cast<double>(tokens) / 1000) / 10, 'f', 1) + u" 万"_s;
}

QString runningTime(qint64 seconds) {
  if (seconds < 60) return QString::number(seconds) + u" 秒"_s;
  return QString::number(seconds / 60) + u" 分 "_s + QString::number(seconds % 60) + u" 秒"_s;
}

TodoProgress todoProgress(const QList<TodoItem> &items) {
  TodoProgress progress;
  progress.total = static_cast<int>(items.size());
  for (const TodoItem &item : items) {
    if (item.status == TodoStatus::completed) ++progress.done;
    // The first step in progress supplies the line; the loop still runs on to count the completed
    // ones.
    if (item.status == TodoStatus::inProgress && !progress.current) {
      progress.current = true;
      progress.line = item.content;
    }
  }
  // An empty list has 0 of 0 done and so takes the finished text.
  if (!progress.current) progress.line = progress.done == progress.total ? u"全部做完了"_s : u"还没开始下一步"_s;
  return progress;
}

qint64 taskSeconds(const BackgroundTask &task, const QDateTime &now) {
  // A start later than now, as after the clock was set back, counts as 0 seconds.
  if (task.running) return std::max<qint64>(0, task.startedAt.msecsTo(now) / 1000);
  return std::chrono::duration_cast<std::chrono::seconds>(task.elapsed).count();
}

TaskStatus taskStatus(const BackgroundTask &task, const QDateTime &now) {
  if (task.running) return {runningTime(taskSeconds(task, now)), StatusTone::accent};
  // Tested before the exit code, so a task that timed out says so even when it also has a code.
  // The empty check after it must come before the code is read.
  if (task.timedOut) return {u"超时"_s, StatusTone::danger};
  if (!task.exitCode) return {u"没了"_s, StatusTone::danger};
  return {u"退出码 "_s + QString::number(*task.exitCode), *task.exitCode == 0 ? StatusTone::tertiary : StatusTone::danger};
}

BackgroundSummary backgroundSummary(const QList<BackgroundTask> &tasks, const QDateTime &now) {
  BackgroundSummary summary;
  int running = 0;
  const BackgroundTask *first = nullptr;
  for (const BackgroundTask &task : tasks) {
    if (!task.running) continue;
    ++running;
    if (!first) first = &task;
  }
  const int finished = static_cast<int>(tasks.size()) - running;
  summary.anyRunning = running > 0;
  if (running == 0) {
    summary.summary = u"后台任务 · 都结束了"_s;
    return summary;
  }
  summary.summary = u"后台 "_s + QString::number(running) + u" 个在跑"_s;
  if (finished >= 1) summary.summary += u" · "_s + QString::number(finished) + u" 个已结束"_s;
  // At least one task runs here, so first is set; it is the first in list order, whatever the
  // start times.
  summary.current = u"· "_s + shortForm(first->command, 40) + u" · "_s + runningTime(taskSeconds(*first, now));
  return summary;
}

QString unattendedStatus(int turns, qint64 tokens, int queued) {
  const UnattendedBudget budget = budgetOf(UnattendedBudgetLevel::loose);
  QString text = turns > 0 ? u"无人值守 · 第 "_s + QString::number(turns) + u"/"_s + QString::number(budget.turns) +
                                 u" 轮 · "_s + tokenCount(tokens) + u" / "_s + tokenCount(budget.tokens) + u" token"_s
                           : u"无人值守：准备中…"_s;
  if (queued >= 1) text += u" · 队列还有 "_s + QString::number(queued) + u" 件"_s;
  return text;
}

}  // namespace q7::view
