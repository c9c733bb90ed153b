/*
 * Runs research tasks in separate agent loops that get just the parent's read-only tools, and
 * hands back the text they write as a tool result. call reads the tasks, takes a Kit from the
 * parent registry and then either awaits runOne directly or lets runBatch spread the tasks over a
 * few workers. runOne builds a new registry, forked context and loop for its task, so sub-agents
 * share the kit's tools and client but no conversation. Bad arguments leave as exceptions; a kit
 * without tools or a failure reported by the loop becomes a failure result.
 */
#include "core/agent/run_subagent_tool.h"

#include <QCoro/QCoroAsyncGenerator>

#include <exception>

#include "core/agent/agent_loop.h"
#include "core/llm/llm_client.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "core/util/async.h"
#include "core/util/errors.h"
#include "core/util/stop_token.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// Given to the forked context as its approval callback: a call that asks for consent is refused at
// once and does not wait for the user.
QCoro::Task<ToolApprovalDecision> refuseEverything(ToolApprovalRequest) {
  co_return ToolApprovalDecision{ApprovalOutcome::denied, u"子代理只能读，不能改。"_s, false, false};
}

// Takes the task at the shared cursor until none is left; an error of one
// sub-agent fails its own slot only.
QCoro::Task<> batchWorker(std::shared_ptr<QList<ToolResult>> slots, std::shared_ptr<qsizetype> cursor,
                          QStringList tasks, std::shared_ptr<ToolContext> context, RunSubagentTool::Kit kit) {
  while (*cursor < tasks.size()) {
    // No suspension lies between the check and this step, so on one event loop two workers cannot
    // take the same task. With 4 tasks and 3 workers, 0, 1 and 2 go first and whoever finishes
    // first takes 3.
    const qsizetype index = (*cursor)++;
    ToolResult result;
    try {
      QCoro::Task<ToolResult> running = RunSubagentTool::runOne(tasks[index], context, kit);
      result = co_await running;
    } catch (...) {
      result = ToolResult::failure(u"子代理出错了："_s + exceptionClause(std::current_exception()));
    }
    (*slots)[index] = std::move(result);
  }
}

}  // namespace

const QString &SubagentPromptBuilder::intro() {
  static const QString text = u"你是一个只做调研的子代理，替主助手跑腿。"_s;
  return text;
}

const QString &SubagentPromptBuilder::rules() {
  static const QString text =
      u"\n\n规矩：\n- 你手上只有只读工具（读文件、列目录、搜索、抓网页、看技能）。写文件、跑命令、\n  操作浏览器这些工具根本不在你手里，别试着调。\n"
      u"- 不要问问题。没人能回答你，问了只会白费一轮。缺什么就直接在结论里说明。\n- 先查清楚再说结论。能读文件就别猜。\n"
      u"- 结论带上依据：文件路径、行号、网址。控制在 800 字以内。\n- 不要复述你调用过哪些工具，直接给结果。\n"_s;
  return text;
}

SubagentPromptBuilder::SubagentPromptBuilder(const ToolContext &parent)
    : PromptBuilder(Config{.persona = QString(),
                           .skills = parent.skills(),
                           .memory = parent.memory(),
                           .memoryIndexSize = kMemoryIndexSize,
                           .projectDir = std::nullopt,
                           .projectRules = std::nullopt}) {}

// Uses none of the base's sections: the text is the same for every task and no memory index is
// awaited.
QCoro::Task<QString> SubagentPromptBuilder::build(QStringList) const { co_return intro() + rules(); }

QString RunSubagentTool::name() const { return u"run_subagent"_s; }

QString RunSubagentTool::description() const {
  return u"把一个独立的调研任务交给子代理去做；也可以一次交多个互不依赖的任务，最多 4 个（内部最多 3 个同时跑）。"
         u"它有自己的上下文，可以读文件、列目录、搜索、抓网页，最后只把一段结论交回来——中间翻过的那些内容不会占你的上下文。"
         u"适合「把这个目录里所有配置文件的用途整理一下」「查一下这几个网页里分别怎么写的」这种范围大、过程繁琐的活，"
         u"也适合一次查多个互不依赖的点。传一个任务用 `task`，传多个用 `tasks`；两个都传时以 `tasks` 为准。"
         u"它不能写文件、不能跑命令、不能操作浏览器——写文件和跑命令仍然得你自己来，别指望交给它。"_s;
}

