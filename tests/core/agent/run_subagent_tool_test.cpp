// Sub-agents against the scripted model server: a parent session's registry
// with every tool the catalogue lists (the real classes where they exist,
// stand-ins flagged as the catalogue says elsewhere).

#include "core/agent/run_subagent_tool.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/code/code_runner.h"
#include "core/mcp/mcp_peers.h"
#include "core/mcp/mcp_tool_name.h"
#include "core/mcp/stdio_mcp_transport.h"
#include "core/tools/builtin/ask_user_tool.h"
#include "core/tools/builtin/code_tools.h"
#include "core/tools/builtin/file_tools.h"
#include "core/tools/builtin/get_time_tool.h"
#include "core/tools/builtin/http_fetch_tool.h"
#include "core/tools/builtin/mcp_tool_adapter.h"
#include "core/tools/builtin/tool_catalogue.h"
#include "core/tools/tool_registry.h"
#include "core/util/clock.h"
#include "services/fs/local_file_backup_store.h"
#include "support/scripted_model.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {
namespace {

// A tool of the catalogue whose class another part of the code provides.
class StandInTool final : public Q7Tool {
 public:
  explicit StandInTool(ToolTraits traits) : traits_(std::move(traits)) {}
  QString name() const override { return traits_.name; }
  QString description() const override { return u"替身"_s; }
  bool readOnly() const override { return traits_.readOnly; }
  bool audited() const override { return traits_.audited; }
  ToolApproval approval() const override { return traits_.approval; }
  QString approvalText(const Json &) const override { return u"要确认"_s; }
  std::optional<QString> riskReason(const Json &) const override { return u"要确认"_s; }
  QCoro::Task<ToolResult> call(Json, std::shared_ptr<ToolContext>) override {
    ++calls;
    co_return ToolResult::success(u"替身答复"_s);
  }
  int calls = 0;

