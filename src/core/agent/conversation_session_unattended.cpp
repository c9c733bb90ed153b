// Unattended runs of a conversation session: starting one from a goal, handing the
// interactive run over to one, the queue of goals, the desktop shell's
// keep-awake and stop hot key while one runs, the report of an interrupted
// run, the unattended log and the notifications.

#include "core/agent/unattended_budget.h"
#include "core/agent/unattended_runner.h"
#include "core/desktop/desktop_session.h"
#include "core/desktop/desktop_shell.h"
#include "core/tools/tool_labels.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/ids.h"
#include "core/util/text.h"
#include "core/agent/conversation_session.h"
#include "core/util/errors.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[无人值守]";
constexpr UnattendedBudgetLevel kLevel = ConversationSession::kUnattendedLevel;
constexpr qsizetype kNoticeGoalChars = 60;

UnattendedBudget budget() { return budgetOf(kLevel); }

// Background conveniences: a failure is noted and otherwise ignored.
QCoro::Task<> quietly(QCoro::Task<> task, QString what) {
  try {
    co_await task;
  } catch (...) {
    debugLine(kTag, what + u"失败："_s + failureText(std::current_exception()));
  }
}

QCoro::Task<> showNotice(std::shared_ptr<DesktopShell> shell, std::pair<QString, QString> notice) {
  try {
    QCoro::Task<bool> showing = shell->showNotification(notice.first, notice.second);
    co_await showing;
  } catch (...) {
    debugLine(kTag, u"通知没发出去："_s + failureText(std::current_exception()));
  }
}

QCoro::Task<> switchKeepAwake(std::shared_ptr<DesktopShell> shell, bool on) {
  QCoro::Task<> switching = shell->keepAwake(on);
  co_await switching;
}

QCoro::Task<> releaseHotkey(std::shared_ptr<DesktopShell> shell) {
  QCoro::Task<> releasing = shell->unregisterHotkey();
  co_await releasing;
}

// Where the application offers no unattended runs: no desktop, no shell,
// no price, no log.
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

std::shared_ptr<UnattendedHost> ConversationSession::unattendedHostOf(const ChatHost &host) {
  if (std::shared_ptr<UnattendedHost> unattended = host.unattended()) return unattended;
  return std::make_shared<NoUnattendedHost>();
}

QStringList ConversationSession::queuedGoals() const {
  QStringList goals;
  for (const QueuedGoal &queued : queue_.items()) goals.append(queued.goal);
  return goals;
}

bool ConversationSession::unattendedAvailable() const {
  return unattendedHost_->desktopAvailable();
}

void ConversationSession::showUnattended() {
  if (!disposed_ && listener_.unattendedChanged) listener_.unattendedChanged();
}

