/*
 * Carries one unattended run at a time from start to report and feeds queued goals in after it.
 * `begin` creates the shared `run_`, `arm` needs that run and switches on the desktop side, the
 * runner from `makeRunner` reports back into it through `onRound`, and `close` takes it out,
 * disarms, settles the report and times the next goal. Log and notice calls are wrapped so that an
 * exception ends in the debug log instead of the run. Coroutines that touch the controller after a
 * wait check a `QPointer` first, because it may be gone by then.
 */
#include "core/agent/unattended_controller.h"

#include <QPointer>

#include <algorithm>

#include "core/agent/unattended_runner.h"
#include "core/desktop/desktop_session.h"
#include "core/desktop/desktop_shell.h"
#include "core/tools/tool_labels.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/errors.h"
#include "core/util/ids.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[无人值守]";
constexpr qsizetype kNoticeGoalChars = 60;

// One source for the limits, so the log's begin line and the runner's config carry the same ones.
UnattendedBudget budget() { return budgetOf(UnattendedController::kLevel); }

// Background conveniences: a failure is noted and otherwise ignored.
QCoro::Task<> quietly(QCoro::Task<> task, QString what) {
  // The task is held by value in this coroutine's frame, so it stays alive even when the caller
  // detached the wrapper and returned.
  try {
    co_await task;
  } catch (...) {
    debugLine(kTag, what + u"失败："_s + failureText(std::current_exception()));
  }
}

// Shell and notice are taken by value because `close` detaches this and returns while the notice
// may still be going out. The bool the shell gives back is dropped, so only an exception reaches
// the debug log.
QCoro::Task<> showNotice(std::shared_ptr<DesktopShell> shell, std::pair<QString, QString> notice) {
  try {
    QCoro::Task<bool> showing = shell->showNotification(notice.first, notice.second);
    co_await showing;
  } catch (...) {
    debugLine(kTag, u"通知没发出去："_s + failureText(std::current_exception()));
  }
}

// Keeps its own reference to the shell through the wait. Exceptions pass through; the callers wrap
// it in `quietly`.
QCoro::Task<> switchKeepAwake(std::shared_ptr<DesktopShell> shell, bool on) {
  QCoro::Task<> switching = shell->keepAwake(on);
  co_await switching;
}

QCoro::Task<> releaseHotkey(std::shared_ptr<DesktopShell> shell) {
  QCoro::Task<> releasing = shell->unregisterHotkey();
  co_await releasing;
}

// Takes the place of a null host, so `host_` is used without a check elsewhere. Its null shell
// makes `arm` end after the log call, `disarm` return early and `makeRunner` leave both probes
// unset.
class NoUnattendedHost final : public UnattendedHost {
 public:
  bool desktopAvailable() const override { return false; }
  std::shared_ptr<DesktopShell> desktopShell() const override { return nullptr; }
  std::optional<double> unattendedPrice() const override { return std::nullopt; }
  QCoro::Task<> logUnattendedBegin(qint64, UnattendedBudget, QString, QString) override { co_return; }
  QCoro::Task<> logUnattendedRound(UnattendedRoundRecord, QString) override { co_return; }
  QCoro::Task<> logUnattendedFinish(qint64, UnattendedReport, QString) override { co_return; }
};

}  // namespace

UnattendedController::UnattendedController(std::shared_ptr<UnattendedHost> host, ChatRows *rows, Clock *clock,
                                           Hooks hooks)
    : host_(host ? std::move(host) : std::make_shared<NoUnattendedHost>()),
      rows_(rows),
      clock_(clock ? clock : &Clock::instance()),
      hooks_(std::move(hooks)) {}

UnattendedController::~UnattendedController() { dispose(); }

// Silent after `dispose`, and the callback may be unset. `busy`, `stop` and `start` are called
// without such a test, so the session has to supply them.
void UnattendedController::notify() {
  if (!disposed_ && hooks_.changed) hooks_.changed();
}

void UnattendedController::showFigures() {
  if (!disposed_ && hooks_.figuresChanged) hooks_.figuresChanged();
}

QStringList UnattendedController::queuedGoals() const {
  QStringList goals;
  for (const QueuedGoal &queued : queue_.items()) goals.append(queued.goal);
  return goals;
}

// A typed carry-over message wins, then the newest user message with text. With a history of "fix
// the tests" followed by an auto-continue message, the result is "fix the tests". Empty when
// nothing qualifies.
QString UnattendedController::handoverGoal(const std::optional<UserItem> &carryOver,
                                           const QList<ChatMessage> &history) {
  if (carryOver && carryOver->origin != MessageOrigin::autoContinue) {
    const QString text = trim(carryOver->text);
    if (!text.isEmpty()) return text;
  }
  for (auto it = history.crbegin(); it != history.crend(); ++it) {
    if (it->role != Role::user || it->origin == MessageOrigin::autoContinue) continue;
    const QString text = trim(it->content);
    if (!text.isEmpty()) return text;
  }
  return QString();
}

