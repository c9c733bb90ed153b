#pragma once
// One user request as a sequence of model turns: rebuild the system message,
// fit the context (summarising what no longer fits), stream the answer, run
// the tool calls it made, feed the results back, until the model answers
// without tools, the turn limit is reached, a hook stops the run or an error
// ends it. Everything is reported on one stream of AgentEvents.
//
// One answer may call at most `AgentLoop::kMaxCallsPerTurn` (64) tools. An
// answer with more runs none of them: it is recorded with its first 64 calls,
// each answered with the count, the bound and a request to split the work
// (`tooManyCallsText`), so the model sees every call answered and a runaway
// answer of thousands ends in one quick turn instead of hours of calls. One
// answer may stream at most `kMaxAnswerChars`; a longer one fails the turn.
//
// Invariants: every tool call of an answer is answered before the next turn (an
// answer of more than `kMaxCallsPerTurn` calls runs none and answers each);
// tool calls go only through the session's `ToolRegistry`; a stop ends the run
// at the next await and the stream still ends; the loop prints nothing and
// decides nothing for a screen: everything it does is an `AgentEvent`.

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroAsyncGenerator>

#include <functional>
#include <memory>
#include <optional>

#include "core/agent/agent_event.h"
#include "core/agent/run_inbox.h"
#include "core/memory/memory_entry.h"
#include "core/models/chat_message.h"
#include "core/todo/todo_list.h"
#include "core/util/stop_token.h"

namespace q7 {

class ContextCompactor;
class ContextLedger;
class LlmClient;
class PromptBuilder;
class ToolContext;
class ToolRegistry;

class AgentLoop {
 public:
  struct Config {
    std::shared_ptr<LlmClient> client;
    std::shared_ptr<ToolRegistry> registry;
    std::shared_ptr<ToolContext> context;
    std::shared_ptr<PromptBuilder> promptBuilder;
    std::shared_ptr<ContextCompactor> compactor;  // none for sub-agents
    // User messages typed while the run is busy, oldest first; each call
    // empties the queue.
    std::function<QList<ChatMessage>()> interjections;
    std::function<QDateTime()> now;  // local time of the clock line; the process clock when empty
    qint64 tokenBudget = 96'000;     // 0 or less: no fitting
    int maxTurns = 24;
    // A sub-agent shares its parent's checklist but not its task: its
    // system message stays the prompt builder's text alone.
    bool checklistGoalInSystem = true;
  };

  struct RunOptions {
    QList<MemoryEntry> recalled;
    std::optional<QString> conversationSummary;
    std::optional<QString> taskGoal;
    std::optional<int> maxTurns;
    // Ends the run at its next step: nothing more is emitted, the model
    // stream is aborted, no further tool call starts; a call already running
    // finishes on its own.
    StopToken stop;
    // Where what the calls ask the user arrives; the loop yields it while
    // it waits for them. None: nothing is asked on this stream.
    std::shared_ptr<RunInbox> inbox;
  };

  explicit AgentLoop(Config config) : config_(std::move(config)) {}

  const Config &config() const { return config_; }

  // A run copies the config when it starts, so these apply to the next run.
  void setMaxTurns(int maxTurns) { config_.maxTurns = maxTurns; }
  void setInterjections(std::function<QList<ChatMessage>()> source) { config_.interjections = std::move(source); }

  // Lazy: nothing happens until the stream is read. The loop must outlive
  // the stream. To stop early, request the stop and read the stream to its
  // end (it ends promptly); never drop it while it waits.
  QCoro::AsyncGenerator<AgentEvent> run(QList<ChatMessage> history, ChatMessage message, RunOptions options = {});

  static QString clockLine(const QDateTime &localTime);
  static QString recallBlock(const QList<MemoryEntry> &recalled);
  static QString contractBlock(const TodoList &todos, const std::optional<QString> &taskGoal);
  static QString systemFor(const QString &base, const QString &summary, const TodoList &todos, bool withGoal = true);
  static QString layeredSummary(const std::optional<QString> &conversationSummary, ContextLedger &ledger);
  // The list as sent: its last user message carries the clock line, the
  // recalled memories and the task contract.
  static QList<ChatMessage> decorate(const QList<ChatMessage> &messages, const QString &clock,
                                     const QString &recall, const QString &contract);

  // The most tool calls one answer may make. An answer with more runs none
  // of them: the model is told so in each result and asked to split the
  // work (a runaway answer of thousands would otherwise run for hours).
  static constexpr int kMaxCallsPerTurn = 64;
  static QString tooManyCallsText(qsizetype calls);

  // The most one answer may stream (text, reasoning and call arguments, in
  // UTF-16 units), far beyond any model's real output. A model caught in a
  // loop (a local one repeating itself) would otherwise stream until memory
  // runs out, and an unattended run has nobody to press stop: past the bound
  // the stream is dropped and the turn fails with `runawayAnswerText`.
  static constexpr qsizetype kMaxAnswerChars = 1'000'000;
  static QString runawayAnswerText();

  // Consecutive read-only calls that need no approval run together; every
  // other call alone.
  static QList<QList<ToolCall>> batchCalls(const QList<ToolCall> &calls, const ToolRegistry &registry);

 private:
  Config config_;
};

}  // namespace q7
