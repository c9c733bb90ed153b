// The command and code tools over a recording runner (what reaches the
// runner) and over the real process runner (sh, python3, node, background
// commands with real process trees).

#include "core/tools/builtin/code_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <stdexcept>

#include "core/code/danger_judge.h"
#include "core/tools/tool_registry.h"
#include "core/util/text.h"
#include "services/code/process_code_runner.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {
namespace {

// Keeps what reaches it and answers with set outcomes.
class RecordingRunner final : public CodeRunner {
 public:
  QCoro::Task<> warmUp() override { co_return; }
  QList<CodeLanguage> availableLanguages() const override { return languages; }
  bool supportsCommands() const override { return commands; }
  bool reachesFileSystem() const override { return files; }
  std::optional<QString> unavailableReason() const override { return reason; }

  // Stores the request before it can fail, so a test sees an attempt even when the outcome is an
  // exception. The exception is thrown inside the coroutine and surfaces when the caller awaits
  // it.
  QCoro::Task<CodeResult> run(CodeRequest request) override {
    codeRequests.append(request);
    if (failure) std::rethrow_exception(failure);
    co_return CodeResult{};
  }
  QCoro::Task<CodeResult> runCommand(CommandRequest request) override {
    commandRequests.append(request);
    if (failure) std::rethrow_exception(failure);
    co_return CodeResult{};
  }
  // Gives a fixed id but copies the command from the request, so the answer shows the command as
  // the runner received it, after any trimming by the tool.
  QCoro::Task<BackgroundTask> startBackground(CommandRequest request) override {
    backgroundRequests.append(request);
    if (failure) std::rethrow_exception(failure);
    BackgroundTask task;
    task.id = u"bg-7"_s;
    task.command = request.command;
    task.running = true;
    co_return task;
  }
  QCoro::Task<> dispose() override { co_return; }

  // The defaults describe a fully able runner. Tests change these fields to take abilities away,
  // and the tools notice because they query the runner again.
  QList<CodeLanguage> languages{CodeLanguage::python, CodeLanguage::node};
  bool commands = true;
  bool files = true;
  // Set only when the runner has its own explanation; left empty, the tools fall back on their
  // stock refusal.
  std::optional<QString> reason;
  // Null means success. Once set, it is rethrown by run, runCommand and startBackground alike.
  std::exception_ptr failure;
  QList<CodeRequest> codeRequests;
  QList<CommandRequest> commandRequests;
  QList<CommandRequest> backgroundRequests;
};

// The request is taken by value and so lives in the coroutine frame, but seen is a bare pointer:
// the list has to outlive the call.
QCoro::Task<ToolApprovalDecision> decide(bool approve, QList<ToolApprovalRequest> *seen, ToolApprovalRequest request) {
  seen->append(request);
  co_return ToolApprovalDecision{approve ? ApprovalOutcome::approved : ApprovalOutcome::denied, std::nullopt, false,
                                 false};
}

// A session's registry holding the tools of one runner, with an approval
// callback that records what it is asked.
struct Session {
  // The approval callback keeps this, so a Session must stay where it was built; copying or moving
  // it would leave the callback writing to the old object's list.
  explicit Session(std::shared_ptr<CodeRunner> runner, bool approve = true) {
    // Registers only what the factory offers at this moment. A runner that changes later does not
    // add or remove tools here.
    for (const auto &tool : codeTools(runner)) registry.registerTool(tool, 150s);
    ToolContext::Services services;
    services.askApproval = [this, approve](ToolApprovalRequest request) {
      return decide(approve, &approvals, std::move(request));
    };
    context = std::make_shared<ToolContext>(std::move(services));
  }

  ToolResult invoke(const QString &name, Json arguments) {
    return test::await(registry.invoke(ToolCall{u"call_1"_s, name, std::move(arguments)}, context)).result;
  }