// Overwrites `run_` without a report for an earlier run, so that one must be closed first. The
// clock is read here, before `arm`, so the time arming takes counts towards an interrupted report.
void UnattendedController::begin(const QString &goal, bool fromQueue) {
  auto run = std::make_shared<Run>();
  run->id = newId(u"un"_s);
  run->goal = goal;
  run->fromQueue = fromQueue;
  run->startedAt = clock_->nowMicros();
  run_ = run;
}

QCoro::Task<> UnattendedController::arm() {
  // The log line below needs the run's goal and id, so `begin` has to come first.
  if (disposed_ || !run_) co_return;
  // Detached, so a slow log write does not hold up keep-awake and the hot key.
  runDetached(quietly(host_->logUnattendedBegin(clock_->nowMicros(), budget(), run_->goal, run_->id), u"记开始"_s));
  const std::shared_ptr<DesktopShell> shell = host_->desktopShell();
  if (!shell) co_return;
  QPointer<UnattendedController> self(this);
  QCoro::Task<> awake = quietly(switchKeepAwake(shell, true), u"防休眠"_s);
  co_await awake;
  bool registered = false;
  // A registration that throws leaves `registered` false, and the run goes on without a stop key.
  try {
    QCoro::Task<bool> registering = shell->registerHotkey();
    registered = co_await registering;
  } catch (...) {
    debugLine(kTag, u"热键没注册上："_s + failureText(std::current_exception()));
  }
  // `self` is tested first because `disposed_` lives in an object that may be gone. `disarm` ran
  // while `hotkeyRegistered_` was still false and so released nothing; the key has to be given
  // back here.
  if (!self || disposed_) {
    if (registered) runDetached(quietly(releaseHotkey(shell), u"放开热键"_s));
    co_return;
  }
  hotkeyRegistered_ = registered;
  if (registered) {
    hotkeyListener_ = std::make_unique<StopSource>();
    runDetached(listenForHotkey(shell, hotkeyListener_->token()));
  }
  notify();
}

QCoro::Task<> UnattendedController::listenForHotkey(std::shared_ptr<DesktopShell> shell, StopToken stop) {
  QPointer<UnattendedController> self(this);
  // Read to its end: the stream ends once the stop is requested.
  QCoro::AsyncGenerator<HotkeyPress> presses = shell->hotkeyPressed(stop);
  try {
    auto it = co_await presses.begin();
    while (it != presses.end()) {
      // A press after the stop request, after `dispose` or while the session is idle is swallowed,
      // yet reading goes on until the stream ends.
      if (self && !self->disposed_ && !stop.stopRequested() && self->hooks_.busy()) self->hooks_.stop();
      co_await ++it;
    }
  } catch (...) {
    debugLine(kTag, u"热键监听断了："_s + failureText(std::current_exception()));
  }
}

// Runs from both `close` and `dispose`, so it has to bear repeats: the flag is cleared before the
// detached release, and a second call does not unregister again. Turning keep-awake off has no
// such flag and is sent on each call that finds a shell.
void UnattendedController::disarm() {
  if (hotkeyListener_) hotkeyListener_->requestStop();
  hotkeyListener_.reset();
  const std::shared_ptr<DesktopShell> shell = host_->desktopShell();
  if (!shell) return;
  if (hotkeyRegistered_) {
    hotkeyRegistered_ = false;
    runDetached(quietly(releaseHotkey(shell), u"放开热键"_s));
  }
  runDetached(quietly(switchKeepAwake(shell, false), u"关防休眠"_s));
}

std::shared_ptr<UnattendedRunner> UnattendedController::makeRunner(const QList<ChatMessage> &history,
                                                                   const ChatMessage &goal,
                                                                   const QList<MemoryEntry> &recalled,
                                                                   const std::optional<QString> &digest,
                                                                   std::shared_ptr<AgentLoop> loop,
                                                                   std::function<bool()> stopRequested) {
  QPointer<UnattendedController> self(this);
  const std::shared_ptr<DesktopShell> shell = host_->desktopShell();
  UnattendedRunner::Config config;
  config.budget = budget();
  config.summary = digest;
  config.history = history;
  config.recalled = recalled;
  config.goal = goal;
  config.stopRequested = std::move(stopRequested);
  config.loop = std::move(loop);
  // The runner may outlive the controller, hence the `QPointer`. This lambda is no coroutine
  // itself: it returns a task either way, an empty one when the controller is gone, so the runner
  // can await the result without a special case.
  config.onRound = [self](UnattendedRoundRecord record) -> QCoro::Task<> {
    if (!self) return []() -> QCoro::Task<> { co_return; }();
    return self->onRound(std::move(record));
  };
  config.pricePerMillion = host_->unattendedPrice();
  if (shell) {
    config.humanBusy = humanBusyProbe(shell);
    config.screenLocked = screenLockedProbe(shell);
  }
  config.clock = clock_;
  return std::make_shared<UnattendedRunner>(std::move(config));
}

