/*
 * Drives a tracker with the events of an agent run and checks the snapshot it builds for display.
 * A run begins with start, goes on through onEvent and syncTodo, and ends with a completion or
 * failure event, after which finish may add a verdict. Node states are derived from the counters
 * and flags gathered on the way. A manual clock makes the elapsed times exact.
 */
#include "core/agent/workflow_tracker.h"

#include <gtest/gtest.h>

#include "core/todo/todo_list.h"
#include "core/util/clock.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The id is derived from the name, so a start and its finish match. Two calls of the same tool
// share an id, and the tracker still counts both of them.
ToolCallStarted started(const QString &name) { return {ToolCall{u"id_"_s + name, name}}; }
ToolCallFinished finished(const QString &name, bool ok) {
  return {ToolInvocation{ToolCall{u"id_"_s + name, name}, ok ? ToolResult::success(u"ok"_s) : ToolResult::failure(u"no"_s),
                                 std::chrono::microseconds(0), {}}};
}

const WorkflowNode kNodes[] = {WorkflowNode::goal, WorkflowNode::plan, WorkflowNode::tools, WorkflowNode::subagent,
                               WorkflowNode::verify};

TEST(WorkflowTracker, NeverStartedIsEmptyAndIdle) {
  ManualClock clock;
  WorkflowTracker tracker(&clock);
  EXPECT_TRUE(tracker.snapshot().isEmpty());
  EXPECT_EQ(tracker.elapsed().count(), 0);
  for (WorkflowNode node : kNodes) EXPECT_EQ(tracker.snapshot().stateOf(node), NodeState::idle);
}