QString ConversationSession::handoverGoal(const std::optional<UserItem> &carryOver, const QList<ChatMessage> &history) {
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

QCoro::Task<bool> ConversationSession::startUnattendedAsync(QString goal, std::optional<UserItem> carryOver, bool fromQueue) {
  const QString trimmed = trim(goal);
  if (disposed_ || trimmed.isEmpty() || run_) co_return false;
  QPointer<ConversationSession> self(this);
  std::shared_ptr<UnattendedHost> host = unattendedHost_;
  QCoro::Task<std::optional<KeyedRun>> claiming = claimKeyedRun();
  const std::optional<KeyedRun> claimed = co_await claiming;
  if (!claimed) co_return false;
  const std::shared_ptr<Run> &run = claimed->run;
  const std::optional<QString> &key = claimed->read.key;
  const std::optional<QString> &refusal = claimed->read.refusal;
  if (refusal) {
    dropClaim(refusal);
    co_return false;
  }

  auto record = std::make_shared<UnattendedRun>();
  record->id = newId(u"un"_s);
  record->goal = trimmed;
  record->fromQueue = fromQueue;
  record->startedAt = clock_->nowMicros();
  unattended_ = record;

  UserMessageOptions options;
  if (carryOver) {
    options.id = carryOver->id;
    options.images = carryOver->images;
    options.origin = carryOver->origin;
  }
  const ChatMessage message = ChatMessage::user(trimmed, options);
  if (carryOver) {
    carryOver_ = *carryOver;
  } else {
    carryOver_ = UserItem{message.id, trimmed, {}, {}, MessageOrigin::chat};
    rows_->append(*carryOver_);
  }
  showHeld();
  error_.reset();
  budget_.reset();
  showUnattended();
  notify();

  // While a conversation's read is under way its history only looks empty.
  const bool firstMessage = history_.isEmpty() && !opening_;
  noteConversation(conversationId_, firstMessage ? std::optional(trimmed) : std::nullopt);

  runDetached(quietly(host->logUnattendedBegin(clock_->nowMicros(), budget(), trimmed, record->id), u"记开始"_s));
  QCoro::Task<> arming = armDesktopShell();
  co_await arming;
  if (!self || disposed_ || run_ != run) co_return false;

  runDetached(startRunOrFail(message, *key, run));
  co_return true;
}

QCoro::Task<> ConversationSession::startRunOrFail(ChatMessage message, QString apiKey, std::shared_ptr<Run> run) {
  QPointer<ConversationSession> self(this);
  try {
    QCoro::Task<> running = runLoop(std::move(message), std::move(apiKey), run);
    co_await running;
  } catch (...) {
    const QString failure = failureText(std::current_exception());
    if (self && !self->disposed_ && self->run_ == run) self->fail(u"出了点问题："_s + failure);
  }
}

std::shared_ptr<UnattendedRunner> ConversationSession::makeUnattendedRunner(const QList<ChatMessage> &history,
                                                                     const ChatMessage &goal,
                                                                     const QList<MemoryEntry> &recalled,
                                                                     const std::shared_ptr<Run> &run) {
  QPointer<ConversationSession> self(this);
  const std::shared_ptr<DesktopShell> shell = unattendedHost_->desktopShell();
  UnattendedRunner::Config config;
  config.budget = budget();
  config.summary = digests_.digest();
  config.history = history;
  config.recalled = recalled;
  config.goal = goal;
  config.stopRequested = [self, run] { return !self || self->run_ != run; };
  config.loop = session_->loop();
  config.onRound = [self](UnattendedRoundRecord record) -> QCoro::Task<> {
    if (!self) return []() -> QCoro::Task<> { co_return; }();
    return self->onUnattendedRound(std::move(record));
  };
  config.pricePerMillion = unattendedHost_->unattendedPrice();
  if (shell) {
    config.humanBusy = humanBusyProbe(shell);
    config.screenLocked = screenLockedProbe(shell);
  }
  config.clock = clock_;
  return std::make_shared<UnattendedRunner>(std::move(config));
}

void ConversationSession::onUnattendedTurn() {
  if (!unattended_) return;
  ++unattended_->turns;
  showUnattended();
}

void ConversationSession::onUnattendedReport(const UnattendedReport &report) {
  if (!unattended_) return;
  unattended_->report = report;
  rows_->append(ReportItem{newId(u"report"_s), report});
}

QCoro::Task<> ConversationSession::onUnattendedRound(UnattendedRoundRecord record) {
  if (disposed_ || !unattended_) co_return;
  const std::shared_ptr<UnattendedRun> run = unattended_;
  run->tokens += record.promptTokens + record.completionTokens;
  run->promptTokens += record.promptTokens;
  run->completionTokens += record.completionTokens;
  run->rounds.append(record);
  showUnattended();
  notify();
  std::shared_ptr<UnattendedHost> host = unattendedHost_;
  QCoro::Task<> writing = quietly(host->logUnattendedRound(std::move(record), run->id), u"记一轮"_s);
  co_await writing;
}

QCoro::Task<bool> ConversationSession::handOverToUnattendedAsync() {
  if (disposed_ || !run_ || unattended_) co_return false;
  const QString goal = handoverGoal(carryOver_, history_);
  if (goal.isEmpty()) co_return false;
  const std::optional<UserItem> item = carryOver_;
  const qsizetype keptFrom = history_.size();
  stopForHandover();

  QPointer<ConversationSession> self(this);
  QCoro::Task<bool> starting = startUnattendedAsync(goal, item, false);
  const bool started = co_await starting;
  if (!self || started || !item) co_return started;
  // Refused: the message the user sent stays, above its partial answer,
  // as after a plain stop.
  if (keptFrom <= history_.size()) history_.insert(keptFrom, item->message());
  co_return false;
}

void ConversationSession::stopForHandover() {
  settleRequests();
  run_->stopped = true;
  run_->stop.requestStop();
  // Stored ahead of the partial answer, so a reload shows the question
  // above its answer; the unattended run's own store of the same id keeps
  // this place.
  if (carryOver_) persist({carryOver_->message()});
  finishStopped(false);
}

void ConversationSession::closeUnattended() {
  if (!unattended_) return;
  const std::shared_ptr<UnattendedRun> run = std::exchange(unattended_, nullptr);
  disarmDesktopShell();
  showUnattended();
  UnattendedReport report;
  if (run->report) {
    report = *run->report;
  } else {
    report = interruptedReport(*run, error_, clock_->nowMicros(), unattendedHost_->unattendedPrice());
    rows_->append(ReportItem{newId(u"report"_s), report});
  }
  if (run->fromQueue) queueOutcomes_.append(QueueOutcome{run->goal, report.conclusion});
  runDetached(quietly(unattendedHost_->logUnattendedFinish(clock_->nowMicros(), report, run->id), u"记结束"_s));
  if (const std::shared_ptr<DesktopShell> shell = unattendedHost_->desktopShell())
    runDetached(showNotice(shell, unattendedDoneNotice(report)));

  if (disposed_) return;
  if (!queue_.isEmpty()) {
    startNextQueuedSoon();
    return;
  }
  if (queueOutcomes_.size() < 2) {
    queueOutcomes_.clear();
    return;
  }
  const QList<QueueOutcome> outcomes = std::exchange(queueOutcomes_, {});
  rows_->append(QueueSummaryItem{newId(u"queue"_s), outcomes});
  notify();
  if (const std::shared_ptr<DesktopShell> shell = unattendedHost_->desktopShell())
    runDetached(showNotice(shell, queueDoneNotice(outcomes)));
}

UnattendedReport ConversationSession::interruptedReport(const UnattendedRun &run, const std::optional<QString> &error,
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
  report.elapsed = std::chrono::milliseconds((nowMicros - run.startedAt) / 1000);
  report.promptTokens = run.promptTokens;
  report.completionTokens = run.completionTokens;
  report.pricePerMillion = pricePerMillion;
  report.note = u"被打断时这份报告是代码按已记录的流水拼的。逐轮明细在 unattended-tasks.jsonl。"_s;
  return report;
}

QCoro::Task<> ConversationSession::armDesktopShell() {
  const std::shared_ptr<DesktopShell> shell = unattendedHost_->desktopShell();
  if (!shell) co_return;
  QPointer<ConversationSession> self(this);
  QCoro::Task<> awake = quietly(switchKeepAwake(shell, true), u"防休眠"_s);
  co_await awake;
  bool registered = false;
  try {
    QCoro::Task<bool> registering = shell->registerHotkey();
    registered = co_await registering;
  } catch (...) {
    debugLine(kTag, u"热键没注册上："_s + failureText(std::current_exception()));
  }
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

QCoro::Task<> ConversationSession::listenForHotkey(std::shared_ptr<DesktopShell> shell, StopToken stop) {
  QPointer<ConversationSession> self(this);
  // Read to its end: the stream ends once the stop is requested.
  QCoro::AsyncGenerator<HotkeyPress> presses = shell->hotkeyPressed(stop);
  try {
    auto it = co_await presses.begin();
    while (it != presses.end()) {
      if (self && !self->disposed_ && !stop.stopRequested() && self->busy()) self->stop();
      co_await ++it;
    }
  } catch (...) {
    debugLine(kTag, u"热键监听断了："_s + failureText(std::current_exception()));
  }
}

void ConversationSession::disarmDesktopShell() {
  if (hotkeyListener_) hotkeyListener_->requestStop();
  hotkeyListener_.reset();
  const std::shared_ptr<DesktopShell> shell = unattendedHost_->desktopShell();
  if (!shell) return;
  if (hotkeyRegistered_) {
    hotkeyRegistered_ = false;
    runDetached(quietly(releaseHotkey(shell), u"放开热键"_s));
  }
  runDetached(quietly(switchKeepAwake(shell, false), u"关防休眠"_s));
}

bool ConversationSession::enqueueUnattended(const QString &goal) {
  if (disposed_ || !queue_.add(goal)) return false;
  notify();
  if (!run_ && !unattended_) runDetached(startNextQueued());
  return true;
}

void ConversationSession::startNextQueuedSoon() {
  if (disposed_ || queueTimer_ || queue_.isEmpty()) return;
  queueTimer_ = std::make_unique<StopSource>();
  runDetached(startNextQueuedLater(queueTimer_->token()));
}

QCoro::Task<> ConversationSession::startNextQueuedLater(StopToken stop) {
  QPointer<ConversationSession> self(this);
  QCoro::Task<bool> sleeping = clock_->sleep(kQueueGapMs, stop);
  const bool slept = co_await sleeping;
  if (!slept || !self || self->disposed_) co_return;
  self->queueTimer_.reset();
  QCoro::Task<> starting = self->startNextQueued();
  co_await starting;
}

QCoro::Task<> ConversationSession::startNextQueued() {
  if (disposed_ || startingQueued_ || run_ || queue_.isEmpty()) co_return;
  startingQueued_ = true;
  const QueuedGoal next = *queue_.takeNext();
  notify();
  QPointer<ConversationSession> self(this);
  bool started = false;
  try {
    QCoro::Task<bool> starting = startUnattendedAsync(next.goal, std::nullopt, true);
    started = co_await starting;
  } catch (...) {
    if (self) self->startingQueued_ = false;
    throw;
  }
  if (!self) co_return;
  startingQueued_ = false;
  if (!started && !disposed_) {
    queue_.addFirst(next);
    notify();
  }
}

std::pair<QString, QString> ConversationSession::unattendedDoneNotice(const UnattendedReport &report) {
  QString goal = trim(report.goal.simplified());
  if (goal.size() > kNoticeGoalChars) goal = goal.left(kNoticeGoalChars) + u"…"_s;
  const QString body = goal.isEmpty() ? u"跑完了，点这里看报告。"_s : goal + u"。点这里看报告。"_s;
  return {u"无人值守 · "_s + report.conclusionLabel(), body};
}

std::pair<QString, QString> ConversationSession::queueDoneNotice(const QList<QueueOutcome> &outcomes) {
  const qsizetype done = std::count_if(outcomes.cbegin(), outcomes.cend(), [](const QueueOutcome &outcome) {
    return outcome.conclusion == UnattendedConclusion::done;
  });
  QString body = u"%1 件：完成 %2"_s.arg(outcomes.size()).arg(done);
  if (done < outcomes.size()) body += u"，其余看报告"_s;
  return {u"队列跑完了"_s, body + u"。点开这里看汇总。"_s};
}

}  // namespace q7