Json RunSubagentTool::inputSchema() const {
  // There is no `required` entry, as either name will do; readTasks checks the arguments itself,
  // the limits on the array included.
  return Json{
      {"type", "object"},
      {"properties",
       {{"task",
         {{"type", "string"},
          {"description",
           "单个任务。交代清楚要查什么、在哪个范围查、最后要什么样的结论（比如\"列成表\"或\"一段话概括\"）。"
           "跟 `tasks` 二选一，都传时以 `tasks` 为准。"}}},
        {"tasks",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"minItems", 1},
          {"maxItems", kMaxTasks},
          {"description",
           "多个互不依赖的任务，1–4 条。按顺序返回；内部最多 3 个同时跑。超过 4 条会被拒绝，请合并或分几次调用。"
           "传了它就以它为准。"}}}}}};
}

QStringList RunSubagentTool::readTasks(const Json &arguments) {
  const auto found = arguments.is_object() ? arguments.find("tasks") : arguments.end();
  // A missing or null `tasks` falls back to `task`, while an empty array is an error.
  if (!arguments.is_object() || found == arguments.end() || found->is_null()) return {requireString(arguments, "task")};
  if (!found->is_array()) throw ToolInputException(u"参数 `tasks` 要是字符串数组"_s);
  if (found->empty()) throw ToolInputException(u"参数 `tasks` 不能是空数组：至少给 1 条任务。"_s);
  if (found->size() > size_t(kMaxTasks)) {
    throw ToolInputException(u"一次最多交 %1 个任务，你给了 %2 个。把相近的合并一下，或者分几次调用。"_s.arg(kMaxTasks).arg(found->size()));
  }
  QStringList tasks;
  for (size_t i = 0; i < found->size(); ++i) {
    const Json &entry = (*found)[i];
    const QString task = entry.is_string() ? trim(fromStd(entry.get<std::string>())) : QString();
    // One bad entry rejects the whole call before a sub-agent starts. [" a ", "b"] reads as a and
    // b; ["a", " "] fails naming entry 2, counted from 1.
    if (task.isEmpty()) throw ToolInputException(u"参数 `tasks` 的第 %1 条要是非空字符串。"_s.arg(i + 1));
    tasks << task;
  }
  return tasks;
}

RunSubagentTool::Kit RunSubagentTool::kitFrom(const ToolRegistry &parent, std::shared_ptr<LlmClient> client,
                                              int maxTurns, qint64 tokenBudget) {
  Kit kit{std::move(client), {}, parent.resultCap, maxTurns, tokenBudget};
  for (const std::shared_ptr<Q7Tool> &tool : parent.all()) {
    // Excluded by name even if it is read-only, so a sub-agent is not handed the means to start
    // others.
    if (!tool->readOnly() || tool->name() == u"run_subagent") continue;
    // Takes the parent's timeout along, since runOne registers the tool again in a new registry.
    kit.tools.append(Kit::Tool{tool, parent.timeoutFor(tool->name())});
  }
  return kit;
}

QCoro::Task<ToolResult> RunSubagentTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const QStringList tasks = readTasks(arguments);
  const std::shared_ptr<ToolRegistry> parent = parent_.lock();
  // An expired parent gives a kit without tools and so ends in the failure below.
  Kit kit = parent ? kitFrom(*parent, client_, maxTurns_, tokenBudget_) : Kit{client_, {}, {}, maxTurns_, tokenBudget_};
  if (kit.tools.isEmpty()) {
    co_return ToolResult::failure(
        u"现在没有可以交给子代理的只读工具（读文件、搜索、抓网页这些都不可用），这个活没法外包，你自己做或者让用户把权限打开。"_s);
  }
  // A single task returns its result without a heading, and an error thrown in runOne reaches the
  // caller, whereas a batch turns it into that task's failure.
  if (tasks.size() == 1) {
    QCoro::Task<ToolResult> running = runOne(tasks.first(), context, std::move(kit));
    ToolResult result = co_await running;
    co_return result;
  }

  QCoro::Task<QList<ToolResult>> batch = runBatch(tasks, context, std::move(kit));
  const QList<ToolResult> results = co_await batch;
  QString text;
  int succeeded = 0;
  for (qsizetype i = 0; i < results.size(); ++i) {
    const ToolResult &result = results[i];
    if (i > 0) text += u'\n';
    text += u"## 任务 %1\n\n"_s.arg(i + 1) + (result.ok ? QString() : u"失败："_s) + trim(result.content) + u'\n';
    if (result.ok) ++succeeded;
  }
  text = trimRight(text);
  // One success is enough for the batch to count as one: with 3 good and 1 failed of 4 the result
  // is a success with failed 1, and the failed part is marked in the text.
  if (succeeded == 0) co_return ToolResult::failure(text);
  const qsizetype failed = results.size() - succeeded;
  co_return ToolResult::success(text, Json{{"mode", "batch"}, {"succeeded", succeeded}, {"failed", failed}});
}