  ToolRegistry registry;
  std::shared_ptr<ToolContext> context;
  QList<ToolApprovalRequest> approvals;
};

// Keeps the factory's order, so comparing with a list of names checks the order too.
QStringList namesOf(const QList<std::shared_ptr<Q7Tool>> &tools) {
  QStringList names;
  for (const auto &tool : tools) names << tool->name();
  return names;
}

// Serves as the asynchronous folder lookup that the real runner wants. The by-value parameter
// keeps the string alive in the coroutine frame.
QCoro::Task<QString> yieldFolder(QString folder) { co_return folder; }

// Turns missing data into a null Json, so a comparison fails with a readable difference instead of
// throwing on an empty optional.
Json dataOf(const ToolResult &result) { return result.data.value_or(Json()); }

TEST(CodeTools, TimeOutsAndTheBackgroundFlagAsTheRunnerReceivesThem) {
  struct Case {
    Json arguments;
    bool background;
    // Zero is what the tool passes on when the value is zero, negative or unusable; 30.9 loses its
    // fraction and " 45 " is read as a number. In the background cases 60s arrives whatever
    // timeout was given, even 30.
    std::chrono::milliseconds timeout;
  } cases[] = {
      {{{"timeout_seconds", 0}}, false, 0ms},
      {{{"timeout_seconds", -5}}, false, 0ms},
      {{{"timeout_seconds", "x"}}, false, 0ms},
      {{{"timeout_seconds", 30.9}}, false, 30s},
      {{{"timeout_seconds", " 45 "}}, false, 45s},
      {{{"timeout_seconds", 500}}, false, 500s},  // the runner caps it
      {{{"background", "yes"}}, true, 60s},
      {{{"background", "1"}}, true, 60s},
      {{{"background", "maybe"}}, false, 0ms},
      {{{"background", true}, {"timeout_seconds", 30}}, true, 60s},
  };
  for (const Case &c : cases) {
    auto runner = std::make_shared<RecordingRunner>();
    Session session(runner);
    // Works on a copy because the case is const. The padding around the command and the folder is
    // there to be trimmed.
    Json arguments = c.arguments;
    arguments["command"] = "  make test  ";
    arguments["working_directory"] = " /srv/w ";
    const ToolResult result = session.invoke(u"run_command"_s, arguments);
    SCOPED_TRACE(dumpJson(arguments));
    EXPECT_TRUE(result.ok) << result.content.toStdString();
    // Picks the list that should have received the request; the sum checked below proves that the
    // other one stayed empty.
    const QList<CommandRequest> &received = c.background ? runner->backgroundRequests : runner->commandRequests;
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(runner->commandRequests.size() + runner->backgroundRequests.size(), 1);
    EXPECT_EQ(received[0].command, u"make test"_s);
    EXPECT_EQ(received[0].workingDirectory, u"/srv/w"_s);
    EXPECT_EQ(received[0].timeout, c.timeout);
  }

  auto runner = std::make_shared<RecordingRunner>();
  Session session(runner);
  const ToolResult result = session.invoke(
      u"run_code"_s, Json{{"language", "python"}, {"source", "  print(1)\n"}, {"timeout_seconds", 30.9}});
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(runner->codeRequests.size(), 1);
  EXPECT_EQ(runner->codeRequests[0].source, u"  print(1)\n"_s);  // never trimmed
  EXPECT_EQ(runner->codeRequests[0].timeout, 30s);
  // A folder that was not given stays absent rather than becoming an empty path.
  EXPECT_EQ(runner->codeRequests[0].workingDirectory, std::nullopt);
  // The exit code and the time-out flag come from the default CodeResult of the recording runner.
  EXPECT_EQ(dataOf(result), (Json{{"exit_code", 0}, {"timed_out", false}, {"language", "python"}}));

  QTemporaryDir scripts;
  CodeRunnerPlatform platform;
  platform.scriptFolder = scripts.path();
  // Used for its clamping alone: it is neither warmed up nor asked to run anything, so the empty
  // folder does not matter.
  ProcessCodeRunner real([] { return yieldFolder(QString()); }, platform);
  // The tool passes 500 seconds through unchanged and the runner lowers it to its cap of 120. The
  // unusable "x" on the next line ends at the default of 60.
  EXPECT_EQ(real.clampTimeout(CodeTool::parseTimeout(Json{{"timeout_seconds", 500}})), 120s);
  EXPECT_EQ(real.clampTimeout(CodeTool::parseTimeout(Json{{"timeout_seconds", "x"}})), 60s);
}

TEST(CodeTools, BackgroundStartTellsTheModelHowToFollowIt) {
  auto runner = std::make_shared<RecordingRunner>();
  Session session(runner);
  const ToolResult result = session.invoke(u"run_command"_s, Json{{"command", " npm run build "}, {"background", true}});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.content,
            u"已经在后台开始跑了。\n任务 id：bg-7\n命令：npm run build\n它不会挡住你，可以接着干别的。\n"
            u"看进度：task_output（id=bg-7）；想停：task_stop（id=bg-7）。\n"
            u"别马上连着看——构建、下载通常要几分钟，过一会儿看一次就行。"_s);
  // Repeats the id and the trimmed command as data, so a caller need not pick them out of the
  // Chinese text.
  EXPECT_EQ(dataOf(result), (Json{{"background_task_id", "bg-7"}, {"command", "npm run build"}}));
}