 private:
  ToolTraits traits_;
};

// Lets the code tools be built with their real classes while nothing is executed: it reports
// Python and command support, and both kinds of run return a default result at once.
class IdleRunner final : public CodeRunner {
 public:
  QCoro::Task<> warmUp() override { co_return; }
  QList<CodeLanguage> availableLanguages() const override { return {CodeLanguage::python}; }
  bool supportsCommands() const override { return true; }
  QCoro::Task<CodeResult> run(CodeRequest) override { co_return CodeResult{}; }
  QCoro::Task<CodeResult> runCommand(CommandRequest) override { co_return CodeResult{}; }
  QCoro::Task<> dispose() override { co_return; }
};

// A response whose status line waits ms of real time.
test::ScriptedResponse late(int ms, int status, const QByteArray &contentType, const QList<QByteArray> &events,
                            const QByteArray &body = {}) {
  test::ScriptedResponse response(status);
  response.header("Content-Type", contentType).delay(ms);
  for (const QByteArray &event : events) response.event(event);
  // The body is added only when there is one, so the same helper serves event streams and plain
  // JSON errors.
  if (!body.isEmpty()) response.bytes(body);
  return response;
}

// With an empty text the stream holds only the "stop" finish and the end mark, which is a model
// that ends normally without having written a word.
test::ScriptedResponse lateAnswer(int ms, const QString &text) {
  QList<QByteArray> events;
  if (!text.isEmpty()) events << test::chatText(text);
  events << test::chatDelta(Json::object(), "stop") << "[DONE]";
  return late(ms, 200, "text/event-stream", events);
}

// Names keep the order in which the request lists them, so comparisons with the result also check
// the order.
QStringList namesOf(const Json &tools) {
  QStringList names;
  for (const Json &tool : tools) names << fromStd(tool["function"]["name"].get<std::string>());
  return names;
}

// The task a sub-agent's request carries: its first user message after the
// clock line.
QString taskOf(const Json &body) {
  for (const Json &message : body["messages"]) {
    if (message["role"] != "user") continue;
    const QString content = fromStd(message["content"].get<std::string>());
    // Everything up to the first line break is dropped. Without a break indexOf gives -1, so mid
    // starts at 0 and the whole content is returned.
    return content.mid(content.indexOf(u'\n') + 1);
  }
  return {};
}

// Stands for a parent session: a full registry, an approving tool context and a client that talks
// to the scripted server. A test sets respond, calls run, and then reads the requests the
// sub-agents sent from bodies.
class RunSubagent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    // A session's registry in the catalogue's order and time-outs.
    auto resolver = std::make_shared<PathResolver>(Environment{{u"HOME"_s, folder.path()}}, folder.path(),
                                                   KnownFolderMap{}, PathStyle::posix);
    auto policy = std::make_shared<FilePolicy>(FilePolicy::standard({}, PathStyle::posix));
    QList<std::shared_ptr<Q7Tool>> real{std::make_shared<GetTimeTool>(), std::make_shared<HttpFetchTool>(),
                                        std::make_shared<AskUserTool>()};
    real += codeTools(std::make_shared<IdleRunner>());
    real += fileTools(std::make_shared<LocalFileBackupStore>(folder.filePath(u"backups"_s)), resolver, policy);
    // The tool gets the registry while that is still empty and is then registered in it, so the
    // tools for a sub-agent have to be looked up when a call is made, not here.
    subagent = std::make_shared<RunSubagentTool>(client, registry, maxTurns);
    real += subagent;
    for (const ToolGroup &group : ToolCatalogue::groups()) {
      for (const QString &name : group.tools) {
        std::shared_ptr<Q7Tool> tool;
        for (const auto &candidate : real)
          if (candidate->name() == name) tool = candidate;
        // The name comes from the catalogue's own groups, so its traits are expected to exist and
        // are dereferenced without a check.
        if (!tool) tool = std::make_shared<StandInTool>(*ToolCatalogue::traitsOf(name));
        registry->registerTool(tool, ToolCatalogue::registrationTimeout(name));
      }
    }
    registry->resultCap = 6'000;
    // Each answer is chosen when its request arrives, from the request's own body. Tasks running
    // side by side can therefore get different answers whatever order they arrive in. Without a
    // respond function the request is only recorded.
    QObject::connect(&server, &test::ScriptedHttpServer::requestArrived, &server, [this](int index) {
      const Json body = Json::parse(server.requests()[size_t(index)].body.toStdString());
      bodies.append(body);
      if (respond) server.enqueue(respond(body));
    });
  }

  // Calls go through the registry rather than straight to the tool, so argument errors and
  // time-outs come back as results in the form the parent model would get.
  ToolResult run(Json arguments) {
    ToolInvocation invocation =
        test::await(registry->invoke(ToolCall{u"call_1"_s, u"run_subagent"_s, std::move(arguments)}, context), 120'000);
    return invocation.result;
  }

  QTemporaryDir folder;
  test::ScriptedHttpServer server;
  std::shared_ptr<LlmClient> client = test::clientFor(server);
  // Only the test moves this clock, so the registry's time-outs do not pass by themselves, while
  // the server's delays take real time. It is declared before the registry, which keeps a pointer
  // to it.
  ManualClock clock;
  std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>(&clock);
  std::shared_ptr<ToolContext> context = test::approvingToolContext();
  // SetUp reads this when it builds the tool, so a change made in a test body comes too late.
  int maxTurns = RunSubagentTool::kDefaultMaxTurns;
  std::shared_ptr<RunSubagentTool> subagent;
  std::function<test::ScriptedResponse(const Json &body)> respond;
  QList<Json> bodies;
};

