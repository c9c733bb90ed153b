/*
 * Sets a run's turn limit from its open checklist items and decides at its end whether it goes on.
 * noteChecklistAtStart has to be called before the run and judge after it, since judge compares
 * the done count with the one noted.
 */
#include "core/agent/run_budget.h"

#include <algorithm>

#include "core/agent/task_verdict.h"
#include "core/todo/todo_list.h"

namespace q7 {

using namespace Qt::StringLiterals;

int RunBudget::turnsForTodo(int base, int open) {
  const int want = 2 * open + 8;
  // With base 8, no open items want 8 and get 8, 3 want 14 and get 14, and 10 want 28 and get 24.
  if (want < base) return base;
  return std::min(want, kTodoTurnCap);
}

std::optional<int> RunBudget::turnsFor(const TodoList &todos, std::optional<int> loopTurns) {
  if (todos.isEmpty()) return std::nullopt;
  const int base = loopTurns.value_or(kTurnsWithoutLoop);
  const int open = static_cast<int>(todos.items().size()) - todos.doneCount();
  return turnsForTodo(base, open);
}

void RunBudget::noteChecklistAtStart(const TodoList *todos) {
  todoDoneAtStart_ = todos ? todos->doneCount() : 0;
  hadTodosAtStart_ = todos && todos->isNotEmpty();
}

void RunBudget::reset() {
  autoContinue_.reset();
  todoDoneAtStart_ = 0;
  hadTodosAtStart_ = false;
}

RunBudget::End RunBudget::judge(const QList<ChatMessage> &newMessages, const QString &stopReason, bool wasUnattended,
                                bool autoApprove, const TodoList *todos, const FileContextLedger *files) {
  End end;
  autoContinue_.maxRounds = autoApprove ? kAutoApproveRounds : 1;

  // With 2 items done at the start, 2 at the end is stalled and 3 is progress.
  const bool stalled = hadTodosAtStart_ && todos && todos->isNotEmpty() && todos->doneCount() <= todoDoneAtStart_;
  const RoundProgress progress = RoundProgress::fromMessages(newMessages).withListAdvanced(!stalled);
  if (autoContinue_.shouldContinue(stopReason, progress)) {
    end.continueNow = true;
    return end;
  }

  std::optional<TaskEvaluation> evaluation;
  if (stopReason != u"hook_abort"_s && todos && todos->isNotEmpty()) {
    const RunEvidence evidence = RunEvidence::fromMessages(newMessages, files);
    evaluation = evaluateTask(evidence, progress, stopReason, *todos);
  }
  end.verdict = evaluation ? evaluation->label() : (stopReason == u"stop"_s ? u"完成"_s : u"部分完成"_s);

  // Without an evaluation (no checklist items, or a hook abort) the run ends here whatever the
  // approval mode.
  if (wasUnattended || !evaluation || evaluation->verdict == TaskVerdict::complete) return end;
  end.continueAfter = autoApprove && autoContinue_.shouldContinueIncomplete(progress);
  return end;
}

}  // namespace q7
