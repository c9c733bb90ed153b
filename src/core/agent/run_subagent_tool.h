#pragma once
// run_subagent: research tasks handed to fresh agent loops that may only
// look (the parent's read-only tools, no questions, every approval denied)
// and hand back nothing but their written answer, so what they read never
// fills the parent's context. Up to four tasks a call, three at a time.
// A tool that runs agent loops of its own, so it lives beside the agent:
// the tools under core/tools know nothing of the loop that calls them.
//
// `RunSubagentTool` borrows the session's registry through a `weak_ptr` (the
// registry holds the tool) and takes from it, per call, the read-only tools
// other than itself with their registered time-outs
// (`ToolRegistry::timeoutFor`) and the result cap. Each sub-agent gets its own
// registry (no audit log), a forked context whose approval callback denies, a
// `SubagentPromptBuilder` (a `PromptBuilder` whose virtual `build` gives the
// intro and rules only) and a loop with `checklistGoalInSystem` off, so the
// parent's checklist goal stays out of its system message. A batch runs at most
// three loops over a shared cursor into per-task slots. The call owns
// everything its loops use, so a registry time-out leaves them running to their
// end.

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include "core/agent/prompt_builder.h"
#include "core/tools/q7_tool.h"

namespace q7 {

class LlmClient;
class ToolContext;
class ToolRegistry;

// A sub-agent's system message: the intro and its rules, on every turn,
// and nothing else.
class SubagentPromptBuilder final : public PromptBuilder {
 public:
  static constexpr int kMemoryIndexSize = 20;
  static const QString &intro();
  static const QString &rules();

  explicit SubagentPromptBuilder(const ToolContext &parent);

  QCoro::Task<QString> build(QStringList toolNames) const override;
};

class RunSubagentTool final : public Q7Tool {
 public:
  static constexpr int kMaxTasks = 4;
  static constexpr int kMaxParallel = 3;
  static constexpr int kDefaultMaxTurns = 8;
  static constexpr qint64 kDefaultTokenBudget = 48'000;

  // The parent registry is the session's, which holds this tool: it is
  // borrowed, never kept alive from here.
  RunSubagentTool(std::shared_ptr<LlmClient> client, std::weak_ptr<ToolRegistry> parent,
                  int maxTurns = kDefaultMaxTurns, qint64 tokenBudget = kDefaultTokenBudget)
      : client_(std::move(client)), parent_(std::move(parent)), maxTurns_(maxTurns), tokenBudget_(tokenBudget) {}

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // The task texts, trimmed; throws ToolInputException.
  static QStringList readTasks(const Json &arguments);

  // What every sub-agent of one call is given, taken from the parent
  // registry when the call starts.
  struct Kit {
    std::shared_ptr<LlmClient> client;
    struct Tool {
      std::shared_ptr<Q7Tool> tool;
      std::optional<std::chrono::milliseconds> timeout;
    };
    QList<Tool> tools;
    std::optional<int> resultCap;
    int maxTurns = kDefaultMaxTurns;
    qint64 tokenBudget = kDefaultTokenBudget;
  };
  // The parent's read-only tools in name order, this tool left out.
  static Kit kitFrom(const ToolRegistry &parent, std::shared_ptr<LlmClient> client, int maxTurns, qint64 tokenBudget);

  static QCoro::Task<ToolResult> runOne(QString task, std::shared_ptr<ToolContext> context, Kit kit);
  // One result per task, in task order.
  static QCoro::Task<QList<ToolResult>> runBatch(QStringList tasks, std::shared_ptr<ToolContext> context, Kit kit);

 private:
  std::shared_ptr<LlmClient> client_;
  std::weak_ptr<ToolRegistry> parent_;
  int maxTurns_;
  qint64 tokenBudget_;
};

}  // namespace q7