// Counts turns only; tokens and rounds are added in `onRound`.
void UnattendedController::onTurn() {
  if (!run_) return;
  ++run_->turns;
  showFigures();
}

// Storing the report is what tells `close` not to build one. Its row is added here, and `close`
// adds a row only for a report it made itself.
void UnattendedController::onReport(const UnattendedReport &report) {
  if (!run_) return;
  run_->report = report;
  rows_->append(ReportItem{newId(u"report"_s), report});
}

QCoro::Task<> UnattendedController::onRound(UnattendedRoundRecord record) {
  if (disposed_ || !run_) co_return;
  // This reference keeps the record valid if `close` empties `run_` meanwhile. A round of 1200
  // prompt and 300 completion tokens adds 1500 to `tokens`.
  const std::shared_ptr<Run> run = run_;
  run->tokens += record.promptTokens + record.completionTokens;
  run->promptTokens += record.promptTokens;
  run->completionTokens += record.completionTokens;
  // Copied into the run before the move into the log call below gives `record` away.
  run->rounds.append(record);
  showFigures();
  notify();
  std::shared_ptr<UnattendedHost> host = host_;
  QCoro::Task<> writing = quietly(host->logUnattendedRound(std::move(record), run->id), u"记一轮"_s);
  co_await writing;
}

std::optional<UnattendedReport> UnattendedController::close(const std::optional<QString> &error) {
  if (!run_) return std::nullopt;
  // Taking the run out first makes a second `close` return nothing, and the hooks called below
  // already see `active()` as false.
  const std::shared_ptr<Run> run = std::exchange(run_, nullptr);
  disarm();
  showFigures();
  UnattendedReport report;
  std::optional<UnattendedReport> interrupted;
  if (run->report) {
    report = *run->report;
  } else {
    report = interruptedReport(*run, error, clock_->nowMicros(), host_->unattendedPrice());
    rows_->append(ReportItem{newId(u"report"_s), report});
    interrupted = report;
  }
  // Only queued runs count towards the summary; a run the user started leaves `outcomes_` as it
  // was.
  if (run->fromQueue) outcomes_.append(QueueOutcome{run->goal, report.conclusion});
  runDetached(quietly(host_->logUnattendedFinish(clock_->nowMicros(), report, run->id), u"记结束"_s));
  if (const std::shared_ptr<DesktopShell> shell = host_->desktopShell())
    runDetached(showNotice(shell, unattendedDoneNotice(report)));

  if (disposed_) return interrupted;
  // While goals remain, the outcomes stay and the summary waits for the last run.
  if (!queue_.isEmpty()) {
    startNextSoon();
    return interrupted;
  }
  // A lone queued run has had its own report and notice, so a summary would only repeat them.
  if (outcomes_.size() < 2) {
    outcomes_.clear();
    return interrupted;
  }
  // Emptied by the exchange, so the next batch starts its count from zero.
  const QList<QueueOutcome> outcomes = std::exchange(outcomes_, {});
  rows_->append(QueueSummaryItem{newId(u"queue"_s), outcomes});
  notify();
  if (const std::shared_ptr<DesktopShell> shell = host_->desktopShell())
    runDetached(showNotice(shell, queueDoneNotice(outcomes)));
  return interrupted;
}

// Works from the recorded rounds alone: one successful call gives partial, none gives failed, and
// done is never claimed. An error text decides the stop reason; without one the stop counts as the
// user's.
UnattendedReport UnattendedController::interruptedReport(const Run &run, const std::optional<QString> &error,
                                                         qint64 nowMicros, std::optional<double> pricePerMillion) {
  UnattendedReport report;
  report.goal = run.goal;
  report.doings = doingLines(run.rounds, [](const QString &name) { return labelFor(name); });
  const bool anyDone = std::any_of(report.doings.cbegin(), report.doings.cend(),
                                   [](const UnattendedDoing &doing) { return doing.ok; });
  report.conclusion = anyDone ? UnattendedConclusion::partial : UnattendedConclusion::failed;
  if (error) report.stop = UnattendedStop{UnattendedStopReason::error, u"出错了，这次运行中断："_s + *error};
  else report.stop = UnattendedStop{UnattendedStopReason::userStopped, u"你按了停"_s};
  report.doubtful =
      u"这次没跑完，它没来得及写这一栏。上面列的只是被记录下来、确实发出去过的操作，不表示结果被验证过。另外：按停那一刻如果正有一次工具调用在执行，它会做完才停，那一次的结果不在上面这份清单里。"_s;
  report.turns = run.turns;
  // Microseconds cut to whole milliseconds: 2500900 gives 2500. Pauses are included, since only
  // start and end are compared.
  report.elapsed = std::chrono::milliseconds((nowMicros - run.startedAt) / 1000);
  report.promptTokens = run.promptTokens;
  report.completionTokens = run.completionTokens;
  report.pricePerMillion = pricePerMillion;
  report.note = u"被打断时这份报告是代码按已记录的流水拼的。逐轮明细在 unattended-tasks.jsonl。"_s;
  return report;
}

