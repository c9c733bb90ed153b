/*
 * Checks and stores a checklist and its goal. A new list passes every check in replace before the
 * members are touched, so a refused one leaves the old list and goal as they were. The queries
 * then read the stored items.
 */
#include "core/todo/todo_list.h"

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString todoStatusWireName(TodoStatus status) {
  switch (status) {
    case TodoStatus::pending:
      return u"pending"_s;
    case TodoStatus::inProgress:
      return u"in_progress"_s;
    case TodoStatus::completed:
      return u"completed"_s;
  }
  return u"pending"_s;
}

std::optional<TodoStatus> parseTodoStatus(const QString &wireName) {
  if (wireName == u"pending") return TodoStatus::pending;
  if (wireName == u"in_progress") return TodoStatus::inProgress;
  if (wireName == u"completed") return TodoStatus::completed;
  return std::nullopt;
}

std::optional<QString> TodoList::replace(const QList<TodoItem> &items, const std::optional<QString> &goal) {
  // With the default limit, 30 items pass and 31 are refused.
  if (items.size() > maxItems_) {
    return u"清单最多 %1 条，这次给了 %2 条。拆小一点，只保留这次真正要做的步骤。"_s.arg(maxItems_).arg(items.size());
  }
  const auto inProgress =
      std::count_if(items.begin(), items.end(), [](const TodoItem &i) { return i.status == TodoStatus::inProgress; });
  if (inProgress > 1) {
    return u"同时只能有 1 条 in_progress，这次给了 %1 条。把真正在做的那个标成 in_progress，其余写 pending。"_s.arg(
        inProgress);
  }
  for (const TodoItem &item : items) {
    if (trim(item.content).isEmpty()) return u"有一条 content 是空的。每一步都要写清楚做什么。"_s;
  }

  // Read before items_ is overwritten, because the goal rule below depends on the old list.
  const bool wasEmpty = items_.isEmpty();
  items_ = items;
  // A goal stays for the life of a list: a second call with another goal keeps the first one,
  // unless the list had been emptied in between.
  if (goal && !trim(*goal).isEmpty() && (wasEmpty || !goal_)) goal_ = trim(*goal);
  if (items_.isEmpty()) goal_.reset();
  return std::nullopt;
}

std::optional<TodoItem> TodoList::current() const {
  // The first match is the only one, since replace refuses two.
  for (const TodoItem &item : items_)
    if (item.status == TodoStatus::inProgress) return item;
  return std::nullopt;
}

int TodoList::doneCount() const {
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(), [](const TodoItem &i) { return i.status == TodoStatus::completed; }));
}

}  // namespace q7
