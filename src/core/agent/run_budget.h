#pragma once
// How far a chat run may go by itself: its turn limit while a checklist is
// open, and at its end whether it goes on unasked and what its verdict is.
//
// Invariants:
// - A run with checklist items gets turnsForTodo(base, open) turns: the base
//   (the loop's own limit, 8 without a loop) while 2 × open + 8 is below it,
//   else 2 × open + 8 capped at 24.
// - At the end the policy allows 6 rounds with automatic approval, else 1.
//   The checklist counts as advanced unless it had items at the run's start,
//   still has some and no more of them are done. A run that hit its limit
//   and advanced goes on before any verdict; otherwise the verdict is the
//   task's evaluation (checklist items and no hook abort) or 完成 / 部分完成
//   by the stop reason, and an incomplete evaluation goes on only with
//   automatic approval, by the policy's rule for unfinished tasks, and never
//   for an unattended run.
// - A reset (the user started something new) counts rounds and tokens from
//   zero and forgets the checklist's start.

#include <QList>
#include <QString>

#include <optional>

#include "core/agent/auto_continue.h"
#include "core/models/chat_message.h"

namespace q7 {

class Clock;
class FileContextLedger;
class TodoList;

class RunBudget {
 public:
  static constexpr int kTurnsWithoutLoop = 8;
  static constexpr int kTodoTurnCap = 24;
  static constexpr int kAutoApproveRounds = 6;

  // The process clock unless one is given.
  explicit RunBudget(Clock *clock = nullptr) : autoContinue_(clock) {}

  static int turnsForTodo(int base, int open);
  // The turn limit of a run over this checklist; none while it is empty.
  // loopTurns: the loop's own limit, none without a loop.
  static std::optional<int> turnsFor(const TodoList &todos, std::optional<int> loopTurns);

  void noteChecklistAtStart(const TodoList *todos);
  void noteUsage(qint64 tokens) { autoContinue_.noteUsage(tokens); }
  void reset();

  struct End {
    // Go on now, before any verdict.
    bool continueNow = false;
    // Otherwise: the workflow's verdict, and whether to go on after it.
    QString verdict;
    bool continueAfter = false;
  };
  // todos and files: the session's, none once a reset at the end took it.
  End judge(const QList<ChatMessage> &newMessages, const QString &stopReason, bool wasUnattended, bool autoApprove,
            const TodoList *todos, const FileContextLedger *files);

 private:
  AutoContinuePolicy autoContinue_;
  int todoDoneAtStart_ = 0;
  bool hadTodosAtStart_ = false;
};

}  // namespace q7
