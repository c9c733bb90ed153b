/*
 * Runs an agent loop for one model turn at a time towards a goal until something ends the run,
 * then turns the collected rounds into a report. Each pass waits out desktop blocks, tests the
 * stop conditions, fits the working history to the token budget, streams one round while tallying
 * its events, and books the result in an UnattendedState. Two histories grow side by side: the
 * working one feeds the model and is shortened for good, while the output one opens with the goal
 * and goes out in the final event. A stop still leads to the report; cancellation ends the stream
 * without one.
 */
#include "core/agent/unattended_runner.h"

#include <QSet>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/agent/agent_loop.h"
#include "core/agent/context_compactor.h"
#include "core/agent/context_fit.h"
#include "core/agent/short_form.h"
#include "core/agent/unattended_images.h"
#include "core/agent/unattended_state.h"
#include "core/code/code_audit.h"
#include "core/desktop/desktop_shell.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_labels.h"
#include "core/util/clock.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kBusyWithin{3000};

QCoro::Task<bool> askHumanBusy(std::shared_ptr<DesktopShell> shell) {
  const std::optional<milliseconds> idle = co_await shell->lastHumanInput();
  co_return idle.has_value() && *idle <= kBusyWithin;
}

QCoro::Task<bool> askScreenLocked(std::shared_ptr<DesktopShell> shell) {
  const bool locked = co_await shell->isLocked();
  co_return locked;
}

enum class Block { locked, busy };

// A missing probe, or one that fails, does not hold the run up.
QCoro::Task<bool> probeSays(DesktopProbe probe) {
  if (!probe) co_return false;
  try {
    const bool yes = co_await probe();
    co_return yes;
  } catch (...) {
    co_return false;
  }
}

// Asks about the lock first and skips the second probe when it says yes, so a locked screen wins
// over a busy user.
QCoro::Task<std::optional<Block>> blockedNow(DesktopProbe screenLocked, DesktopProbe humanBusy) {
  QCoro::Task<bool> lockProbe = probeSays(std::move(screenLocked));
  const bool locked = co_await lockProbe;
  if (locked) co_return Block::locked;
  QCoro::Task<bool> busyProbe = probeSays(std::move(humanBusy));
  const bool busy = co_await busyProbe;
  if (busy) co_return Block::busy;
  co_return std::nullopt;
}

QCoro::Task<> callQuietly(std::function<QCoro::Task<>(UnattendedRoundRecord)> onRound, UnattendedRoundRecord record) {
  if (!onRound) co_return;
  try {
    co_await onRound(std::move(record));
  } catch (...) {
    // The record is the caller's business; a failing callback must not end
    // a run that is otherwise fine.
  }
}

struct Fitted {
  QList<ChatMessage> kept;
  std::optional<QString> summary;
};

// Fits the working history to four fifths of the loop's budget (the rest is
// left for the system message and the round prompt), summarises what no
// longer fits into the run's summary, and shortens the working history for
// good so later rounds start from it.
QCoro::Task<Fitted> fitHistory(QList<ChatMessage> *working, std::optional<QString> summary,
                               std::shared_ptr<ContextCompactor> compactor, qint64 tokenBudget, StopToken stop) {
  // A budget of 10000 leaves 8000 for history. The division rounds the reserved fifth down, so 9
  // leaves 8.
  const qint64 budget = tokenBudget - tokenBudget / 5;
  if (budget <= 0) co_return Fitted{*working, std::move(summary)};
  BudgetFit fit = fitWithDropped(*working, budget);
  if (!fit.dropped.isEmpty()) {
    if (compactor) {
      std::optional<QString> text;
      try {
        text = co_await compactor->compact(fit.dropped, stop);
      } catch (...) {
        text.reset();
      }
      // A compactor that throws or answers blank leaves the earlier summary as it was; a new text
      // is appended after it, never put in its place.
      if (text && !trim(*text).isEmpty()) {
        summary = summary && !summary->isEmpty() ? *summary + u"\n\n"_s + *text : *text;
      }
    }
    // Removing by count from the front relies on the dropped messages being the oldest ones. The
    // min keeps the count within the list.
    working->remove(0, std::min(fit.dropped.size(), working->size()));
  }
  co_return Fitted{std::move(fit.kept), std::move(summary)};
}