QCoro::Task<QList<ToolResult>> RunSubagentTool::runBatch(QStringList tasks, std::shared_ptr<ToolContext> context,
                                                          Kit kit) {
  // Sized up front so that workers write by index and the results keep the order of the tasks,
  // whichever ends first.
  auto slots = std::make_shared<QList<ToolResult>>(tasks.size());
  auto cursor = std::make_shared<qsizetype>(0);
  std::vector<QCoro::Task<>> workers;
  for (qsizetype i = 0; i < std::min<qsizetype>(kMaxParallel, tasks.size()); ++i)
    workers.push_back(batchWorker(slots, cursor, tasks, context, kit));
  QCoro::Task<> all = whenAllDone(std::move(workers));
  co_await all;
  QList<ToolResult> results = *slots;
  co_return results;
}

QCoro::Task<ToolResult> RunSubagentTool::runOne(QString task, std::shared_ptr<ToolContext> context, Kit kit) {
  auto registry = std::make_shared<ToolRegistry>();
  registry->resultCap = kit.resultCap;
  for (const Kit::Tool &entry : kit.tools) registry->registerTool(entry.tool, entry.timeout);

  AgentLoop::Config config;
  config.client = kit.client;
  config.registry = registry;
  config.context = context->fork(&refuseEverything);
  config.promptBuilder = std::make_shared<SubagentPromptBuilder>(*context);
  config.tokenBudget = kit.tokenBudget;
  config.maxTurns = kit.maxTurns;
  config.checklistGoalInSystem = false;
  AgentLoop loop(std::move(config));

  StopSource stop;
  AgentLoop::RunOptions options;
  options.stop = stop.token();
  QString answer;
  QString failure;
  // Stays as it is if the stream ends without a RunComplete.
  QString stopReason = u"stop"_s;
  std::exception_ptr error;
  {
    // Declared after the loop and inside a block, so the generator is gone before the loop it runs
    // on and before the outcome is judged.
    QCoro::AsyncGenerator<AgentEvent> events = loop.run({}, ChatMessage::user(task), std::move(options));
    try {
      auto it = co_await events.begin();
      while (it != events.end()) {
        const AgentEvent &event = *it;
        if (const auto *delta = std::get_if<TextDelta>(&event)) {
          // The text of all turns is joined, not just the last one's.
          answer += delta->text;
        } else if (const auto *failed = std::get_if<AgentFailed>(&event)) {
          failure = failed->message;
        } else if (const auto *complete = std::get_if<RunComplete>(&event)) {
          stopReason = complete->stopReason;
        }
        co_await ++it;
      }
    } catch (...) {
      // The stream ended by throwing, so it is no longer suspended and may
      // go; the stop keeps anything it had started from going further.
      error = std::current_exception();
      stop.requestStop();
    }
  }
  if (error) std::rethrow_exception(error);

  // A reported failure outweighs the text streamed so far, which is dropped.
  if (!failure.isEmpty()) co_return ToolResult::failure(u"子代理失败了："_s + failure);
  const QString trimmed = trim(answer);
  if (trimmed.isEmpty()) {
    co_return ToolResult::failure(u"子代理跑完了（"_s + stopReason + u"），但一个字都没写回来。换个更具体的任务描述再试一次。"_s);
  }
  QString text = trimmed;
  // Still a success: what was found is handed over with a note that it may be partial.
  if (stopReason == u"max_turns") {
    text += u"\n\n（子代理用完了 %1 轮的工具调用上限就停了，上面的结论可能不完整。）"_s.arg(kit.maxTurns);
  }
  co_return ToolResult::success(text, Json{{"stop_reason", toStd(stopReason)}});
}

}  // namespace q7