TEST(WorkflowTracker, FollowsARun) {
  ManualClock clock;
  WorkflowTracker tracker(&clock);
  TodoList todos;
  ASSERT_FALSE(todos.replace({{u"读代码"_s, TodoStatus::completed}, {u"改代码"_s, TodoStatus::inProgress}, {u"跑测试"_s}},
                             u"修 bug"_s));
  tracker.start(u"  修登录 bug \n"_s, todos);
  // A reference on purpose: the tracker updates this one snapshot in place, so the checks below
  // see each later event through s, even after a second start.
  const WorkflowSnapshot &s = tracker.snapshot();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.goal, u"修登录 bug"_s);
  EXPECT_EQ(s.todoDone, 1);
  EXPECT_EQ(s.todoTotal, 3);
  EXPECT_EQ(s.currentStep, u"改代码"_s);
  EXPECT_EQ(s.stateOf(WorkflowNode::goal), NodeState::active);
  EXPECT_EQ(s.stateOf(WorkflowNode::plan), NodeState::active);

  const QStringList names{u"read_file"_s, u"run_subagent"_s, u"edit_file"_s, u"run_command"_s,
                          u"read_file"_s, u"grep"_s,         u"run_command"_s};
  tracker.onEvent(TurnStarted{});
  // Usage adds up over the turns: 100 + 50 prompt and 20 + 5 completion tokens. The third number
  // goes into neither sum.
  tracker.onEvent(UsageReported{{100, 20, 50}});
  EXPECT_EQ(s.phase, StreamPhase::none);
  tracker.onEvent(ReasoningDelta{u"先看看"_s});
  EXPECT_EQ(s.phase, StreamPhase::reasoning);
  for (const QString &name : names) tracker.onEvent(started(name));
  EXPECT_EQ(s.phase, StreamPhase::none) << "a call is not the model's stream";
  EXPECT_EQ(s.stateOf(WorkflowNode::tools), NodeState::active);
  EXPECT_EQ(s.stateOf(WorkflowNode::subagent), NodeState::active);
  // The first read_file fails and the loop from index 1 lets the other six succeed, which gives
  // seven finished calls and one error.
  tracker.onEvent(finished(u"read_file"_s, false));
  for (int i = 1; i < names.size(); ++i) tracker.onEvent(finished(names[i], true));
  // Trimming and compacting both raise the same counter, hence two context events.
  tracker.onEvent(ContextTrimmed{});
  tracker.onEvent(ContextCompacted{});
  tracker.onEvent(TurnStarted{});
  tracker.onEvent(UsageReported{{50, 5, 0}});
  tracker.onEvent(TextDelta{u"好"_s});
  EXPECT_EQ(s.phase, StreamPhase::answer);

  EXPECT_EQ(s.turns, 2);
  EXPECT_EQ(s.toolsStarted, 7);
  EXPECT_EQ(s.toolsFinished, 7);
  EXPECT_EQ(s.toolErrors, 1);
  EXPECT_EQ(s.subagents, 1);
  EXPECT_EQ(s.promptTokens, 150);
  EXPECT_EQ(s.completionTokens, 25);
  EXPECT_EQ(s.contextEvents, 2);
  EXPECT_EQ(s.lastTool, u"run_command"_s);
  // Only the last six started tools are kept, oldest first, so the first of the seven has dropped
  // out. Repeated names are not merged.
  EXPECT_EQ(s.recentTools, names.mid(1));
  EXPECT_EQ(s.stateOf(WorkflowNode::tools), NodeState::attention) << "all finished, one failed";

  ASSERT_FALSE(todos.replace({{u"读代码"_s, TodoStatus::completed}, {u"改代码"_s, TodoStatus::completed},
                              {u"跑测试"_s, TodoStatus::completed}}, std::nullopt));
  // Changes to the list reach the snapshot through this call; with three of three items completed
  // the plan node is done.
  tracker.syncTodo(todos);
  EXPECT_EQ(s.stateOf(WorkflowNode::plan), NodeState::done);
  EXPECT_EQ(s.currentStep, u""_s);

  clock.advance(5000);
  tracker.onEvent(RunComplete{{}, u"stop"_s});
  const qint64 completedAt = clock.nowMicros();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.phase, StreamPhase::none);
  EXPECT_EQ(s.stateOf(WorkflowNode::goal), NodeState::done);
  EXPECT_EQ(s.stateOf(WorkflowNode::subagent), NodeState::done);
  EXPECT_EQ(s.stateOf(WorkflowNode::verify), NodeState::idle);
  // The completion event has already fixed the end of the run, so these three seconds must not
  // count: elapsed stays at 5000 ms, not 8000.
  clock.advance(3000);
  tracker.finish(u"完成"_s);
  EXPECT_EQ(s.finishedAt, completedAt) << "finish keeps the earlier end";
  EXPECT_EQ(tracker.elapsed(), std::chrono::milliseconds(5000));
  EXPECT_EQ(s.stateOf(WorkflowNode::verify), NodeState::done);
  tracker.finish(u""_s);
  EXPECT_EQ(s.verdict, u"完成"_s);

  tracker.start(std::nullopt, TodoList());
  EXPECT_EQ(s.goal, u""_s);
  EXPECT_EQ(s.toolsStarted, 0);
  EXPECT_TRUE(s.recentTools.isEmpty());
  EXPECT_EQ(s.stateOf(WorkflowNode::goal), NodeState::idle);
}

TEST(WorkflowTracker, FailureAndUnfinishedCalls) {
  ManualClock clock;
  WorkflowTracker tracker(&clock);
  tracker.start(u"g"_s, TodoList());
  tracker.onEvent(started(u"run_command"_s));
  tracker.onEvent(started(u"read_file"_s));
  tracker.onEvent(finished(u"run_command"_s, false));
  clock.advance(1000);
  EXPECT_EQ(tracker.elapsed(), std::chrono::milliseconds(1000)) << "counts up while running";
  // A failure ends the run and sets both a verdict and the verify node by itself, without a call
  // to finish.
  tracker.onEvent(AgentFailed{u"服务出错了。"_s});
  const WorkflowSnapshot &s = tracker.snapshot();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.verdict, u"出错"_s);
  EXPECT_EQ(s.stateOf(WorkflowNode::verify), NodeState::attention);
  EXPECT_EQ(s.stateOf(WorkflowNode::tools), NodeState::done) << "a call never finished: not attention";
  // The later verdict replaces the text, but verify stays at attention because the run did fail.
  tracker.finish(u"部分完成"_s);
  EXPECT_EQ(s.verdict, u"部分完成"_s);
  EXPECT_EQ(s.stateOf(WorkflowNode::verify), NodeState::attention);
  tracker.reset();
  EXPECT_TRUE(tracker.snapshot().isEmpty());
}

}  // namespace
}  // namespace q7
