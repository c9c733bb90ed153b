/*
 * Drives one user request through repeated model turns, reporting progress as a stream of events.
 * `run` keeps two lists: `working`, which feeds the model and may be compacted, and `added`, which
 * starts at the user's message and is handed over at the end. Each turn refreshes the system
 * message, fits the context, decorates a copy for sending, gathers the streamed chunks, then
 * executes tool calls in batches whose results feed the next turn. Tool calls run detached and
 * report back through one-shot results and the inbox. A stop is checked after awaits and yields,
 * so a stopped run leaves without a closing event.
 */
#include "core/agent/agent_loop.h"

#include <QCoro/QCoroAsyncGenerator>

#include <algorithm>
#include <map>

#include "core/agent/context_compactor.h"
#include "core/agent/context_fit.h"
#include "core/agent/context_ledger.h"
#include "core/agent/prompt_builder.h"
#include "core/llm/llm_client.h"
#include "core/llm/llm_exception.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "core/util/async.h"
#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/errors.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr int kGoalChars = 400;
constexpr int kRecallEntries = 8;
constexpr int kRecallLineChars = 120;
// Bounds the merge rounds after one compaction, since each round may cost several model requests
// before the turn can go on.
constexpr int kMergePasses = 4;

// One tool call put together from streamed fragments sharing an index. A later id or name replaces
// the earlier one, while argument pieces are joined, so `{"a":` followed by `1}` becomes `{"a":1}`
// and can be decoded only once the stream has ended.
struct PendingCall {
  std::optional<QString> id;
  std::optional<QString> name;
  QString arguments;
};

// Runs one invocation to its end whoever still waits for it, and hands the
// result over; it owns everything it touches.
QCoro::Task<> settleInvocation(std::shared_ptr<ToolRegistry> registry, ToolCall call,
                               std::shared_ptr<ToolContext> context, OneShot<ToolInvocation> out,
                               std::shared_ptr<RunInbox> inbox) {
  try {
    ToolInvocation invocation = co_await registry->invoke(call, context);
    out.set(std::move(invocation));
  } catch (...) {
    // An exception becomes a failed result, because `run` waits on `out` and would otherwise wait
    // until a stop. `call` is not moved into `invoke` above, as it is still needed here.
    out.set(ToolInvocation{call, ToolResult::failure(u"没做成："_s + exceptionClause(std::current_exception())),
                           std::chrono::microseconds(0), {}});
  }
  // Must come after `out` is set: the woken loop in `run` checks `isSet` and would go back to
  // waiting if the result were not there yet.
  if (inbox) inbox->nudge();
}

// Turns an exception into an empty optional plus text in `error`, so that `run` can yield the
// failure as an event. `error` must stay valid until the task finishes; `run` awaits it at once
// with a local of its own.
QCoro::Task<std::optional<QString>> buildPrompt(std::shared_ptr<PromptBuilder> builder, QStringList names,
                                                QString *error) {
  try {
    QString prompt = co_await builder->build(std::move(names));
    co_return prompt;
  } catch (...) {
    *error = describeException(std::current_exception());
    co_return std::nullopt;
  }
}

// Records a result in both lists, so the model sees it next turn and the run's final event carries
// it. Images follow in a separate user message, which then becomes the last user message and so
// the one `decorate` extends.
void appendToolResult(QList<ChatMessage> &working, QList<ChatMessage> &added, const ToolInvocation &invocation) {
  const ToolResult &result = invocation.result;
  ChatMessage tool = ChatMessage::toolResult(result.toModelText(), invocation.call.id, invocation.call.name);
  working.append(tool);
  added.append(tool);
  if (!result.images.isEmpty()) {
    const QString note = invocation.call.name == u"mouse_click" ? u"（这是刚点的那一小块，你看一眼有没有点中。）"_s
                                                               : u"（这是刚截的屏幕，你看一眼。）"_s;
    ChatMessage look = ChatMessage::user(note, {.images = result.images});
    working.append(look);
    added.append(look);
  }
}