TEST_F(RunSubagent, ASubAgentSeesOnlyReadOnlyToolsAndItsOwnPrompt) {
  test::requirePeer(test::node());
  test::requirePeer(test::npmMcpServer(u"server-everything"_s));
  auto transport =
      StdioMcpTransport::start(test::node(), {test::npmMcpServer(u"server-everything"_s), u"stdio"_s}, {});
  auto mcp = std::make_shared<McpClient>(transport, McpClient::ApprovalReasonFor{}, McpClient::Options{30'000, &clock});
  test::await(mcp->connect(u"everything"_s));
  for (const McpToolInfo &tool : test::await(mcp->listTools()))
    registry->registerTool(std::make_shared<McpToolAdapter>(mcp, u"everything"_s, tool,
                                                            mcpToolNameFor(u"everything"_s, tool.name)),
                           ToolCatalogue::kMcpTimeout);
  // Proves that the parent does have an MCP tool; otherwise its absence from the sub-agent's list
  // below would show nothing.
  ASSERT_TRUE(registry->byName(u"mcp_everything_echo"_s));
  // The parent's checklist has a goal; it stays out of the sub-agent's
  // system message.
  ASSERT_FALSE(context->todos().replace({TodoItem{u"查资料"_s, TodoStatus::inProgress}}, u"父任务的目标"_s));

  // Both the reply and the task are padded with spaces, and both are expected back trimmed.
  respond = [](const Json &) { return test::chatAnswer({test::chatText(u"  结论：配置在 a.toml 第 3 行。 "_s)}); };
  const ToolResult result = run(Json{{"task", "  查一下配置在哪  "}});
  // Closed before the checks, because a failing ASSERT returns from the test at once and would
  // skip it.
  test::await(mcp->close());

  EXPECT_EQ(result, ToolResult::success(u"结论：配置在 a.toml 第 3 行。"_s, Json{{"stop_reason", "stop"}}));
  ASSERT_EQ(bodies.size(), 1);
  // The list leaves out run_subagent itself, so a sub-agent cannot delegate further, and also
  // ask_user, the writing tools and the MCP tools registered above.
  EXPECT_EQ(namesOf(bodies[0]["tools"]), (QStringList{u"get_time"_s, u"glob"_s, u"grep"_s, u"http_fetch"_s,
                                                      u"list_dir"_s, u"read_file"_s, u"read_pdf"_s, u"skill_list"_s,
                                                      u"skill_read"_s}));
  const Json &messages = bodies[0]["messages"];
  // Exactly a system message and the task: nothing of the parent's conversation is passed on. The
  // exact comparison of the system text also shows that the parent's goal is not in it.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(fromStd(messages[0]["content"].get<std::string>()),
            SubagentPromptBuilder::intro() + SubagentPromptBuilder::rules());
  EXPECT_TRUE(taskOf(bodies[0]).startsWith(u"查一下配置在哪"_s)) << taskOf(bodies[0]).toStdString();
}

TEST_F(RunSubagent, AToolItWasNotGivenIsUnknownAndNothingIsWritten) {
  const QString target = folder.filePath(u"keep.txt"_s);
  {
    // The inner scope closes the file, so its content is on disk before the sub-agent starts.
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("original");
  }
  // Tool arguments travel as JSON text inside the answer, hence the dump below.
  const Json call{{"path", toStd(target)}, {"content", "overwritten"}};
  QList<test::ScriptedResponse> answers{
      test::chatAnswer({test::chatDelta(Json{{"tool_calls",
                                              Json::array({{{"index", 0},
                                                            {"id", "c1"},
                                                            {"function", {{"name", "write_file"}, {"arguments", call.dump()}}}}})}})},
                       "tool_calls"),
      test::chatAnswer({test::chatText(u"写不了，只能读。"_s)})};
  // The first request gets the write_file call and the second the closing text. takeFirst needs a
  // list that is not empty, so the script covers exactly two requests.
  respond = [&answers](const Json &) { return answers.takeFirst(); };

  // A failed tool call does not fail the sub-agent: the error goes back to its model, which can
  // still finish with an answer.
  EXPECT_EQ(run(Json{{"task", "把 keep.txt 改掉"}}), ToolResult::success(u"写不了，只能读。"_s, Json{{"stop_reason", "stop"}}));
  ASSERT_EQ(bodies.size(), 2);
  const Json &toolMessage = bodies[1]["messages"].back();
  EXPECT_EQ(toolMessage["role"], "tool");
  EXPECT_EQ(fromStd(toolMessage["content"].get<std::string>()),
            u"工具执行失败：没有叫 `write_file` 的工具。可用的是：get_time、glob、grep、http_fetch、list_dir、read_file、read_pdf、skill_list、skill_read"_s);
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "original");
}

