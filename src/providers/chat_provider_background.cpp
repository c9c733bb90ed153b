// The chat state's view of the code runner's background commands, with a
// desktop notification when one ends.

#include <algorithm>

#include "core/code/code_runner.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/text.h"
#include "providers/chat_provider.h"
#include "providers/state_values.h"
#include "services/runtime/desktop_notices.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[background]";
// Bounds only the command part of a notice; the fixed words and the exit code are added after
// clipping.
constexpr qsizetype kNoticeCommandLimit = 50;

// Both the full listing and single updates pass through this sort, so a row does not jump when one
// source follows the other.
void sortById(QList<BackgroundTask> &tasks) {
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const BackgroundTask &a, const BackgroundTask &b) { return codeUnitLess(a.id, b.id); });
}

}  // namespace

QList<ValueListModel::Row> ChatProvider::backgroundRows() const {
  QList<ValueListModel::Row> rows;
  rows.reserve(backgroundTasks_.size());
  for (const BackgroundTask &task : backgroundTasks_) rows.append({task.id, QVariant::fromValue(BackgroundTaskValue(task))});
  return rows;
}

// The follower starts before the listing is asked for, so a command that changes while the listing
// is being read can still arrive as an update.
void ChatProvider::followBackgroundUpdates() {
  std::shared_ptr<CodeRunner> runner = runtime_ ? runtime_->codeRunner() : nullptr;
  if (!runner) return;
  runDetached(followBackground(QPointer<ChatProvider>(this), runner, backgroundStop_.token()));
  runDetached(loadBackgroundAsync());
}

// Works through `self` instead of `this`, since the provider can be destroyed while the loop is
// suspended. The runner is held by value and so lives as long as the loop.
QCoro::Task<> ChatProvider::followBackground(QPointer<ChatProvider> self, std::shared_ptr<CodeRunner> runner,
                                             StopToken stop) {
  try {
    QCoro::AsyncGenerator<BackgroundTask> updates = runner->backgroundUpdates(stop);
    auto it = co_await updates.begin();
    while (it != updates.end()) {
      if (self && !self->disposed_) self->onBackgroundUpdate(*it);
      co_await ++it;
    }
  } catch (...) {
    debugLine(kTag, u"后台任务的更新断了："_s + failureText(std::current_exception()));
  }
}

QCoro::Task<> ChatProvider::loadBackgroundAsync() {
  if (disposed_) co_return;
  QPointer<ChatProvider> self(this);
  std::shared_ptr<CodeRunner> runner = runtime_->codeRunner();
  try {
    QCoro::Task<QList<BackgroundTask>> listing = runner->listBackground();
    QList<BackgroundTask> tasks = co_await listing;
    // `self` has to be tested first: `disposed_` is a member, and reading it after the provider is
    // destroyed would touch freed memory.
    if (!self || disposed_) co_return;
    sortById(tasks);
    backgroundTasks_ = tasks;
    // Rebuilt from the listing, so a task already listed as finished is not in the set and brings
    // no notification.
    runningBackgroundIds_.clear();
    for (const BackgroundTask &task : tasks)
      if (task.running) runningBackgroundIds_.insert(task.id);
    showBackground();
  } catch (...) {
    debugLine(kTag, u"读后台任务失败："_s + failureText(std::current_exception()));
  }
}

void ChatProvider::onBackgroundUpdate(const BackgroundTask &task) {
  if (disposed_) return;
  const auto found = std::find_if(backgroundTasks_.begin(), backgroundTasks_.end(),
                                  [&task](const BackgroundTask &known) { return known.id == task.id; });
  if (found != backgroundTasks_.end()) *found = task;
  else backgroundTasks_.append(task);
  sortById(backgroundTasks_);
  // The set makes the notice appear once per run. When a known running task reports its end,
  // `remove` returns true and the user is told; a second report of the same end finds no id and
  // stays silent.
  if (task.running) runningBackgroundIds_.insert(task.id);
  else if (runningBackgroundIds_.remove(task.id)) notifyBackgroundDone(task);
  showBackground();
}

// A missing exit code does not equal 0, so such a task counts as stopped and shows a dash. A
// timed-out task counts as stopped too, even with exit code 0.
std::pair<QString, QString> ChatProvider::backgroundDoneNotice(const BackgroundTask &task) {
  const QString command = clipWithSuffix(squish(task.command), kNoticeCommandLimit);
  if (!task.timedOut && task.exitCode == 0) return {u"后台任务完成了"_s, command + u"。点开看输出。"_s};
  const QString code = task.exitCode ? QString::number(*task.exitCode) : u"—"_s;
  return {u"后台任务停了"_s, command + u"（退出码 "_s + code + u"）。点开看输出。"_s};
}

void ChatProvider::notifyBackgroundDone(const BackgroundTask &task) {
  const auto [title, body] = backgroundDoneNotice(task);
  showDesktopNotification(runtime_->desktopShell(), title, body);
}

// The stopped task takes the same path as an update, so if the follower reports the same end,
// whichever comes first gives the one notice.
QCoro::Task<> ChatProvider::stopBackgroundTaskAsync(QString id) {
  if (disposed_) co_return;
  QPointer<ChatProvider> self(this);
  std::shared_ptr<CodeRunner> runner = runtime_->codeRunner();
  try {
    QCoro::Task<BackgroundTask> stopping = runner->stopBackground(id);
    const BackgroundTask task = co_await stopping;
    if (self && !disposed_) onBackgroundUpdate(task);
  } catch (...) {
    debugLine(kTag, u"停任务 "_s + id + u" 失败："_s + failureText(std::current_exception()));
  }
}

// Only this list is trimmed and the runner is not told. A later listing shows whatever the runner
// still returns.
void ChatProvider::dismissFinishedBackgroundTasks() {
  if (disposed_) return;
  const qsizetype removed =
      backgroundTasks_.removeIf([](const BackgroundTask &task) { return !task.running; });
  if (removed > 0) showBackground();
}

}  // namespace q7