TEST(CodeTools, DangerousCallsAskFirstWithTheJudgesReason) {
  struct Case {
    QString tool;
    Json arguments;
    // Taken from the judge itself, so the test pins that its reason reaches the question, not how
    // it is worded. Empty means that the call must run without asking.
    std::optional<QString> reason;
  } cases[] = {
      {u"run_command"_s, {{"command", "rm -rf ~/x"}}, judgeCommand(u"rm -rf ~/x").reason},
      {u"run_command"_s, {{"command", "echo hi"}}, std::nullopt},
      {u"run_code"_s, {{"language", "python"}, {"source", "import shutil\nshutil.rmtree('/tmp/x')\n"}},
       judgeScript(u"import shutil\nshutil.rmtree('/tmp/x')\n").reason},
      {u"run_code"_s, {{"language", "node"}, {"source", "console.log(1 + 1)"}}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(dumpJson(c.arguments));
    // Each call is made with both answers: a harmless one must run either way, because the
    // callback is not consulted.
    for (const bool approve : {false, true}) {
      auto runner = std::make_shared<RecordingRunner>();
      Session session(runner, approve);
      const ToolResult result = session.invoke(c.tool, c.arguments);
      // Adds both lists because the cases mix commands and scripts, and one call may reach the
      // runner once at most.
      const qsizetype reached = runner->commandRequests.size() + runner->codeRequests.size();
      if (!c.reason) {
        EXPECT_TRUE(session.approvals.isEmpty());
        EXPECT_EQ(reached, 1);
        continue;
      }
      // Guards the comparison below: two empty reasons would match and prove nothing.
      ASSERT_FALSE(c.reason->isEmpty());
      ASSERT_EQ(session.approvals.size(), 1);
      EXPECT_EQ(session.approvals[0].reason, *c.reason);
      EXPECT_EQ(session.approvals[0].toolName, c.tool);
      EXPECT_EQ(result.ok, approve);
      // A denial must stop the call before the runner sees it, not merely mark the result as
      // failed.
      EXPECT_EQ(reached, approve ? 1 : 0);
    }
  }
}

TEST(CodeTools, ToolsFollowWhatTheRunnerCanDoNow) {
  struct Case {
    bool commands;
    QList<CodeLanguage> languages;
    // Three tools hang on command support: run_command, task_output and task_stop. run_code needs
    // at least one language, so a runner with neither ability yields an empty list.
    QStringList names;
  } cases[] = {
      {true, {CodeLanguage::python, CodeLanguage::node}, {u"run_command"_s, u"run_code"_s, u"task_output"_s, u"task_stop"_s}},
      {true, {}, {u"run_command"_s, u"task_output"_s, u"task_stop"_s}},
      {false, {CodeLanguage::javascript}, {u"run_code"_s}},
      {false, {}, {}},
  };
  for (const Case &c : cases) {
    auto runner = std::make_shared<RecordingRunner>();
    runner->commands = c.commands;
    runner->languages = c.languages;
    EXPECT_EQ(namesOf(codeTools(runner)), c.names);
  }

  // The schema is read anew: languages found later show up.
  auto runner = std::make_shared<RecordingRunner>();
  runner->languages = {};
  RunCodeTool tool(runner);
  // With no language known the enum is left out altogether, rather than offered as an empty list
  // that no value could satisfy.
  EXPECT_FALSE(tool.inputSchema()["properties"]["language"].contains("enum"));
  runner->languages = {CodeLanguage::node};
  // Same tool object, new answer: it holds the runner and asks it for languages each time the
  // schema is read.
  EXPECT_EQ(tool.inputSchema()["properties"]["language"]["enum"], Json::array({"node"}));
  EXPECT_TRUE(tool.audited());
  EXPECT_FALSE(tool.readOnly());
}

TEST(CodeTools, RunCodeTextsForBothKindsOfRunner) {
  const QString head = u"**写一段代码然后跑起来**——这是写代码的主要方式，比 run_command 可靠。"_s;
  // The flag says whether the runner reaches the file system. It switches the part after the
  // shared opening, while the closing advice is the same in both texts.
  const QString local = runCodeDescription(true);
  const QString sandboxed = runCodeDescription(false);
  EXPECT_TRUE(local.startsWith(head + u"源码会被存成一个临时文件再交给解释器执行，"_s));
  EXPECT_TRUE(sandboxed.startsWith(head + u"它跑在手机自带浏览器的 JS 引擎里，"_s));
  EXPECT_TRUE(sandboxed.contains(u"给结果）。用法上有几条要紧的："_s));
  for (const QString &text : {local, sandboxed}) {
    EXPECT_TRUE(text.contains(u"那是\"你写的这段  有 bug\"，不是工具坏了"_s));
    EXPECT_TRUE(text.endsWith(u"⑤ 有超时，别写死循环或者要跑很久的。"_s));
  }

  // Compares the dumped text as a whole, so the order of the properties is pinned along with the
  // wording.
  EXPECT_EQ(fromStd(dumpJson(runCodeSchema({CodeLanguage::python, CodeLanguage::node}, true))),
            u"{\"type\":\"object\",\"properties\":{"
            u"\"language\":{\"type\":\"string\",\"enum\":[\"python\",\"node\"],"
            u"\"description\":\"用哪种语言写。这台设备上能跑的是：python、node\"},"
            u"\"source\":{\"type\":\"string\",\"description\":\"完整的脚本源码\"},"
            u"\"working_directory\":{\"type\":\"string\",\"description\":\"在哪个目录下跑。不填就是用户的家目录\"},"
            u"\"timeout_seconds\":{\"type\":\"integer\",\"description\":\"最多跑多少秒，不填用默认值（一分钟）\"}},"
            u"\"required\":[\"language\",\"source\"]}"_s);
  // Without file access the working_directory property disappears, and without languages both the
  // enum and the sentence listing them do.
  EXPECT_EQ(fromStd(dumpJson(runCodeSchema({}, false))),
            u"{\"type\":\"object\",\"properties\":{"
            u"\"language\":{\"type\":\"string\",\"description\":\"用哪种语言写\"},"
            u"\"source\":{\"type\":\"string\",\"description\":\"完整的脚本源码\"},"
            u"\"timeout_seconds\":{\"type\":\"integer\",\"description\":\"最多跑多少秒，不填用默认值（一分钟）\"}},"
            u"\"required\":[\"language\",\"source\"]}"_s);

  auto runner = std::make_shared<RecordingRunner>();
  Json keys = Json::array();
  for (const auto &tool : codeTools(runner)) {
    // Held in a local because items() only refers to the Json it walks; the schema has to live as
    // long as the loop.
    const Json schema = tool->inputSchema();
    Json names = Json::array();
    for (const auto &[key, value] : schema["properties"].items()) names.push_back(key);
    // One object per tool, in factory order: its name with the property names in schema order,
    // then the required ones.
    keys.push_back(Json{{toStd(tool->name()), names}, {"required", schema["required"]}});
  }
  EXPECT_EQ(keys, Json::parse(R"([
    {"run_command": ["command", "working_directory", "timeout_seconds", "background"], "required": ["command"]},
    {"run_code": ["language", "source", "working_directory", "timeout_seconds"], "required": ["language", "source"]},
    {"task_output": ["id", "full"], "required": ["id"]},
    {"task_stop": ["id"], "required": ["id"]}])"));
}

TEST(CodeTools, RefusalsArgumentErrorsAndRunnerFailures) {
  struct Case {
    QString name;
    // Empty in the rows that need no special runner, hence the check before it is called; calling
    // an empty std::function throws.
    std::function<void(RecordingRunner &)> setUp;
    QString tool;
    Json arguments;
    // Compared in full. A CodeException reaches the model as its bare text, whereas another
    // exception gets a prefix saying that the run went wrong. A reason set on the runner replaces
    // the stock refusal.
    QString content;  // as the registry hands it on
    // No row sets it, so each of these calls must come back as failed.
    bool ok = false;
  } cases[] = {
      {u"no command support, no reason"_s, [](RecordingRunner &r) { r.commands = false; }, u"run_command"_s,
       {{"command", "ls"}}, u"这台设备上跑不了命令行，如实告诉用户这件事做不到，别换个方式硬试。"_s},
      {u"no languages, no reason"_s, [](RecordingRunner &r) { r.languages = {}; }, u"run_code"_s,
       {{"language", "python"}, {"source", "1"}}, u"这台设备上跑不了代码，如实告诉用户这件事做不到，别换个方式硬试。"_s},
      {u"the runner's own reason"_s,
       [](RecordingRunner &r) {
         r.commands = false;
         r.reason = u"代码执行器已经关掉了。"_s;
       },
       u"task_output"_s, {{"id", "bg-1"}}, u"代码执行器已经关掉了。"_s},
      {u"a refusal"_s, [](RecordingRunner &r) { r.failure = std::make_exception_ptr(CodeException(u"命令是空的，没东西可跑。"_s)); },
       u"run_command"_s, {{"command", "x"}}, u"命令是空的，没东西可跑。"_s},
      {u"any other failure"_s,
       [](RecordingRunner &r) { r.failure = std::make_exception_ptr(std::runtime_error("disk full")); },
       u"run_command"_s, {{"command", "x"}, {"background", true}}, u"跑的时候出错了：出了意外的错误（Exception: disk full）"_s},
      {u"missing command"_s, nullptr, u"run_command"_s, {{"command", "  "}}, u"参数错误：缺少必填参数 `command`"_s},
      {u"missing id"_s, nullptr, u"task_stop"_s, Json::object(), u"参数错误：缺少必填参数 `id`"_s},
      {u"missing language"_s, nullptr, u"run_code"_s, {{"source", "1"}}, u"参数错误：缺少必填参数 `language`"_s},
      {u"language in capitals"_s, nullptr, u"run_code"_s, {{"language", "Python"}, {"source", "1"}},
       u"参数错误：没有 \"Python\" 这门语言。这台设备上能跑的是：Python、Node.js。"_s},
      {u"known but not here"_s, [](RecordingRunner &r) { r.languages = {CodeLanguage::python}; }, u"run_code"_s,
       {{"language", "node"}, {"source", "1"}}, u"这台设备上跑不了 Node.js。这台设备上能跑的是：Python。"_s},
      {u"source missing"_s, nullptr, u"run_code"_s, {{"language", "python"}},
       u"参数错误：缺少必填参数 `source`（要字符串）"_s},
      {u"source not a text"_s, nullptr, u"run_code"_s, {{"language", "python"}, {"source", 12}},
       u"参数错误：缺少必填参数 `source`（要字符串）"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    auto runner = std::make_shared<RecordingRunner>();
    if (c.setUp) c.setUp(*runner);
    // Every tool, also those the factory would leave out: each checks the
    // runner at the call.
    Session session(std::make_shared<RecordingRunner>());
    // The session was built on a second, fully able runner. These registrations under the same
    // names have to take over, or the state prepared for the case would never be met.
    session.registry.registerTool(std::make_shared<RunCommandTool>(runner));
    session.registry.registerTool(std::make_shared<RunCodeTool>(runner));
    session.registry.registerTool(std::make_shared<TaskOutputTool>(runner));
    session.registry.registerTool(std::make_shared<TaskStopTool>(runner));
    const ToolResult result = session.invoke(c.tool, c.arguments);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.content, c.content);
  }
}

// The real runner: scripts under sh, python3 and node, and background
// commands with their process trees.
class CodeToolsOnProcesses : public ::testing::Test {
 protected:
  // Runs even when a test stops early at a failed ASSERT. Process groups still alive are killed
  // first, then the runners are disposed of, and the event loop gets a moment to deal with what
  // that leaves behind. The temporary folder goes only afterwards, with the fixture.
  void TearDown() override {
    // Checks /proc first because a test that ran to its end has already stopped its group. killpg
    // takes the id of the leader, which is also the id of the group.
    for (qint64 pid : leaders)
      if (QFile(u"/proc/%1"_s.arg(pid)).exists()) ::killpg(static_cast<pid_t>(pid), SIGKILL);
    for (const auto &runner : runners) test::await(runner->dispose());
    test::pump(30);
  }

  // Debian's python3 and node: a version manager's shim on PATH may take
  // longer to answer than a busy machine allows.
  std::shared_ptr<ProcessCodeRunner> warmRunner(bool debianInterpreters = true) {
    CodeRunnerPlatform platform;
    // Scripts and background output go below the fixture's own folder, so tests do not share
    // files.
    platform.scriptFolder = root.filePath(u"q7-code"_s);
    platform.launcherLocator = std::make_shared<FixedLauncherLocator>();
    // When this is off, the platform's own candidates stay in place, and what is found then
    // depends on PATH.
    if (debianInterpreters)
      platform.candidates = {{CodeLanguage::python, {{u"/usr/bin/python3"_s}}}, {CodeLanguage::node, {{u"/usr/bin/node"_s}}}};
    ProcessCodeRunnerSettings settings;
    // Generous, so that a slow start on a loaded machine does not make an interpreter count as
    // absent.
    settings.probeLimit = 60'000ms;
    // Short intervals, so that tests waiting for new output or for the end of a process do not
    // take long.
    settings.backgroundPoll = 50ms;
    settings.backgroundAliveCheck = 100ms;
    const QString folder = root.filePath(u"background"_s);
    // The lookup captures the folder by value because the runner keeps it after this function has
    // returned.
    auto runner = std::make_shared<ProcessCodeRunner>(
        [folder] { return yieldFolder(folder); }, platform, settings);
    // Stored before the warm-up, so TearDown disposes of the runner even if the warm-up throws.
    runners.push_back(runner);
    test::await(runner->warmUp());
    return runner;
  }

  // Looks at a task without going through task_output, so polling it leaves the unread output for
  // the next real read. Callers that go straight to a member rely on the id being listed.
  static std::optional<BackgroundTask> find(CodeRunner &runner, const QString &id) {
    for (const BackgroundTask &task : test::await(runner.listBackground()))
      if (task.id == id) return task;
    return std::nullopt;
  }

  // Declared first and so destroyed last, after the fixture has let go of its runners.
  QTemporaryDir root;
  // Ids of group leaders to kill in TearDown, should a test end before it stops them itself.
  std::vector<qint64> leaders;
  std::vector<std::shared_ptr<ProcessCodeRunner>> runners;
};

TEST_F(CodeToolsOnProcesses, ANonZeroExitIsASuccessfulCall) {
  Session session(warmRunner());
  struct Case {
    QString tool;
    Json arguments;
    // The command in the data is the trimmed one, without the blanks around it in the arguments.
    Json data;
  } cases[] = {
      {u"run_command"_s, {{"command", " echo 坏 >&2; exit 1 "}},
       {{"exit_code", 1}, {"timed_out", false}, {"command", "echo 坏 >&2; exit 1"}}},
      {u"run_code"_s, {{"language", "python"}, {"source", "import sys\nprint('中文')\nsys.exit(1)\n"}},
       {{"exit_code", 1}, {"timed_out", false}, {"language", "python"}}},
      {u"run_code"_s, {{"language", "node"}, {"source", "console.log('中文'); process.exit(1)"}},
       {{"exit_code", 1}, {"timed_out", false}, {"language", "node"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(dumpJson(c.arguments));
    const ToolResult result = session.invoke(c.tool, c.arguments);
    // ok tells whether the tool did its work, not whether the program succeeded; the model learns
    // of the failure from the exit code.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(dataOf(result), c.data);
    EXPECT_TRUE(result.content.contains(u"退出码：1"_s)) << result.content.toStdString();
    // The command writes to standard error and the scripts to standard output, so both headings
    // get checked, along with Chinese text coming through intact.
    EXPECT_TRUE(result.content.contains(c.tool == u"run_command" ? u"\n错误输出：\n坏"_s : u"\n输出：\n中文"_s))
        << result.content.toStdString();
  }

  // The source is present but empty, so the answer differs from the one for a missing parameter.
  const ToolResult empty = session.invoke(u"run_code"_s, Json{{"language", "python"}, {"source", ""}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.content, u"源码是空的，没东西可跑。"_s);
}

TEST_F(CodeToolsOnProcesses, ACommandPastItsTimeOutIsKilledAndReported) {
  Session session(warmRunner());
  // The file appears only if the shell lives on. Since touch follows a semicolon, killing sleep
  // alone would let the shell go straight on to create it.
  const QString marker = root.filePath(u"late"_s);
  const ToolResult result = session.invoke(
      u"run_command"_s, Json{{"command", toStd(u"sleep 5; touch '"_s + marker + u"'"_s)}, {"timeout_seconds", 1}});
  // A time-out counts as a completed call too; the timed_out flag and the text carry the news.
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(dataOf(result)["timed_out"], true);
  EXPECT_TRUE(result.content.contains(u"⏱ 超时了，进程已经被杀掉。"_s)) << result.content.toStdString();
  test::pump(300);
  EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(CodeToolsOnProcesses, BackgroundCommandFromStartToStop) {
  auto runner = warmRunner();
  Session session(runner);
  const QString pids = root.filePath(u"pids"_s);
  const QString go = root.filePath(u"go"_s);
  // Builds a small process tree and records three ids: the shell first, then a sleep it started,
  // then a sleep started within a subshell. It prints "one", loops until the file go exists,
  // prints "two", and then waits on its children, so it is still running when the test stops it.
  const QString command = u"cd '"_s + root.path() + u"'; echo $$ > pids; sleep 60 & echo $! >> pids; "_s +
                          u"(sleep 60 & echo $! >> pids; wait) & echo one; while [ ! -e go ]; do sleep 0.02; done; "_s +
                          u"echo two; wait"_s;
  const ToolResult started = session.invoke(u"run_command"_s, Json{{"command", toStd(command)}, {"background", "yes"}});
  ASSERT_TRUE(started.ok) << started.content.toStdString();
  const QString id = fromStd(dataOf(started)["background_task_id"].get<std::string>());
  EXPECT_EQ(id, u"bg-1"_s);

  // All three ids must be on file before they are read, or the check after the stop would miss
  // part of the tree.
  ASSERT_TRUE(test::pumpUntil([&] { return test::readPids(pids).size() == 3; }));
  const std::vector<qint64> tree = test::readPids(pids);
  // The shell wrote its own id first and leads the group. Noting it now covers a failed ASSERT
  // further down.
  leaders.push_back(tree[0]);
  // Waits until the runner has picked up the line; reading earlier could find nothing.
  ASSERT_TRUE(test::pumpUntil([&] { return find(*runner, id)->output == u"one\n"_s; }));

  const ToolResult first = session.invoke(u"task_output"_s, Json{{"id", toStd(id)}});
  EXPECT_TRUE(first.ok);
  // The exit code is null, not zero, while the task runs, so it cannot be mistaken for success.
  EXPECT_EQ(dataOf(first), (Json{{"running", true}, {"exit_code", nullptr}}));
  EXPECT_TRUE(first.content.startsWith(u"任务 bg-1："_s + command + u"\n还在跑（已经跑了 "_s));
  EXPECT_TRUE(first.content.contains(u"\n\n输出：\none\n\n"_s)) << first.content.toStdString();
  // A plain read moves past what it has shown: with "one" already handed out and nothing new
  // printed, there is nothing to report.
  const ToolResult nothing = session.invoke(u"task_output"_s, Json{{"id", toStd(id)}});
  EXPECT_TRUE(nothing.content.contains(u"（这段时间没有新输出）"_s)) << nothing.content.toStdString();

  // Creating the file ends the shell's loop, so the test decides when "two" is printed.
  QFile(go).open(QIODevice::WriteOnly);
  // The listing shows only unread output as well: "one" was consumed by the first read, which
  // leaves "two" alone.
  ASSERT_TRUE(test::pumpUntil([&] { return find(*runner, id)->output == u"two\n"_s; }));
  const ToolResult second = session.invoke(u"task_output"_s, Json{{"id", toStd(id)}, {"full", false}});
  EXPECT_TRUE(second.content.contains(u"\n\n输出：\ntwo\n\n"_s)) << second.content.toStdString();
  // The text "true" counts as a yes. A full read starts from the beginning again, whatever has
  // been read before.
  const ToolResult whole = session.invoke(u"task_output"_s, Json{{"id", toStd(id)}, {"full", "true"}});
  EXPECT_TRUE(whole.content.contains(u"\n\n输出：\none\ntwo\n\n"_s)) << whole.content.toStdString();

  // The refusal names the tasks that do exist, so the model can correct its id.
  const ToolResult unknown = session.invoke(u"task_output"_s, Json{{"id", "bg-9"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.content, u"没有这个后台任务：bg-9。现在的任务是：bg-1。"_s);

  // The blanks around the id are trimmed before the lookup.
  const ToolResult stopped = session.invoke(u"task_stop"_s, Json{{"id", " bg-1 "}});
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.content.startsWith(u"已经把 bg-1 停下来了。\n\n任务 bg-1："_s)) << stopped.content.toStdString();
  // A task that was stopped reports -1 as its exit code.
  EXPECT_EQ(dataOf(stopped), (Json{{"exit_code", -1}}));
  // Checks each recorded id, including the sleep below the subshell, since ending the shell alone
  // would leave its children running.
  for (qint64 pid : tree) EXPECT_TRUE(test::pumpUntil([pid] { return test::processGone(pid); })) << pid;

  // Stopping again gives the final state; the output stays readable.
  const ToolResult again = session.invoke(u"task_stop"_s, Json{{"id", "bg-1"}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(dataOf(again), (Json{{"exit_code", -1}}));
  // A finished task stays listed: a full read still returns both lines, now with running false and
  // the final exit code.
  const ToolResult after = session.invoke(u"task_output"_s, Json{{"id", "bg-1"}, {"full", true}});
  EXPECT_EQ(dataOf(after), (Json{{"running", false}, {"exit_code", -1}}));
  EXPECT_TRUE(after.content.contains(u"one\ntwo"_s));
}

TEST_F(CodeToolsOnProcesses, WithoutInterpretersOnlyCommandsAreOffered) {
  // The usual candidates, probed with the PATH seen at warm-up: an empty
  // folder.
  QTemporaryDir emptyPath;
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(emptyPath.path()));
  // Covers an exception during the warm-up; otherwise the rest of the test program would go on
  // with the empty PATH.
  auto restore = qScopeGuard([&] { qputenv("PATH", oldPath); });
  auto runner = warmRunner(false);
  // The guard would act only at the end of the test, but what follows needs the normal PATH, so it
  // is put back by hand at once.
  restore.dismiss();
  qputenv("PATH", oldPath);

  // Commands do not depend on an interpreter being found, so only run_code is left out.
  EXPECT_EQ(namesOf(codeTools(runner)), (QStringList{u"run_command"_s, u"task_output"_s, u"task_stop"_s}));
  Session session(runner);
  const ToolResult listed = session.invoke(u"run_command"_s, Json{{"command", "echo ok"}});
  EXPECT_TRUE(listed.ok);
  EXPECT_TRUE(listed.content.endsWith(u"\n输出：\nok"_s)) << listed.content.toStdString();

  // A run_code made anyway explains why nothing can run.
  session.registry.registerTool(std::make_shared<RunCodeTool>(runner));
  const ToolResult refused = session.invoke(u"run_code"_s, Json{{"language", "python"}, {"source", "print(1)"}});
  EXPECT_FALSE(refused.ok);
  // The refusal is the runner's own explanation word for word, although the same runner still
  // accepts commands.
  EXPECT_EQ(refused.content, runner->unavailableReason().value_or(QString()));
  EXPECT_TRUE(refused.content.startsWith(u"这台电脑上没找到 Python 或 Node.js"_s));

  // TearDown disposes of this runner once more, so a second dispose() has to be harmless.
  test::await(runner->dispose());
  EXPECT_TRUE(codeTools(runner).isEmpty());
  // Tools registered before the disposal remain in the session; they ask the runner at each call
  // and pass on its reason for refusing.
  EXPECT_EQ(session.invoke(u"run_command"_s, Json{{"command", "echo ok"}}).content, u"代码执行器已经关掉了。"_s);
}

}  // namespace
}  // namespace q7
