#pragma once
// What surrounds an unattended run of the chat: its record (goal, rounds,
// figures, report), the runner that drives the loop round by round, the
// desktop shell armed while it goes (keep-awake, the stop hot key) and
// disarmed at its close, the close itself (the report, written from the
// rounds when the runner wrote none, the log's finish line and the
// notification) and the queue of goals waiting their turn. The session
// (conversation_session.h) composes it: the session claims the run, reads
// the key and runs the stream; this part keeps everything that is only
// about running with nobody at the computer.
//
// Queued goals start `kQueueGapMs` of `Clock` time after the run before
// them closed, or at once when nothing runs; a goal that could not start
// goes back to the front. A stop empties the queue. Two or more queued runs
// end with a `QueueSummaryItem` and a notification of their own.
//
// Invariants: one unattended run at a time; the hot key is registered only
// while one is armed, and a registration that lands after `dispose` is
// given back at once; nothing of this part runs after `dispose` (coroutines
// check a `QPointer` after every wait); the log and the notifications never
// fail a run.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/agent/chat_host.h"
#include "core/agent/chat_item.h"
#include "core/agent/chat_rows.h"
#include "core/agent/unattended_budget.h"
#include "core/agent/unattended_queue.h"
#include "core/agent/unattended_records.h"
#include "core/agent/unattended_report.h"
#include "core/memory/memory_entry.h"
#include "core/models/chat_message.h"
#include "core/util/stop_token.h"

namespace q7 {

class AgentLoop;
class Clock;
class DesktopShell;
class UnattendedRunner;

class UnattendedController : public QObject {
 public:
  static constexpr qint64 kQueueGapMs = 400;
  // How much an unattended run may spend.
  static constexpr UnattendedBudgetLevel kLevel = UnattendedBudgetLevel::loose;

  struct Run {
    QString id;
    QString goal;
    bool fromQueue = false;
    int turns = 0;
    qint64 tokens = 0;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    qint64 startedAt = 0;  // microseconds since the epoch
    QList<UnattendedRoundRecord> rounds;
    std::optional<UnattendedReport> report;
  };

  // What this part asks of the session around it.
  struct Hooks {
    // A run of the session's (either kind) is under way.
    std::function<bool()> busy;
    // The hot key was pressed while one is.
    std::function<void()> stop;
    // Starts a queued goal as an unattended run: false when it did not start.
    std::function<QCoro::Task<bool>(QString goal)> start;
    // What the page shows changed.
    std::function<void()> changed;
    // The run's figures or its presence changed.
    std::function<void()> figuresChanged;
  };

  // `host` is none where the application offers no unattended runs: no
  // desktop, no shell, no price, no log.
  UnattendedController(std::shared_ptr<UnattendedHost> host, ChatRows *rows, Clock *clock, Hooks hooks);
  ~UnattendedController() override;

  const Run *run() const { return run_.get(); }
  bool active() const { return run_ != nullptr; }
  bool hotkeyRegistered() const { return hotkeyRegistered_; }
  QStringList queuedGoals() const;
  bool available() const { return host_->desktopAvailable(); }

  // A run starts: its record, and the log's begin line.
  void begin(const QString &goal, bool fromQueue);
  // Keep-awake on and the stop hot key registered; completes once both
  // were tried.
  QCoro::Task<> arm();
  // The runner of the run begun, over the session's loop; `stopRequested`
  // says when the session let go of the run.
  std::shared_ptr<UnattendedRunner> makeRunner(const QList<ChatMessage> &history, const ChatMessage &goal,
                                               const QList<MemoryEntry> &recalled,
                                               const std::optional<QString> &digest,
                                               std::shared_ptr<AgentLoop> loop,
                                               std::function<bool()> stopRequested);
  // The run's stream went on a turn, or the runner wrote its report.
  void onTurn();
  void onReport(const UnattendedReport &report);
  // The run ended (`error`: the banner that ended it, if any): the shell
  // disarmed, the report shown and logged, then the queue goes on. Gives
  // the report written here when the runner wrote none (a stop, a failure).
  std::optional<UnattendedReport> close(const std::optional<QString> &error);

  // False for a blank goal or a full queue; starts it at once when nothing
  // runs.
  bool enqueue(const QString &goal);
  // The next queued goal after the gap, unless one is already timed.
  void startNextSoon();
  // A stop: nothing queued starts.
  void clearQueue() { queue_.clear(); }
  // Another conversation, or this one cleared: the queue and what the
  // queued runs gave so far go.
  void forgetQueue();
  void dispose();

  // The goal an interactive run hands over: the message it answers, else
  // the newest the user typed.
  static QString handoverGoal(const std::optional<UserItem> &carryOver, const QList<ChatMessage> &history);
  // The report of a run that ended before its runner wrote one.
  static UnattendedReport interruptedReport(const Run &run, const std::optional<QString> &error, qint64 nowMicros,
                                            std::optional<double> pricePerMillion);
  static std::pair<QString, QString> unattendedDoneNotice(const UnattendedReport &report);
  static std::pair<QString, QString> queueDoneNotice(const QList<QueueOutcome> &outcomes);

 private:
  void notify();
  void showFigures();
  QCoro::Task<> onRound(UnattendedRoundRecord record);
  void disarm();
  QCoro::Task<> listenForHotkey(std::shared_ptr<DesktopShell> shell, StopToken stop);
  QCoro::Task<> startNextLater(StopToken stop);
  QCoro::Task<> startNext();

  std::shared_ptr<UnattendedHost> host_;
  ChatRows *rows_;
  Clock *clock_;
  Hooks hooks_;
  bool disposed_ = false;

  std::shared_ptr<Run> run_;
  bool hotkeyRegistered_ = false;
  std::unique_ptr<StopSource> hotkeyListener_;
  UnattendedQueue queue_;
  QList<QueueOutcome> outcomes_;
  bool startingQueued_ = false;
  std::unique_ptr<StopSource> queueTimer_;
};

}  // namespace q7
