/*
 * Checks the rules by which a to-do list accepts or refuses a whole new set of items. replace()
 * returns nothing on success and an error text on refusal, hence the many EXPECT_FALSE, and a
 * refusal leaves both items and goal as they were. The goal is fixed by the first list that brings
 * one and goes when the list is emptied.
 */
#include "core/todo/todo_list.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Items in progress come first, then completed ones, then pending: itemsOf(3, 1, 1) gives one of
// each in that order.
QList<TodoItem> itemsOf(int count, int inProgress = 0, int completed = 0) {
  QList<TodoItem> items;
  for (int i = 0; i < count; ++i) {
    TodoStatus status = TodoStatus::pending;
    if (i < inProgress) status = TodoStatus::inProgress;
    else if (i < inProgress + completed) status = TodoStatus::completed;
    items.append({u"step %1"_s.arg(i), status});
  }
  return items;
}

TEST(TodoList, RefusalsComeInOrderAndChangeNothing) {
  // The case with 31 items and two in progress breaks two rules and must report the length,
  // because that is checked first.
  struct Case {
    QList<TodoItem> items;
    QString error;
  } cases[] = {
      {itemsOf(31), u"清单最多 30 条，这次给了 31 条。拆小一点，只保留这次真正要做的步骤。"_s},
      {itemsOf(31, 2), u"清单最多 30 条，这次给了 31 条。拆小一点，只保留这次真正要做的步骤。"_s},
      {itemsOf(3, 2), u"同时只能有 1 条 in_progress，这次给了 2 条。把真正在做的那个标成 in_progress，其余写 pending。"_s},
      {{{u"a"_s, TodoStatus::pending}, {u"   "_s, TodoStatus::pending}}, u"有一条 content 是空的。每一步都要写清楚做什么。"_s},
  };
  for (const auto &c : cases) {
    TodoList list;
    ASSERT_FALSE(list.replace(itemsOf(2), u"原目标"_s));
    EXPECT_EQ(list.replace(c.items, u"新"_s), c.error);
    EXPECT_EQ(list.items(), itemsOf(2));
    EXPECT_EQ(list.goal(), u"原目标"_s);
  }
}

TEST(TodoList, ThirtyItemsAreAccepted) {
  TodoList list;
  // Thirty is the limit itself and still fits.
  EXPECT_FALSE(list.replace(itemsOf(30, 1), std::nullopt));
  EXPECT_EQ(list.items().size(), 30);
}

// The goal is trimmed when stored. A later goal is ignored while items remain, and one that comes
// with an empty list is dropped together with the old.
TEST(TodoList, GoalIsKeptWhileTheListLives) {
  TodoList list;
  EXPECT_FALSE(list.replace(itemsOf(2), u" 写周报 "_s));
  EXPECT_EQ(list.goal(), u"写周报"_s);
  EXPECT_FALSE(list.replace(itemsOf(3), u"别的"_s));
  EXPECT_EQ(list.goal(), u"写周报"_s);
  EXPECT_FALSE(list.replace({}, u"忽略"_s));
  EXPECT_FALSE(list.goal());
  EXPECT_TRUE(list.isEmpty());
  EXPECT_FALSE(list.replace(itemsOf(1), u"第二个"_s));
  EXPECT_EQ(list.goal(), u"第二个"_s);
}

TEST(TodoList, GoalSetLaterWhenTheFirstListHadNone) {
  TodoList list;
  EXPECT_FALSE(list.replace(itemsOf(1), std::nullopt));
  // A goal of blanks counts as none, so the place stays free for a later one.
  EXPECT_FALSE(list.replace(itemsOf(1), u"  "_s));
  EXPECT_FALSE(list.goal());
  EXPECT_FALSE(list.replace(itemsOf(2), u"补上"_s));
  EXPECT_EQ(list.goal(), u"补上"_s);
}

TEST(TodoList, CurrentAndDoneCount) {
  TodoList list;
  EXPECT_FALSE(list.replace(itemsOf(3, 0, 2), std::nullopt));
  // Two items are completed and one is pending; a pending item is not the current one.
  EXPECT_FALSE(list.current());
  EXPECT_EQ(list.doneCount(), 2);
  EXPECT_FALSE(list.replace(itemsOf(3, 1, 1), std::nullopt));
  EXPECT_EQ(list.current()->content, u"step 0"_s);
  EXPECT_TRUE(list.isNotEmpty());
}

TEST(TodoList, StatusWireNames) {
  for (auto status : {TodoStatus::pending, TodoStatus::inProgress, TodoStatus::completed})
    EXPECT_EQ(parseTodoStatus(todoStatusWireName(status)), status);
  EXPECT_EQ(todoStatusWireName(TodoStatus::inProgress), u"in_progress"_s);
  // The wire name has an underscore; the C++ spelling is refused.
  EXPECT_FALSE(parseTodoStatus(u"inProgress"_s));
}

}  // namespace
}  // namespace q7
