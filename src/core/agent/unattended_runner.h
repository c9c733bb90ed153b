#pragma once
// Works on one goal while nobody is at the computer: drives the agent loop
// one model turn at a time (a round), each with the fixed unattended prompt,
// waits while the screen is locked or someone uses the computer, and ends
// when the model writes its closing lines, the budget is spent, the run is
// stuck, the user stops it, or a round fails. Every round's events reach
// the consumer as they come; the stream ends with the report and a
// RunComplete whose stop reason is "stop" or the stop reason's name. The
// budget is checked between rounds and, while the model streams, within
// one: a round still streaming when the time is spent is cut there, and
// what it wrote is kept.
//
// The bookkeeping around runs lives in `core/agent/` as plain values and small
// state objects with no input or output of their own: the unattended budget,
// state, round records, report and queue; the auto-continue policy and
// `RoundProgress`; the task verdict (`RunEvidence`, `evaluateTask`); the
// workflow tracker; the conversation digest's schedule. Whatever reads the time
// takes a `Clock *` (the process clock when none) or is handed the time, so
// tests run them in virtual time. The action key (`actionKey`: tool name, "|",
// the JSON of the normalised arguments) is the one notion of "the same call"
// for the unattended stuck test and the auto-continue failure streak.
// `UnattendedRoundRecord::toJson` is the round line's payload for
// `LocalUnattendedLog`. `ConversationDigester` is started without being
// awaited: its task holds the `LlmClient` through a `shared_ptr` taken before
// its first suspension and answers nothing, never an exception, when the model
// fails. `UnattendedRunner` drives the agent loop one turn per round and waits
// between rounds through `Clock` while `DesktopShell` (`core/desktop/`, the
// desktop's lock state and last human input) says nobody should be disturbed; a
// consumer that leaves hands it a stop token rather than dropping the stream.

#include <QList>
#include <QString>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/agent/agent_event.h"
#include "core/agent/unattended_budget.h"
#include "core/agent/unattended_records.h"
#include "core/agent/unattended_report.h"
#include "core/memory/memory_entry.h"
#include "core/models/chat_message.h"
#include "core/util/stop_token.h"

namespace q7 {

class AgentLoop;
class Clock;
class DesktopShell;

// A yes/no question about the desktop, asked between rounds.
using DesktopProbe = std::function<QCoro::Task<bool>()>;

// True while the last human input is known and at most 3 seconds old.
DesktopProbe humanBusyProbe(std::shared_ptr<DesktopShell> shell);
// The shell's lock state.
DesktopProbe screenLockedProbe(std::shared_ptr<DesktopShell> shell);

class UnattendedRunner {
 public:
  static constexpr qsizetype kGoalChars = 600;
  static constexpr qsizetype kResultChars = 600;
  static constexpr qsizetype kSaidChars = 800;

  struct Config {
    UnattendedBudget budget;
    std::optional<QString> summary;  // the conversation's digest so far
    QList<ChatMessage> history;      // before the goal, already trimmed
    ChatMessage goal;                // text, images and attachments
    std::function<bool()> stopRequested;  // seen at each round start and pause poll
    // Its token budget and compactor serve the runner's own fitting too.
    std::shared_ptr<AgentLoop> loop;
    // Awaited after each round; what it throws is ignored.
    std::function<QCoro::Task<>(UnattendedRoundRecord)> onRound;
    std::optional<double> pricePerMillion;
    DesktopProbe humanBusy;     // none: never busy
    DesktopProbe screenLocked;  // none: never locked
    QList<MemoryEntry> recalled;
    ToolLabelFunction labelFor;  // the tool-label table when empty
    std::chrono::milliseconds pollInterval{2000};
    Clock *clock = nullptr;  // the process clock when none
  };

  explicit UnattendedRunner(Config config);

  // Single use. The runner must outlive the stream. cancel is the consumer
  // leaving: the stream then ends at its next step without yielding
  // anything more (no report); the running round is stopped, not abandoned.
  QCoro::AsyncGenerator<AgentEvent> run(StopToken cancel = {});

  // The user message that opens round n; round 1 carries the goal in full
  // with its images and attachments.
  static ChatMessage roundPrompt(const ChatMessage &goal, const std::optional<QString> &nudge, int n);
  // The model's "结论：" and "不确定：" lines, or none when it wrote neither.
  static std::optional<UnattendedClosing> closingOf(const QString &text);

 private:
  Config config_;
  bool used_ = false;
};

}  // namespace q7