QString userStopDetail(Block block) {
  return block == Block::busy ? u"你按了停（当时你正在用这台电脑）"_s : u"你按了停（当时正锁着屏）"_s;
}

}  // namespace

DesktopProbe humanBusyProbe(std::shared_ptr<DesktopShell> shell) {
  // The lambda is a plain function that passes the shell on as an argument. The coroutine then
  // holds its own share and reads no capture after a suspension, when the lambda may already be
  // gone.
  return [shell] { return askHumanBusy(shell); };
}

DesktopProbe screenLockedProbe(std::shared_ptr<DesktopShell> shell) {
  return [shell] { return askScreenLocked(shell); };
}

UnattendedRunner::UnattendedRunner(Config config) : config_(std::move(config)) {
  // Filled in once here, so run can hand the function to the report without testing it.
  if (!config_.labelFor) config_.labelFor = [](const QString &name) { return labelFor(name); };
}

// Every round restates the goal in short form, so it survives even when the fitted history has
// lost the first message. The two closing lines asked for here are the ones closingOf parses;
// change their wording in both places together.
ChatMessage UnattendedRunner::roundPrompt(const ChatMessage &goal, const std::optional<QString> &nudge, int n) {
  QString text = n == 1 ? goal.content + u"\n\n"_s : u"（接着干。）\n"_s;
  text += u"【无人值守模式 · 第 "_s + QString::number(n) + u" 轮】现在没人在电脑前，**不会有人回答你**。\n"_s;
  text += u"目标："_s + shortForm(goal.content, kGoalChars) + u"\n"_s;
  text += u"- 需要确认的操作会自动放行，没人替你看。每一步的后果由你负责。\n"_s;
  text += u"- 不要调用 ask_user，那个问题不会有人回答。\n"_s;
  text += u"- 动鼠标键盘之前先 screen_shot 看一眼；不确定某个点是什么控件，用 screen_find_element 查，别拿像素猜。\n"_s;
  text += u"- 干完了就停下来，最后一条消息里**必须**写这两行：\n"_s;
  text += u"  结论：完成（或者「部分完成」/「失败」）\n"_s;
  text += u"  不确定：……（每行一条，写你没验证过的、猜的、可能有副作用的地方；没有就写「无」）\n"_s;
  text += u"- 没写这两行，就会被当成还没干完，会接着跑。"_s;
  if (nudge) text += u"\n【提醒】"_s + *nudge + u"\n"_s;
  if (n != 1) return ChatMessage::user(text);
  return ChatMessage::user(text, {.attachments = goal.attachments, .images = goal.images});
}