bool UnattendedController::enqueue(const QString &goal) {
  if (disposed_ || !queue_.add(goal)) return false;
  notify();
  // Otherwise the goal waits for a later `startNextSoon`, which `close` calls while goals remain.
  if (!hooks_.busy() && !run_) runDetached(startNext());
  return true;
}

void UnattendedController::startNextSoon() {
  // `queueTimer_` doubles as the mark that a gap is being timed, so repeated calls do not time two
  // starts.
  if (disposed_ || queueTimer_ || queue_.isEmpty()) return;
  queueTimer_ = std::make_unique<StopSource>();
  runDetached(startNextLater(queueTimer_->token()));
}

QCoro::Task<> UnattendedController::startNextLater(StopToken stop) {
  QPointer<UnattendedController> self(this);
  QCoro::Task<bool> sleeping = clock_->sleep(kQueueGapMs, stop);
  const bool slept = co_await sleeping;
  if (!slept || !self || self->disposed_) co_return;
  // Cleared before the start: left set, it would make `startNextSoon` refuse when the coming run
  // closes, and the queue would stall.
  self->queueTimer_.reset();
  QCoro::Task<> starting = self->startNext();
  co_await starting;
}

QCoro::Task<> UnattendedController::startNext() {
  // `startingQueued_` covers the wait on `hooks_.start`, when `busy` may not be true yet and a
  // second call could take another goal.
  if (disposed_ || startingQueued_ || hooks_.busy() || queue_.isEmpty()) co_return;
  startingQueued_ = true;
  // The dereference rests on the `isEmpty` test above, with no wait in between.
  const QueuedGoal next = *queue_.takeNext();
  notify();
  QPointer<UnattendedController> self(this);
  bool started = false;
  try {
    QCoro::Task<bool> starting = hooks_.start(next.goal);
    started = co_await starting;
  } catch (...) {
    if (self) self->startingQueued_ = false;
    throw;
  }
  if (!self) co_return;
  startingQueued_ = false;
  // With A and B queued and A refused, the queue is A, B again. Nothing retries here; the goal
  // waits for the next call that starts the queue.
  if (!started && !disposed_) {
    queue_.addFirst(next);
    notify();
  }
}

// A gap already being timed is left to run out; it then finds the queue empty and starts nothing.
void UnattendedController::forgetQueue() {
  queue_.clear();
  outcomes_.clear();
  startingQueued_ = false;
}

void UnattendedController::dispose() {
  if (disposed_) return;
  // Set first, so the hooks stay silent through the rest. The run is dropped without a report or
  // finish line; a caller that wants those has to call `close` before.
  disposed_ = true;
  run_.reset();
  disarm();
  if (queueTimer_) queueTimer_->requestStop();
  queueTimer_.reset();
}

std::pair<QString, QString> UnattendedController::unattendedDoneNotice(const UnattendedReport &report) {
  // Line breaks and runs of spaces collapse before the cut, so a goal of 75 characters shows its
  // first 60 and an ellipsis.
  QString goal = trim(report.goal.simplified());
  if (goal.size() > kNoticeGoalChars) goal = goal.left(kNoticeGoalChars) + u"…"_s;
  const QString body = goal.isEmpty() ? u"跑完了，点这里看报告。"_s : goal + u"。点这里看报告。"_s;
  return {u"无人值守 · "_s + report.conclusionLabel(), body};
}

std::pair<QString, QString> UnattendedController::queueDoneNotice(const QList<QueueOutcome> &outcomes) {
  const qsizetype done = std::count_if(outcomes.cbegin(), outcomes.cend(), [](const QueueOutcome &outcome) {
    return outcome.conclusion == UnattendedConclusion::done;
  });
  // Three outcomes with two done read "3 件：完成 2，其余看报告"; with all three done the last part is left
  // out.
  QString body = u"%1 件：完成 %2"_s.arg(outcomes.size()).arg(done);
  if (done < outcomes.size()) body += u"，其余看报告"_s;
  return {u"队列跑完了"_s, body + u"。点开这里看汇总。"_s};
}

}  // namespace q7
