#include "core/agent/workflow_tracker.h"

#include <algorithm>

#include "core/todo/todo_list.h"
#include "core/util/clock.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

// A recorded finish wins over now, which freezes the value once the run ends: started at 5000000
// and finished at 7500000 gives 2500000 whatever now is. The lower bound of 0 covers a clock that
// was set back in between.
std::chrono::microseconds WorkflowSnapshot::elapsed(qint64 now) const {
  if (!startedAt) return std::chrono::microseconds(0);
  return std::chrono::microseconds(std::max<qint64>(0, finishedAt.value_or(now) - *startedAt));
}

NodeState WorkflowSnapshot::stateOf(WorkflowNode node) const {
  switch (node) {
    case WorkflowNode::goal:
      if (goal.isEmpty()) return NodeState::idle;
      return running ? NodeState::active : NodeState::done;
    case WorkflowNode::plan:
      if (todoTotal == 0) return NodeState::idle;
      return todoDone < todoTotal ? NodeState::active : NodeState::done;
    case WorkflowNode::tools:
      if (toolsStarted == 0) return NodeState::idle;
      // With 3 calls started and 2 finished the node is active; at 3 of 3 a single error turns it
      // to attention.
      if (running && toolsFinished < toolsStarted) return NodeState::active;
      if (toolErrors > 0 && toolsFinished >= toolsStarted) return NodeState::attention;
      return NodeState::done;
    case WorkflowNode::subagent:
      if (subagents == 0) return NodeState::idle;
      return running ? NodeState::active : NodeState::done;
    case WorkflowNode::verify:
      if (verdict.isEmpty()) return NodeState::idle;
      // Every non-empty verdict other than full completion, a failure included, asks for
      // attention.
      return verdict == u"完成"_s ? NodeState::done : NodeState::attention;
  }
  return NodeState::idle;
}

qint64 WorkflowTracker::now() const { return (clock_ ? *clock_ : Clock::instance()).nowMicros(); }

void WorkflowTracker::start(const std::optional<QString> &goal, const TodoList &todos) {
  reset();
  snapshot_.running = true;
  snapshot_.startedAt = now();
  snapshot_.goal = trim(goal.value_or(QString()));
  syncTodo(todos);
}

void WorkflowTracker::syncTodo(const TodoList &todos) {
  snapshot_.todoDone = todos.doneCount();
  snapshot_.todoTotal = int(todos.items().size());
  const std::optional<TodoItem> current = todos.current();
  snapshot_.currentStep = current ? current->content : QString();
}

void WorkflowTracker::onEvent(const AgentEvent &event) {
  WorkflowSnapshot &s = snapshot_;
  if (std::holds_alternative<TurnStarted>(event)) {
    s.running = true;
    ++s.turns;
    s.phase = StreamPhase::none;
  } else if (std::holds_alternative<ReasoningDelta>(event)) {
    s.phase = StreamPhase::reasoning;
  } else if (std::holds_alternative<TextDelta>(event)) {
    s.phase = StreamPhase::answer;
  } else if (const auto *started = std::get_if<ToolCallStarted>(&event)) {
    s.phase = StreamPhase::none;
    ++s.toolsStarted;
    s.lastTool = started->call.name;
    // A sub-agent call counts twice, as a tool call and as a sub-agent.
    if (started->call.name == u"run_subagent"_s) ++s.subagents;
    s.recentTools.append(started->call.name);
    // One name is appended per event, so dropping one is enough to keep the limit: the seventh
    // name pushes out the first.
    if (s.recentTools.size() > WorkflowSnapshot::kRecentTools) s.recentTools.removeFirst();
  } else if (const auto *finished = std::get_if<ToolCallFinished>(&event)) {
    ++s.toolsFinished;
    if (!finished->invocation.result.ok) ++s.toolErrors;
  } else if (const auto *usage = std::get_if<UsageReported>(&event)) {
    s.promptTokens += usage->usage.promptTokens;
    s.completionTokens += usage->usage.completionTokens;
  } else if (std::holds_alternative<ContextTrimmed>(event) || std::holds_alternative<ContextCompacted>(event)) {
    ++s.contextEvents;
  } else if (std::holds_alternative<RunComplete>(event)) {
    s.running = false;
    s.phase = StreamPhase::none;
    s.finishedAt = now();
  } else if (std::holds_alternative<AgentFailed>(event)) {
    s.running = false;
    s.phase = StreamPhase::none;
    s.finishedAt = now();
    s.verdict = u"出错"_s;
  }
}

void WorkflowTracker::finish(const QString &verdictText) {
  snapshot_.running = false;
  // A finish time set by RunComplete or AgentFailed is kept, so whatever happens between that
  // event and this call does not lengthen the elapsed time.
  if (!snapshot_.finishedAt) snapshot_.finishedAt = now();
  if (!verdictText.isEmpty()) snapshot_.verdict = verdictText;
}

}  // namespace q7