TEST_F(RunSubagent, ABatchRunsThreeAtATimeAndAnswersInTaskOrder) {
  // A is slowest, B's model call fails, D writes nothing: completion order
  // differs from task order, and every task is in flight a while.
  int mostOpen = 0;
  // Stays -1 if task D never arrives, which then fails the check for at least one completed
  // response.
  int completedWhenDArrived = -1;
  respond = [&](const Json &body) {
    const QString task = taskOf(body);
    // The number in flight can only rise when a request arrives, so sampling it here catches the
    // peak.
    mostOpen = std::max(mostOpen, server.requestCount() - server.responsesCompleted());
    if (task.startsWith(u"任务D"_s)) completedWhenDArrived = server.responsesCompleted();
    // B and C end after about 1.5 s, which frees a place for D; D needs 0.2 s and so ends before A
    // at 2.5 s. Sections in the order of completion would put A last.
    if (task.startsWith(u"任务A"_s)) return lateAnswer(2'500, u"答A"_s);
    if (task.startsWith(u"任务B"_s)) return late(1'500, 400, "application/json", {}, R"({"error":{"message":"bad request"}})");
    if (task.startsWith(u"任务C"_s)) return lateAnswer(1'500, u"答C"_s);
    return lateAnswer(200, QString());
  };
  const ToolResult result = run(Json{{"tasks", {"任务A", "任务B", " 任务C ", "任务D"}}, {"task", "ignored"}});

  EXPECT_EQ(server.requestCount(), 4);
  EXPECT_EQ(mostOpen, 3);
  EXPECT_GE(completedWhenDArrived, 1);
  ASSERT_TRUE(result.ok) << result.content.toStdString();
  // A and C succeed; B fails with its model call and D because it wrote nothing. The batch as a
  // whole is still a success, as some tasks have answers.
  EXPECT_EQ(result.data, (Json{{"mode", "batch"}, {"succeeded", 2}, {"failed", 2}}));
  // The separator swallows the "## " of every heading but the first, so only the first section
  // still starts with it.
  const QStringList sections = result.content.split(u"\n\n## "_s);
  ASSERT_EQ(sections.size(), 4) << result.content.toStdString();
  EXPECT_EQ(sections[0], u"## 任务 1\n\n答A"_s);
  EXPECT_TRUE(sections[1].startsWith(u"任务 2\n\n失败：子代理失败了："_s)) << sections[1].toStdString();
  EXPECT_EQ(sections[2], u"任务 3\n\n答C"_s);
  EXPECT_EQ(sections[3], u"任务 4\n\n失败：子代理跑完了（stop），但一个字都没写回来。换个更具体的任务描述再试一次。"_s);
}

TEST_F(RunSubagent, EveryTaskFailingFailsTheCall) {
  respond = [](const Json &) { return test::ScriptedResponse::json(401, R"({"error":{"message":"no key"}})"); };
  const ToolResult result = run(Json{{"tasks", {"一", "二"}}});
  // Unlike a batch that fails in part, this one carries no counts, but its content still lists
  // each task's failure under its heading.
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.data, std::nullopt);
  EXPECT_TRUE(result.content.startsWith(u"## 任务 1\n\n失败：子代理失败了："_s)) << result.content.toStdString();
}

class RunSubagentForTwoTurns : public RunSubagent {
 protected:
  // Set in the constructor because SetUp, which passes the limit to the tool, runs after it.
  RunSubagentForTwoTurns() { maxTurns = 2; }
};

TEST_F(RunSubagentForTwoTurns, TheTurnLimitEndsASubAgentWithOrWithoutText) {
  for (const bool writes : {true, false}) {
    // Both passes share one fixture, so the first pass's requests must go before the second is
    // counted.
    bodies.clear();
    respond = [writes](const Json &) {
      QList<QByteArray> events;
      if (writes) events << test::chatText(u"还在查。"_s);
      // Every answer asks for another tool call, so the sub-agent never finishes by itself and
      // only the limit can end it.
      events << test::chatDelta(Json{{"tool_calls", Json::array({{{"index", 0},
                                                                   {"id", "t"},
                                                                   {"function", {{"name", "get_time"}, {"arguments", "{}"}}}}})}});
      return test::chatAnswer(events, "tool_calls");
    };
    const ToolResult result = run(Json{{"tasks", {"一直查"}}});
    // Two turns mean two model requests; no further one is made to ask for a summary.
    EXPECT_EQ(bodies.size(), 2);
    if (writes) {
      // The text of both turns is joined, so the sentence appears twice before the note about the
      // limit. Without any text the same ending is a failure that names max_turns.
      EXPECT_EQ(result, ToolResult::success(u"还在查。还在查。\n\n（子代理用完了 2 轮的工具调用上限就停了，上面的结论可能不完整。）"_s,
                                            Json{{"stop_reason", "max_turns"}}));
    } else {
      EXPECT_EQ(result,
                ToolResult::failure(u"子代理跑完了（max_turns），但一个字都没写回来。换个更具体的任务描述再试一次。"_s));
    }
  }
}

TEST_F(RunSubagent, TasksAreReadStrictly) {
  struct Case {
    Json arguments;
    std::optional<QString> error;  // none: the tasks below
    QStringList tasks = {};
  };
  // When both keys are given, tasks wins over task, but a null tasks counts as absent. Positions
  // in the messages count from 1, so the blank third entry is reported as 3. One bad entry rejects
  // the whole list rather than being skipped.
  const QList<Case> cases{
      {Json{{"task", " 查 "}}, {}, {u"查"_s}},
      {Json{{"task", "忽略"}, {"tasks", {"甲", " 乙 "}}}, {}, {u"甲"_s, u"乙"_s}},
      {Json{{"task", "单个"}, {"tasks", nullptr}}, {}, {u"单个"_s}},
      {Json::object(), u"缺少必填参数 `task`"_s},
      {Json{{"task", "   "}}, u"缺少必填参数 `task`"_s},
      {Json{{"tasks", "甲"}}, u"参数 `tasks` 要是字符串数组"_s},
      {Json{{"tasks", Json::array()}}, u"参数 `tasks` 不能是空数组：至少给 1 条任务。"_s},
      {Json{{"tasks", {"1", "2", "3", "4", "5"}}}, u"一次最多交 4 个任务，你给了 5 个。把相近的合并一下，或者分几次调用。"_s},
      {Json{{"tasks", {"1", "2", "  ", "4"}}}, u"参数 `tasks` 的第 3 条要是非空字符串。"_s},
      {Json{{"tasks", {"1", 2}}}, u"参数 `tasks` 的第 2 条要是非空字符串。"_s},
  };
  for (const Case &c : cases) {
    if (!c.error) {
      EXPECT_EQ(RunSubagentTool::readTasks(c.arguments), c.tasks) << c.arguments.dump();
      continue;
    }
    try {
      RunSubagentTool::readTasks(c.arguments);
      // Without this a call that throws nothing would let the row pass unnoticed.
      ADD_FAILURE() << "no error for " << c.arguments.dump();
    } catch (const ToolInputException &e) {
      EXPECT_EQ(e.message(), *c.error) << c.arguments.dump();
    }
  }
  // The registry reports them as argument errors and no sub-agent starts.
  EXPECT_EQ(run(Json{{"tasks", Json::array()}}),
            ToolResult::failure(u"参数错误：参数 `tasks` 不能是空数组：至少给 1 条任务。"_s));
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RunSubagent, OneTaskInAListAnswersWithoutHeadingsOrBatchData) {
  respond = [](const Json &) { return test::chatAnswer({test::chatText(u"只有一个"_s)}); };
  // A list of one gives the same result as a plain task: the bare answer with its stop reason, not
  // a mode and counts.
  EXPECT_EQ(run(Json{{"tasks", {"唯一的任务"}}}), ToolResult::success(u"只有一个"_s, Json{{"stop_reason", "stop"}}));
}

TEST_F(RunSubagent, WithoutReadOnlyToolsNothingIsDelegated) {
  auto bare = std::make_shared<ToolRegistry>();
  auto lonely = std::make_shared<RunSubagentTool>(test::clientFor(server), bare);
  bare->registerTool(lonely);
  bare->registerTool(std::make_shared<StandInTool>(*ToolCatalogue::traitsOf(u"memory_save"_s)));
  EXPECT_EQ(test::await(bare->invoke(ToolCall{u"c"_s, u"run_subagent"_s, Json{{"task", "查"}}}, context)).result,
            ToolResult::failure(u"现在没有可以交给子代理的只读工具（读文件、搜索、抓网页这些都不可用），这个活没法外包，你自己做或者让用户把权限打开。"_s));
  // The refusal comes before any model request is made.
  EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(RunSubagent, TheRegistryTimesOutWhileTheSubAgentRunsOn) {
  // The model answers after real seconds; the registry's 300 s pass on the
  // manual clock long before.
  respond = [](const Json &) { return lateAnswer(1'500, u"迟到的结论"_s); };
  // A running sub-agent holds its own reference to the client, so the count shows from outside
  // whether one is still alive.
  const long held = client.use_count();
  QCoro::Task<ToolInvocation> calling =
      registry->invoke(ToolCall{u"c"_s, u"run_subagent"_s, Json{{"task", "慢慢查"}}}, context);
  // The request has to reach the server before the clock moves; otherwise the time-out could come
  // before the sub-agent had begun its model call.
  ASSERT_TRUE(test::pumpUntil([&] { return server.requestCount() == 1; }));
  clock.advance(300'000);
  EXPECT_EQ(test::await(calling).result, ToolResult::failure(u"超时了（300 秒没返回）"_s));
  // The registry has given up, but the response is still pending and its connection open: the
  // time-out ends the parent's wait, not the sub-agent's work.
  EXPECT_EQ(server.responsesCompleted(), 0);
  EXPECT_EQ(server.clientCloses(), 0);
  EXPECT_GT(client.use_count(), held);
  // The sub-agent reads its answer to the end and then lets go of the client.
  ASSERT_TRUE(test::pumpUntil([&] { return client.use_count() == held; }));
  // The late answer was delivered in full and the connection was not cut off midway, although
  // nobody waits for the conclusion any more.
  EXPECT_EQ(server.responsesCompleted(), 1);
  EXPECT_EQ(server.clientClosesMidResponse(), 0);
}

}  // namespace
}  // namespace q7