// Splits each line before an inline doubt heading, then sorts the pieces with a small state
// machine. "结论：完成 不确定：没跑测试" becomes two pieces and gives the conclusion "完成" and the doubt "没跑测试".
// Text before either heading is ignored.
std::optional<UnattendedClosing> UnattendedRunner::closingOf(const QString &text) {
  // The head is non-capturing: a split keeps no captures between pieces.
  static const EcmaRegex inlineDoubt(u"\\s+(?=不确定(?:的地方|之处)?\\s*[:：])"_s);
  static const EcmaRegex conclusionLine(u"^结\\s*论\\s*[:：]\\s*(.*)$"_s);
  static const EcmaRegex doubtLine(u"^不确定(的地方|之处)?\\s*[:：]\\s*(.*)$"_s);

  std::optional<QString> conclusion;
  QStringList doubts;
  bool inDoubts = false;
  for (const QString &line : text.split(u'\n')) {
    for (const QString &raw : inlineDoubt.split(line)) {
      QString piece = trim(raw);
      // Strips list, heading and bold markers one at a time, trimming after each: "- **结论：完成"
      // loses "-", then both stars, and then matches at its start.
      while (!piece.isEmpty() && (piece[0] == u'-' || piece[0] == u'*' || piece[0] == u'•' || piece[0] == u'#'))
        piece = trim(QStringView(piece).mid(1));
      if (piece.isEmpty()) continue;
      // A later conclusion replaces an earlier one and closes the doubt list, so lines after it
      // are not taken for doubts.
      if (const EcmaMatch m = conclusionLine.match(piece)) {
        conclusion = trim(m.text(1));
        inDoubts = false;
      } else if (const EcmaMatch d = doubtLine.match(piece)) {
        const QString first = trim(d.text(2));
        if (!first.isEmpty()) doubts.append(first);
        inDoubts = true;
      } else if (inDoubts) {
        doubts.append(piece);
      }
    }
  }
  // A doubt heading with nothing on or after it leaves the list empty, so without a conclusion it
  // counts as nothing written.
  if (!conclusion && doubts.isEmpty()) return std::nullopt;
  QStringList real;
  for (const QString &doubt : doubts) {
    // A bare "none" answer is dropped here, after the test above: a text with only "不确定：无" still
    // returns a closing, with both fields empty.
    if (doubt != u"无"_s && doubt != u"没有"_s && doubt != u"无。"_s) real.append(doubt);
  }
  return UnattendedClosing{conclusion, real.isEmpty() ? std::nullopt : std::optional<QString>(real.join(u'\n'))};
}

