// A chat run's budget without a window: its turn limit over a checklist and
// what its end decides (go on now, the verdict, go on after the verdict).

#include "core/agent/run_budget.h"

#include <gtest/gtest.h>

#include "core/todo/todo_list.h"
#include "core/util/clock.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

// Checks how a run budget turns a checklist into a turn limit, and what it decides when a run
// ends. Checklists and message histories are built by the two helpers and passed straight to the
// budget, so no model or session takes part. In the end-of-run tests the order is reset, then the
// checklist at the start if there is one, then the judgement with the checklist at the end. The
// budget keeps its count of rounds between judgements, which is why the table makes a new one per
// row while the last test keeps one throughout.
TodoList checklistOf(int items, int done) {
  QList<TodoItem> list;
  for (int at = 0; at < items; ++at)
    list.append(TodoItem{u"第 %1 步"_s.arg(at + 1), at < done ? TodoStatus::completed : TodoStatus::pending});
  TodoList todos;
  EXPECT_FALSE(todos.replace(list, u"整理报表"_s).has_value());
  return todos;
}

// A run whose one tool call succeeded.
QList<ChatMessage> toolRun() {
  // The call and its result share the id c1, which ties the tool message to the assistant message
  // that asked for it.
  const ChatMessage calling =
      ChatMessage::assistant(QString(), {.toolCalls = QList<ToolCall>{ToolCall{u"c1"_s, u"get_time"_s, Json::object()}}});
  return {ChatMessage::user(u"几点了"_s), calling,
          ChatMessage::toolResult(u"10:00"_s, u"c1"_s, u"get_time"_s)};
}

TEST(RunBudgetTest, TheChecklistTurnLimitTable) {
  struct Case {
    int base;
    int open;
    int turns;
  };
  // The open items can raise a base or lower it: with 3 open a base of 8 becomes 14 and 30 stays
  // 30, but with 11 open 30 drops to 24.
  const std::vector<Case> cases = {{8, 3, 14}, {8, 10, 24}, {20, 3, 20}, {30, 11, 24}, {30, 3, 30}, {24, 8, 24}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " / " << c.open);
    EXPECT_EQ(RunBudget::turnsForTodo(c.base, c.open), c.turns);
  }
  // An empty checklist gives no limit of its own, even when a base is passed.
  EXPECT_EQ(RunBudget::turnsFor(TodoList(), 30), std::nullopt);
  EXPECT_EQ(RunBudget::turnsFor(checklistOf(11, 0), 30), 24);
  // Three items with one done leave two open, and 12 turns come out although there is no base.
  EXPECT_EQ(RunBudget::turnsFor(checklistOf(3, 1), std::nullopt), 12);
}

// The end of a run, one fresh budget per row.
TEST(RunBudgetTest, TheEndOfARunTable) {
  struct Case {
    const char *name;
    QString stopReason;
    bool tool;
    std::optional<std::pair<int, int>> atStart;  // items, done
    std::optional<std::pair<int, int>> atEnd;
    bool autoApprove;
    bool unattended;
    bool continueNow;
    QString verdict;
    bool continueAfter;
  };
  // Progress is the difference between two of these pairs: open to advanced completes one item,
  // while open to open counts as stalled even though the tool call succeeded.
  const std::pair<int, int> open{2, 0};
  const std::pair<int, int> advanced{2, 1};
  const std::pair<int, int> done{2, 2};
  const std::vector<Case> cases = {
      {"stop", u"stop"_s, false, {}, {}, false, false, false, u"完成"_s, false},
      {"length", u"length"_s, false, {}, {}, false, false, false, u"部分完成"_s, false},
      {"limit, progress", u"max_turns"_s, true, {}, {}, false, false, true, QString(), false},
      {"limit, no tool", u"max_turns"_s, false, {}, {}, false, false, false, u"部分完成"_s, false},
      {"limit, list stalled", u"max_turns"_s, true, open, open, false, false, false, u"未完成"_s, false},
      {"limit, list advanced", u"max_turns"_s, true, open, advanced, false, false, true, QString(), false},
      {"hook abort", u"hook_abort"_s, true, open, open, true, false, false, u"部分完成"_s, false},
      {"list done", u"stop"_s, true, open, done, true, false, false, u"完成"_s, false},
      {"list open, asked each time", u"stop"_s, true, open, advanced, false, false, false, u"未完成"_s, false},
      {"list open, automatic", u"stop"_s, true, open, advanced, true, false, false, u"未完成"_s, true},
      {"list open, unattended", u"stop"_s, true, open, advanced, true, true, false, u"未完成"_s, false},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    RunBudget budget(&clock);
    budget.reset();
    std::optional<TodoList> start;
    if (row.atStart) start = checklistOf(row.atStart->first, row.atStart->second);
    budget.noteChecklistAtStart(start ? &*start : nullptr);
    std::optional<TodoList> end;
    if (row.atEnd) end = checklistOf(row.atEnd->first, row.atEnd->second);
    const QList<ChatMessage> messages = row.tool ? toolRun() : QList<ChatMessage>{ChatMessage::user(u"你好"_s)};
    // The two flags are adjacent bools and go in as unattended, then autoApprove, the reverse of
    // their order in Case; swapping them would still compile.
    const RunBudget::End judged =
        budget.judge(messages, row.stopReason, row.unattended, row.autoApprove, end ? &*end : nullptr, nullptr);
    EXPECT_EQ(judged.continueNow, row.continueNow);
    // A run that goes on at once has no verdict to compare, so those rows leave it empty.
    if (!row.continueNow) EXPECT_EQ(judged.verdict, row.verdict);
    EXPECT_EQ(judged.continueAfter, row.continueAfter);
  }
}

// Asked each time, a run goes on once by itself; with automatic approval six
// times; a reset counts from zero.
TEST(RunBudgetTest, RoundsEndAtThePoliciesLimitAndStartAgainAfterAReset) {
  for (const bool autoApprove : {false, true}) {
    SCOPED_TRACE(autoApprove ? "automatic" : "asked");
    ManualClock clock;
    RunBudget budget(&clock);
    budget.reset();
    const int limit = autoApprove ? RunBudget::kAutoApproveRounds : 1;
    // Every judgement that says go on uses up a round of the same budget. When asked each time,
    // the answers are therefore true, false and, after the reset, true again.
    for (int round = 0; round < limit; ++round)
      EXPECT_TRUE(budget.judge(toolRun(), u"max_turns"_s, false, autoApprove, nullptr, nullptr).continueNow);
    EXPECT_FALSE(budget.judge(toolRun(), u"max_turns"_s, false, autoApprove, nullptr, nullptr).continueNow);
    budget.reset();
    EXPECT_TRUE(budget.judge(toolRun(), u"max_turns"_s, false, autoApprove, nullptr, nullptr).continueNow);
  }
}

}  // namespace
}  // namespace q7::test
