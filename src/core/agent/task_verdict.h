#pragma once
// Whether a task worked through a checklist is really finished: the
// checklist, the run's progress, and what the tools did against what the
// final answer claims.

#include <QList>
#include <QString>
#include <QStringList>

#include "core/agent/auto_continue.h"
#include "core/models/chat_message.h"

namespace q7 {

class FileContextLedger;
class TodoList;

enum class TaskVerdict { complete, partial, incomplete };

// "完成", "部分完成", "未完成".
QString taskVerdictLabel(TaskVerdict verdict);

struct TaskEvaluation {
  TaskVerdict verdict = TaskVerdict::incomplete;

  QString label() const { return taskVerdictLabel(verdict); }
  friend bool operator==(const TaskEvaluation &, const TaskEvaluation &) = default;
};

struct RunEvidence {
  int mutatingCalls = 0;
  int mutatingSuccesses = 0;
  int mutatingFailures = 0;
  int commandRuns = 0;  // "run_command" and "run_code", whatever their outcome
  int fileWrites = 0;   // ledger entries whose latest operation is a write
  bool verificationClaimed = false;
  QStringList claimedPaths;

  // messages: the run's new messages; files: the chat's ledger, if any.
  static RunEvidence fromMessages(const QList<ChatMessage> &messages, const FileContextLedger *files);

  // The answer says a test, build or check was done, and not in the negative.
  static bool detectVerificationClaim(const QString &text);
  // File paths the answer names, in order of discovery, without repeats.
  static QStringList extractClaimedPaths(const QString &text);

  // The ECMAScript patterns the two detectors run, in pass order.
  static const QString kExplicitPathPattern;
  static const QString kDirectoryPathPattern;
  static const QString kBareFilePattern;
  static const QString kNegationPattern;
  static const QStringList kVerificationPhrases;
  static const QStringList kKnownExtensions;
};

TaskEvaluation evaluateTask(const RunEvidence &evidence, const RoundProgress &progress, const QString &stopReason,
                            const TodoList &todos);

}  // namespace q7