QCoro::AsyncGenerator<AgentEvent> UnattendedRunner::run(StopToken cancel) {
  if (used_) throw std::logic_error("UnattendedRunner::run is single use");
  if (!config_.loop) throw std::invalid_argument("UnattendedRunner needs an agent loop");
  // Set only after both checks, so a call refused for want of a loop does not use the runner up.
  used_ = true;
  const Config &config = config_;
  Clock &clock = config.clock != nullptr ? *config.clock : Clock::instance();
  const std::shared_ptr<AgentLoop> loop = config.loop;
  auto stopRequested = [&config] { return config.stopRequested && config.stopRequested(); };

  const qint64 start = clock.nowMicros();
  UnattendedState state(config.budget, start);
  QList<ChatMessage> working = config.history;
  QList<ChatMessage> output{config.goal};
  QList<UnattendedRoundRecord> rounds;
  std::optional<QString> summary = config.summary;
  UnattendedPauses pauses;
  QString lastText;
  std::optional<UnattendedStop> stop;
  // Ids of the prompts written here, used to keep them out of the output history.
  QSet<QString> promptIds;

  while (true) {
    if (stopRequested()) {
      stop = UnattendedStop{UnattendedStopReason::userStopped, u"你按了停"_s};
      break;
    }

    std::optional<Block> block = co_await blockedNow(config.screenLocked, config.humanBusy);
    if (cancel.stopRequested()) co_return;
    if (block) {
      // The first cause names the whole pause: if a lock gives way to a busy user before the wait
      // ends, all of the time is booked as locked.
      const Block kind = *block;
      const qint64 pausedAt = clock.nowMicros();
      while (true) {
        if (stopRequested()) {
          stop = UnattendedStop{UnattendedStopReason::userStopped, userStopDetail(kind)};
          break;
        }
        // Waiting uses up the time budget, so it is tested at each poll; otherwise a screen left
        // locked would hold the run past its limit.
        if (std::optional<UnattendedStop> over = state.checkStop(clock.nowMicros())) {
          stop = over;
          break;
        }
        co_await clock.sleep(config.pollInterval.count(), cancel);
        if (cancel.stopRequested()) co_return;
        block = co_await blockedNow(config.screenLocked, config.humanBusy);
        if (cancel.stopRequested()) co_return;
        if (!block) break;
      }
      const milliseconds length = duration_cast<milliseconds>(microseconds(std::max<qint64>(0, clock.nowMicros() - pausedAt)));
      if (kind == Block::locked) {
        ++pauses.lockCount;
        pauses.lockTotal += length;
      } else {
        ++pauses.busyCount;
        pauses.busyTotal += length;
      }
      // Leaves only after the pause is booked, so the report also counts a pause that ended in a
      // stop.
      if (stop) break;
    }

    const qint64 roundAt = clock.nowMicros();
    if (std::optional<UnattendedStop> over = state.checkStop(roundAt)) {
      stop = over;
      break;
    }
    // Counted after the stop test: with a budget of 5 turns, the fifth round starts at a count of
    // 4 and a sixth is refused at 5.
    const int n = state.beginTurn();

    Fitted fitted = co_await fitHistory(&working, summary, loop->config().compactor, loop->config().tokenBudget, cancel);
    if (cancel.stopRequested()) co_return;
    summary = fitted.summary;
    const QList<ChatMessage> capped = capUnattendedImages(fitted.kept);
    const std::optional<QString> nudge = state.nudge();
    const ChatMessage prompt = roundPrompt(config.goal, nudge, n);
    promptIds.insert(prompt.id);

    QString text;
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    QList<UnattendedToolAttempt> attempts;
    QList<UnattendedToolRecord> tools;
    std::optional<QString> failure;
    QList<ChatMessage> added;
    // Set when the time budget ran out while the model was still streaming.
    bool overran = false;
    {
      // The consumer leaving stops the round's loop; the stream is still read
      // to its end, never dropped while it waits.
      StopSource roundStop;
      const StopCallback link = cancel.onStop([roundStop]() mutable { roundStop.requestStop(); });
      AgentLoop::RunOptions options;
      options.recalled = config.recalled;
      options.conversationSummary = summary;
      // One turn per call brings control back here, so the stop, desktop and budget tests run
      // between any two model turns.
      options.maxTurns = 1;
      options.stop = roundStop.token();
      QCoro::AsyncGenerator<AgentEvent> events = loop->run(capped, prompt, std::move(options));
      auto it = co_await events.begin();
      while (it != events.end()) {
        AgentEvent event = *it;
        if (const auto *delta = std::get_if<TextDelta>(&event)) {
          text += delta->text;
        } else if (const auto *usage = std::get_if<UsageReported>(&event)) {
          promptTokens += usage->usage.promptTokens;
          completionTokens += usage->usage.completionTokens;
        } else if (const auto *finished = std::get_if<ToolCallFinished>(&event)) {
          const ToolInvocation &invocation = finished->invocation;
          const ToolResult &result = invocation.result;
          // The same call is booked twice: as a normalised key for the failure counts in the
          // state, and as a readable record for the callback and the report.
          attempts.append({invocation.call.name, UnattendedToolAttempt::argsKeyOf(invocation.call.arguments), result.ok});
          tools.append(UnattendedToolRecord{
              .name = invocation.call.name,
              .args = invocation.call.arguments,
              .ok = result.ok,
              .exitCode = result.exitCode(),
              .ms = duration_cast<milliseconds>(invocation.elapsed).count(),
              .result = shortForm(result.toModelText(), kResultChars),
              .detail = toolDetailOrJson(invocation.call.arguments),
          });
        } else if (const auto *failed = std::get_if<AgentFailed>(&event)) {
          failure = failed->message;
        } else if (const auto *complete = std::get_if<RunComplete>(&event)) {
          added = complete->newMessages;
          // A hook that aborts must end the run: the next round would
          // otherwise just carry on with every call approved.
          if (complete->stopReason == u"hook_abort"_s) {
            failure = loop->config().context->hookAbort.value_or(u"工具钩子中止了这一轮。"_s);
          }
        }
        // The loop's own RunComplete is held back, since the consumer gets a single one for the
        // whole run. After a cancel, events are still read but no longer passed on.
        if (!std::holds_alternative<RunComplete>(event) && !cancel.stopRequested()) co_yield event;
        // The budget is checked between rounds, but a model that streams
        // without end never ends its round: past the time budget the round
        // is cut where it stands. Only while it streams: what it answers
        // with tools comes after, and each tool has a time-out of its own.
        const bool streaming = std::holds_alternative<TextDelta>(event) || std::holds_alternative<ReasoningDelta>(event);
        if (streaming && !overran && state.elapsed(clock.nowMicros()) >= state.budget().wallTime) {
          overran = true;
          roundStop.requestStop();
        }
        co_await ++it;
      }
    }
    if (cancel.stopRequested()) co_return;
    // A cut round ends with no messages of the loop's: what it wrote is kept
    // as an interactive stop keeps it.
    if (overran && added.isEmpty() && !trim(text).isEmpty()) added = {prompt, ChatMessage::assistant(trim(text))};

    // The working history keeps the round prompts the model saw; the output leaves them out, as it
    // already opens with the goal.
    working.append(added);
    for (const ChatMessage &message : added) {
      if (!promptIds.contains(message.id)) output.append(message);
    }
    // Without reported usage the counts are estimated, or the token budget would never be used up.
    // For the completion, 100 characters count as 60 tokens and empty text as 0.
    if (promptTokens < 1) promptTokens = estimateTokens(fitted.kept) + estimateTokens(prompt);
    if (completionTokens < 1) completionTokens = static_cast<qint64>(std::ceil(text.size() * 0.6));

    // Both times mark the start of the round: elapsed runs from the start of the run to there and
    // leaves out the round's own length.
    UnattendedRoundRecord record{
        .turn = n,
        .at = roundAt,
        .elapsed = microseconds(std::max<qint64>(0, roundAt - start)),
        .tools = tools,
        .said = shortForm(text, kSaidChars),
        .promptTokens = promptTokens,
        .completionTokens = completionTokens,
        .nudge = nudge,
    };
    rounds.append(record);
    lastText = text;
    state.endTurn(attempts, completionTokens, promptTokens);
    co_await callQuietly(config.onRound, record);
    if (cancel.stopRequested()) co_return;

    // Tested before the failure, so an error that comes with the cut does not hide the spent
    // budget as the reason. checkStop picks that reason, and a stuck verdict comes before time.
    if (overran) {
      stop = state.checkStop(clock.nowMicros());
      if (stop) break;
    }
    if (failure) {
      stop = UnattendedStop{UnattendedStopReason::error, *failure};
      break;
    }
    const std::optional<UnattendedClosing> closing = closingOf(text);
    // A conclusion written beside tool calls does not end the run, because the model has not yet
    // seen their results. One that does end it leaves no stop, even if this round also spent the
    // budget.
    if (tools.isEmpty() && closing && closing->conclusion) break;
  }

  // The closing lines are read only when the model ended the run itself; after a stop, the report
  // gets none.
  UnattendedReportInputs inputs{
      .goal = config.goal.content,
      .closing = stop ? std::nullopt : closingOf(lastText),
      .rounds = rounds,
      .stop = stop,
      .pauses = pauses,
      .pricePerMillion = config.pricePerMillion,
      .now = clock.nowMicros(),
      .labelFor = config.labelFor,
  };
  const UnattendedReport report = assembleUnattendedReport(inputs, state);
  // Events built in named locals: g++ 12 frees the class temporaries of a
  // co_yield operand twice.
  AgentEvent ready = UnattendedReportReady{report};
  co_yield ready;
  if (cancel.stopRequested()) co_return;
  const QString reason = stop ? stopReasonName(stop->reason) : u"stop"_s;
  AgentEvent complete = RunComplete{output, reason};
  co_yield complete;
}

}  // namespace q7
