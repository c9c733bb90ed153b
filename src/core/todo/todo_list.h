#pragma once
// The run's checklist: written whole by the checklist tool, shown above the
// chat, repeated to the model every turn. Error texts go back to the model.

#include <QList>
#include <QString>

#include <optional>

namespace q7 {

enum class TodoStatus { pending, inProgress, completed };

// The checklist tool's spelling: "pending", "in_progress", "completed".
QString todoStatusWireName(TodoStatus status);
std::optional<TodoStatus> parseTodoStatus(const QString &wireName);

struct TodoItem {
  QString content;
  TodoStatus status = TodoStatus::pending;

  bool operator==(const TodoItem &) const = default;
};

class TodoList {
 public:
  explicit TodoList(int maxItems = 30) : maxItems_(maxItems) {}

  // Replaces the whole list, or answers an error text and changes nothing.
  std::optional<QString> replace(const QList<TodoItem> &items, const std::optional<QString> &goal);

  int maxItems() const { return maxItems_; }
  QList<TodoItem> items() const { return items_; }
  std::optional<TodoItem> current() const;
  int doneCount() const;
  bool isEmpty() const { return items_.isEmpty(); }
  bool isNotEmpty() const { return !items_.isEmpty(); }
  std::optional<QString> goal() const { return goal_; }

 private:
  int maxItems_;
  QList<TodoItem> items_;
  std::optional<QString> goal_;
};

}  // namespace q7