QString todoMark(TodoStatus status) {
  switch (status) {
    case TodoStatus::pending:
      return u"☐"_s;
    case TodoStatus::inProgress:
      return u"▶"_s;
    case TodoStatus::completed:
      return u"☑"_s;
  }
  // Reached only by a value outside the enumerators; the switch has no default label, which lets
  // compilers warn when a new status is left out.
  return u"☐"_s;
}

}  // namespace

// Needs a valid date: Qt counts weekdays from 1 for Monday to 7 for Sunday, hence the minus one,
// and gives 0 for an invalid date, which would index before the table. Hours and minutes are
// padded, so 9:05 reads 09:05.
QString AgentLoop::clockLine(const QDateTime &localTime) {
  static const QString weekdays[] = {u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s, u"日"_s};
  const QDate date = localTime.date();
  const QTime time = localTime.time();
  return u"（现在是 %1 年 %2 月 %3 日 星期%4 %5:%6）"_s.arg(date.year())
      .arg(date.month())
      .arg(date.day())
      .arg(weekdays[date.dayOfWeek() - 1])
      .arg(time.hour(), 2, 10, QLatin1Char('0'))
      .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// Returns nothing for an empty list and otherwise starts with its own blank line, so `decorate`
// can append the result without a check.
QString AgentLoop::recallBlock(const QList<MemoryEntry> &recalled) {
  if (recalled.isEmpty()) return {};
  QStringList lines;
  // Takes the entries in the order given: of ten, the last two are left out. Each line is clipped
  // so that one long memory cannot crowd the message.
  for (const MemoryEntry &entry : recalled.mid(0, kRecallEntries))
    lines.append(clipWithSuffix(entry.toIndexLine(), kRecallLineChars));
  return u"\n\n（这些是以前记下的、跟你这句话有关的事。不一定都还用得上，自己判断——别当成任务清单：\n"_s +
         lines.join(u'\n') + u"\n）"_s;
}

QString AgentLoop::contractBlock(const TodoList &todos, const std::optional<QString> &taskGoal) {
  // The checklist's own goal wins; `taskGoal` is used only when the list has none set.
  const QString goal = clipWithSuffix(trim(todos.goal().value_or(taskGoal.value_or(QString()))), kGoalChars);
  if (todos.isEmpty() && goal.isEmpty()) return {};
  QStringList lines;
  if (!goal.isEmpty()) lines.append(u"【任务】"_s + goal);
  if (todos.isNotEmpty()) {
    const QList<TodoItem> items = todos.items();
    lines.append(u"【清单 %1/%2】"_s.arg(todos.doneCount()).arg(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
      // The item text is concatenated after `arg` has run, so a percent sign in it is not taken
      // for a placeholder.
      QString line = u"%1. "_s.arg(i + 1) + todoMark(items[i].status) + u" "_s + items[i].content;
      if (items[i].status == TodoStatus::inProgress) line += u"  ← 正在做"_s;
      lines.append(line);
    }
  }
  return trimRight(lines.join(u'\n'));
}

// Appends sections in a fixed order: base prompt, summary, goal. A blank summary or goal adds no
// heading, and with `withGoal` false the list's goal is not looked at.
QString AgentLoop::systemFor(const QString &base, const QString &summary, const TodoList &todos, bool withGoal) {
  QString text = base;
  const QString trimmedSummary = trim(summary);
  if (!trimmedSummary.isEmpty()) {
    text += u"\n\n# 更早的对话\n\n（这段对话更早的部分已经压缩成下面这段，细节不在上下文里了。需要具体内容就查记忆、翻文件，或者直接问用户。）\n\n"_s +
            trimmedSummary;
  }
  const QString goal = withGoal ? trim(todos.goal().value_or(QString())) : QString();
  if (!goal.isEmpty()) text += u"\n\n# 这次任务\n\n目标："_s + clipWithSuffix(goal, kGoalChars);
  return text;
}

// Puts the summary the conversation came with before the one this run has built, oldest first. If
// either is blank the other is returned alone, without a stray separator.
QString AgentLoop::layeredSummary(const std::optional<QString> &conversationSummary, ContextLedger &ledger) {
  const QString summary = trim(conversationSummary.value_or(QString()));
  const QString ledgerText = trim(ledger.render());
  if (ledgerText.isEmpty()) return summary;
  if (summary.isEmpty()) return ledgerText;
  return summary + u"\n\n"_s + ledgerText;
}

// Works on a copy, so the clock line, memories and contract never enter `working`. `run` decorates
// afresh every turn, which keeps the time and checklist current and stops old decorations from
// piling up.
QList<ChatMessage> AgentLoop::decorate(const QList<ChatMessage> &messages, const QString &clock,
                                       const QString &recall, const QString &contract) {
  for (qsizetype i = messages.size() - 1; i >= 0; --i) {
    if (messages[i].role != Role::user) continue;
    QString content = clock + u"\n"_s + messages[i].content + recall;
    if (!contract.isEmpty()) content += u"\n\n"_s + contract;
    QList<ChatMessage> decorated = messages;
    decorated[i] = messages[i].copyWith(content);
    return decorated;
  }
  return messages;
}

// The second `arg` fills both `%2` places: 70 calls give a text naming 70 once and the limit of 64
// twice.
QString AgentLoop::tooManyCallsText(qsizetype calls) {
  return u"这次回答一口气要调用 %1 个工具，超过了每次最多 %2 个的上限，所以一个都没有执行。"
         u"请把工作拆开：每次回答最多调用 %2 个工具，先做最要紧的。"_s.arg(calls)
      .arg(kMaxCallsPerTurn);
}

QString AgentLoop::runawayAnswerText() {
  return u"模型这次的回答已经写了 100 多万字还没写完，像是停不下来了，只好在这里断开。可以换个说法再问，或者换一个模型。"_s;
}

// Keeps the order of the calls: with reads a, b, d and a write c, the sequence a, b, c, d becomes
// [a, b], [c], [d]. Reads on either side of a write are never joined, so d still sees what c did.
QList<QList<ToolCall>> AgentLoop::batchCalls(const QList<ToolCall> &calls, const ToolRegistry &registry) {
  QList<QList<ToolCall>> batches;
  QList<ToolCall> group;
  for (const ToolCall &call : calls) {
    auto tool = registry.byName(call.name);
    // An unknown tool counts as a loner, and testing for it first keeps the later conditions from
    // dereferencing null.
    const bool loner = !tool || !tool->readOnly() || tool->approvalReason(call.arguments).has_value();
    if (loner) {
      // Closes the open group before the lone call goes in, which preserves the order;
      // `std::exchange` leaves `group` empty for the reads that follow.
      if (!group.isEmpty()) batches.append(std::exchange(group, {}));
      batches.append({call});
    } else {
      group.append(call);
    }
  }
  if (!group.isEmpty()) batches.append(group);
  return batches;
}

QCoro::AsyncGenerator<AgentEvent> AgentLoop::run(QList<ChatMessage> history, ChatMessage message, RunOptions options) {
  // Every yielded event is built in a named local first: g++ 12 frees the
  // class temporaries of a co_yield operand twice.
  // Copies of everything the run uses, so a change of the loop's config
  // during a run cannot pull anything away from under it.
  const Config config = config_;
  const StopToken stop = options.stop;
  ToolContext &context = *config.context;
  // The context is shared, not copied like the config. An abort left by an earlier run would end
  // this one after its first batch, and two runs over one context at the same time would overwrite
  // each other's stop token.
  context.hookAbort.reset();
  context.hookRetries = 0;
  context.stop = stop;

  QString promptError;
  QStringList toolNames = config.registry->names();
  std::optional<QString> base = co_await buildPrompt(config.promptBuilder, std::move(toolNames), &promptError);
  // Checked before the error, so a run stopped while the prompt was being built reports no
  // failure.
  if (stop.stopRequested()) co_return;
  if (!base) {
    {
      AgentEvent event = AgentFailed{u"准备上下文失败："_s + promptError};
      co_yield event;
    }
    co_return;
  }

  ContextLedger ledger;
  const QString recall = recallBlock(options.recalled);
  // Rebuilt on each call because the checklist and the ledger change during the run. The result
  // belongs at `working[0]`, which the code below relies on.
  auto systemMessage = [&] {
    return ChatMessage::system(systemFor(*base, layeredSummary(options.conversationSummary, ledger), context.todos(),
                                         config.checklistGoalInSystem));
  };

  QList<ChatMessage> working;
  working.append(systemMessage());
  working.append(sanitizeHistory(history).messages);
  working.append(message);
  QList<ChatMessage> added{message};
  // Messages typed while the run is busy join both lists; true when any came.
  auto takeInterjections = [&] {
    if (!config.interjections) return false;
    // The call empties the queue, so it is made once and its result goes to both lists.
    const QList<ChatMessage> typed = config.interjections();
    working.append(typed);
    added.append(typed);
    return !typed.isEmpty();
  };
  const int turnLimit = options.maxTurns.value_or(config.maxTurns);
  int turns = 0;
  bool extraTurn = false;

  while (true) {
    // Taken before the limit is checked, so messages typed during the last turn still reach
    // `added` when the run ends here.
    if (takeInterjections()) {
      AgentEvent event = UserInterjected{};
      co_yield event;
      if (stop.stopRequested()) co_return;
    }
    // With a limit of 24, a message typed during a tool-free 24th turn sets `extraTurn`, and 24 is
    // then below 25, so a 25th turn answers it. Whatever that turn does, the count of 25 ends the
    // run here.
    if (turns >= turnLimit + (extraTurn ? 1 : 0)) {
      {
        AgentEvent event = RunComplete{added, u"max_turns"_s};
        co_yield event;
      }
      co_return;
    }
    {
      AgentEvent event = TurnStarted{};
      co_yield event;
    }
    if (stop.stopRequested()) co_return;

    working[0] = systemMessage();
    QList<ChatMessage> toSend = working;
    BudgetFit fit = fitWithDropped(working, config.tokenBudget, &context.files(), config.registry.get());
    if (fit.changed) {
      // The fallback when there is no compactor or it returns nothing usable: the shortened list
      // is sent, while `working` keeps everything and is fitted again next turn.
      toSend = fit.kept;
      {
        AgentEvent event = ContextTrimmed{};
        co_yield event;
      }
      if (stop.stopRequested()) co_return;
      if (config.compactor) {
        std::optional<QString> summary = co_await config.compactor->compact(fit.dropped, stop);
        if (stop.stopRequested()) co_return;
        if (summary && !trim(*summary).isEmpty()) {
          const qsizetype dropped = fit.dropped.size();
          // Removes the dropped count from just behind the system message: five dropped of twelve
          // takes indexes 1 to 5. The bound keeps index 0 in place. `added` is untouched, so the
          // final event still carries this run's messages.
          working.remove(1, std::min<qsizetype>(dropped, working.size() - 1));
          ledger.addSummary(*summary, static_cast<int>(dropped));
          // Stops when the ledger is small enough, no pair is planned, or a whole pass merged
          // nothing, since another try would likely fail as well. A pair whose merge fails stays
          // as it was.
          for (int pass = 0; pass < kMergePasses && ledger.needsMerge(); ++pass) {
            const QList<MergePair> pairs = ledger.planMerge();
            if (pairs.isEmpty()) break;
            bool merged = false;
            for (const MergePair &pair : pairs) {
              std::optional<QString> text = co_await config.compactor->merge(pair.a.text, pair.b.text, stop);
              if (stop.stopRequested()) co_return;
              if (text && !trim(*text).isEmpty()) {
                ledger.applyMerge(pair, *text);
                merged = true;
              }
            }
            if (!merged) break;
          }
          // The new summary lives in the system message, so that is rebuilt first; it also takes
          // up room, so the list is fitted once more below.
          working[0] = systemMessage();
          {
            AgentEvent event = ContextCompacted{};
            co_yield event;
          }
          if (stop.stopRequested()) co_return;
          toSend = fitToBudget(working, config.tokenBudget, &context.files(), config.registry.get());
        }
      }
    }

    const QDateTime now = config.now ? config.now() : Clock::instance().nowLocal();
    const QList<ChatMessage> prepared = decorate(trimOldImages(toSend).messages, clockLine(now), recall,
                                                 contractBlock(context.todos(), options.taskGoal));

    QString text;
    QString reasoning;
    std::optional<QString> finishReason;
    std::map<int, PendingCall> pending;
    // The handlers below only record what happened, because C++ allows neither `co_yield` nor
    // `co_await` inside a catch block. The event goes out after the stream's scope has closed.
    std::optional<QString> failure;
    bool brokeOff = false;
    qsizetype streamed = 0;
    {
      QCoro::AsyncGenerator<LlmChunk> chunks = config.client->stream(prepared, config.registry->specs(), stop);
      try {
        auto it = co_await chunks.begin();
        while (it != chunks.end()) {
          const LlmChunk chunk = *it;
          if (const auto *piece = std::get_if<TextChunk>(&chunk)) {
            streamed += piece->content.size();
            text += piece->content;
            {
              AgentEvent event = TextDelta{piece->content};
              co_yield event;
            }
          } else if (const auto *thought = std::get_if<ReasoningChunk>(&chunk)) {
            streamed += thought->text.size();
            reasoning += thought->text;
            {
              AgentEvent event = ReasoningDelta{thought->text};
              co_yield event;
            }
          } else if (const auto *fragment = std::get_if<ToolCallChunk>(&chunk)) {
            PendingCall &call = pending[fragment->index];
            if (fragment->id) call.id = fragment->id;
            if (fragment->name) call.name = fragment->name;
            if (fragment->arguments) {
              streamed += fragment->arguments->size();
              call.arguments += *fragment->arguments;
            }
          } else if (const auto *usage = std::get_if<UsageChunk>(&chunk)) {
            {
              AgentEvent event = UsageReported{*usage};
              co_yield event;
            }
          } else if (const auto *done = std::get_if<DoneChunk>(&chunk)) {
            // A later closing chunk without a reason does not erase one already received.
            if (done->finishReason && !done->finishReason->isEmpty()) finishReason = done->finishReason;
          }
          if (stop.stopRequested()) break;
          // Text, reasoning and arguments count together; exactly the limit still passes, one unit
          // more ends the stream.
          if (streamed > kMaxAnswerChars) {
            failure = runawayAnswerText();
            break;
          }
          co_await ++it;
        }
      } catch (const LlmException &e) {
        failure = e.message();
        brokeOff = !text.isEmpty();
      } catch (const LlmProtocolError &e) {
        failure = u"请求模型时出错："_s + e.message();
        brokeOff = !text.isEmpty();
      } catch (...) {
        failure = u"请求模型时出错："_s + describeException(std::current_exception());
        brokeOff = !text.isEmpty();
      }
    }
    // Comes before the failure check, so an error caused by aborting the stream on a stop is not
    // reported as a failed request.
    if (stop.stopRequested()) co_return;
    // A stream that closed with neither "[DONE]" nor any finish reason was
    // cut at the service's side (a proxy's time-out, a crashed worker): kept
    // as a finished answer, the next request would pass it off as whole.
    if (!failure && finishReason == unfinishedReason()) {
      failure = unfinishedAnswerText();
      brokeOff = !text.isEmpty() || !reasoning.isEmpty() || !pending.empty();
    }
    if (failure) {
      {
        AgentEvent event = AgentFailed{*failure, brokeOff};
        co_yield event;
      }
      co_return;
    }

    QList<ToolCall> calls;
    qsizetype named = 0;
    for (const auto &[index, call] : pending) {  // std::map: ascending index
      const QString name = call.name.value_or(QString());
      // A call that never received a name cannot be run, so it is neither recorded nor counted
      // towards the limit.
      if (name.isEmpty()) continue;
      // Past the bound only counted: none of them will run, and the answer
      // keeps the calls its refusals reply to.
      if (++named > kMaxCallsPerTurn) continue;
      // A service that sends no id gets one made from the index, such as `call_2`, so that the
      // result can still be matched to its call.
      calls.append(ToolCall{call.id.value_or(u"call_%1"_s.arg(index)), name, ToolCall::decodeArguments(call.arguments)});
    }
    pending.clear();
    ChatMessage answer = ChatMessage::assistant(
        text, {.reasoning = reasoning.isEmpty() ? std::nullopt : std::optional<QString>(reasoning),
               .toolCalls = calls.isEmpty() ? std::nullopt : std::optional<QList<ToolCall>>(calls)});
    // The answer goes in before its tool results, as chat models expect a result to follow the
    // message that made the call.
    working.append(answer);
    added.append(answer);
    {
      AgentEvent event = TurnComplete{};
      co_yield event;
    }
    if (stop.stopRequested()) co_return;

    if (named > kMaxCallsPerTurn) {
      const QString refusal = tooManyCallsText(named);
      for (const ToolCall &call : calls) {
        {
          AgentEvent event = ToolCallStarted{call, config.registry->resolvedPath(call)};
          co_yield event;
        }
        if (stop.stopRequested()) co_return;
        const ToolInvocation invocation{call, ToolResult::failure(refusal), std::chrono::microseconds(0), {}};
        {
          AgentEvent event = ToolCallFinished{invocation};
          co_yield event;
        }
        if (stop.stopRequested()) co_return;
        appendToolResult(working, added, invocation);
      }
      extraTurn = false;
      // A refused answer still uses up a turn, so a model that keeps asking for too many tools
      // runs into the turn limit.
      ++turns;
      continue;
    }

    if (!calls.isEmpty()) {
      for (const QList<ToolCall> &batch : batchCalls(calls, *config.registry)) {
        // The whole batch is announced before any of it starts, so a stop during these events
        // leaves none of its calls running.
        for (const ToolCall &call : batch) {
          {
            AgentEvent event = ToolCallStarted{call, config.registry->resolvedPath(call)};
            co_yield event;
          }
          if (stop.stopRequested()) co_return;
        }
        QList<OneShot<ToolInvocation>> results;
        for (const ToolCall &call : batch) {
          results.append(OneShot<ToolInvocation>());
          // Detached, so the run can end on a stop while the call goes on; the shared pointers it
          // is given keep the registry and context alive.
          runDetached(settleInvocation(config.registry, call, config.context, results.last(), options.inbox));
        }
        // Results are taken in call order, not in order of completion: a quick second call is
        // reported only after a slow first one.
        for (OneShot<ToolInvocation> &result : results) {
          // What the calls ask the user goes out on this stream while they
          // wait for the answer.
          while (options.inbox) {
            while (std::optional<AgentEvent> asked = options.inbox->take()) {
              {
                AgentEvent event = std::move(*asked);
                co_yield event;
              }
              if (stop.stopRequested()) co_return;
            }
            // Tested after the inbox is drained, so waiting questions go out first. A wake may
            // mean a question or another call's result, hence the loop instead of a single wait.
            if (result.isSet()) break;
            const OneShot<bool> wake = options.inbox->nextWake();
            const std::optional<bool> woke = co_await wake.wait(stop);
            if (!woke) co_return;  // stopped: the calls finish on their own
          }
          // With an inbox the result is already set here; without one, this is where the run
          // waits.
          std::optional<ToolInvocation> invocation = co_await result.wait(stop);
          if (!invocation) co_return;  // stopped: the calls finish on their own
          {
            AgentEvent event = ToolCallFinished{*invocation};
            co_yield event;
          }
          if (stop.stopRequested()) co_return;
          appendToolResult(working, added, *invocation);
        }
        // Looked at once the batch's results are recorded, so they are part of the final event;
        // later batches do not start.
        if (context.hookAbort) {
          {
            AgentEvent event = RunComplete{added, u"hook_abort"_s};
            co_yield event;
          }
          co_return;
        }
      }
      extraTurn = false;
      ++turns;
      continue;
    }

    // An answer without tools would end the run, but messages typed while it streamed get a turn
    // of their own first.
    if (takeInterjections()) {
      {
        AgentEvent event = UserInterjected{};
        co_yield event;
      }
      if (stop.stopRequested()) co_return;
      extraTurn = true;
      ++turns;
      continue;
    }
    // Only `length` is passed on, so the reader can tell an answer cut by the output limit; other
    // reasons become `stop`.
    const QString reason = finishReason == u"length"_s ? u"length"_s : u"stop"_s;
    {
      AgentEvent event = RunComplete{added, reason};
      co_yield event;
    }
    co_return;
  }
}

}  // namespace q7
