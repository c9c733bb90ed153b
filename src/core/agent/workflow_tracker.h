#pragma once
// Follows a run's events for the workflow overlay: five nodes (goal, plan,
// tools, sub-agents, verification) and the counters shown beside them.

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "core/agent/agent_event.h"

namespace q7 {

class Clock;
class TodoList;

enum class WorkflowNode { goal, plan, tools, subagent, verify };
enum class NodeState { idle, active, done, attention };
// What the model's stream brings at the moment: nothing yet (waiting for
// the model or a tool), its reasoning, or the answer's text.
enum class StreamPhase { none, reasoning, answer };

struct WorkflowSnapshot {
  static constexpr qsizetype kRecentTools = 6;

  bool running = false;
  QString goal;
  std::optional<qint64> startedAt;  // microseconds since the epoch
  std::optional<qint64> finishedAt;
  int turns = 0;
  int toolsStarted = 0;
  int toolsFinished = 0;
  int toolErrors = 0;
  int subagents = 0;
  qint64 promptTokens = 0;
  qint64 completionTokens = 0;
  int contextEvents = 0;
  QString lastTool;
  QString verdict;  // "完成", "部分完成", "未完成", or "出错" after a failure
  int todoDone = 0;
  int todoTotal = 0;
  QString currentStep;
  QStringList recentTools;  // oldest first
  StreamPhase phase = StreamPhase::none;

  bool isEmpty() const { return !startedAt.has_value(); }
  // Up to the finish, or up to now while the run goes on.
  std::chrono::microseconds elapsed(qint64 now) const;
  NodeState stateOf(WorkflowNode node) const;
};

class WorkflowTracker {
 public:
  // The process clock unless one is given.
  explicit WorkflowTracker(Clock *clock = nullptr) : clock_(clock) {}

  const WorkflowSnapshot &snapshot() const { return snapshot_; }
  // The snapshot's elapsed time by this tracker's clock.
  std::chrono::microseconds elapsed() const { return snapshot_.elapsed(now()); }

  void start(const std::optional<QString> &goal, const TodoList &todos);
  void syncTodo(const TodoList &todos);
  void reset() { snapshot_ = WorkflowSnapshot(); }
  void onEvent(const AgentEvent &event);
  // An empty text keeps the verdict already shown.
  void finish(const QString &verdictText);

 private:
  qint64 now() const;

  Clock *clock_;
  WorkflowSnapshot snapshot_;
};

}  // namespace q7
