/*
 * Boots a real runtime through TestRuntime and checks what a session made from it holds: tools
 * with their time-outs, turn limit, prompt, context and MCP tools. The tests mostly change
 * settings first, then wait for the code runner or the MCP servers, and create the session last,
 * because it takes its tools from the runtime as it stands then. Later changes reach a living
 * session through its install calls, which are repeated here to show that they add nothing twice.
 * One test runs the whole agent loop against a scripted model, and the last one covers the loading
 * of the CJK font.
 */
#include "services/runtime/q7_session.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

#include "core/agent/prompt_builder.h"
#include "core/tools/builtin/mcp_tool_adapter.h"
#include "core/tools/builtin/tool_catalogue.h"
#include "core/tools/tool_context.h"
#include "core/util/clock.h"
#include "services/runtime/q7_runtime.h"
#include "services/runtime/session_tools.h"
#include "support/outside_programs.h"
#include "support/runtime_fixture.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::await;
using test::ScriptedHttpServer;
using test::TestRuntime;

QString fixture(const QString &relative) { return test::fixturePath(relative); }
QString node() { return test::outsideProgram(u"node"_s); }
QString everythingServer() {
  return fixture(u"npm/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js"_s);
}

// Changes PATH for the whole process, not just for one thread, until the object is destroyed. It
// has to live as long as anything that looks up programs under the changed value.
class ScopedPath {
 public:
  // The old value is read in the initialiser list, before the body overwrites it.
  explicit ScopedPath(const QByteArray &value) : old_(qgetenv("PATH")) { qputenv("PATH", value); }
  ~ScopedPath() { qputenv("PATH", old_); }

 private:
  QByteArray old_;
};

// Keeps the order of the list, because the result is compared with the head of the registry's
// names.
QStringList namesOf(const QList<std::shared_ptr<Q7Tool>> &tools) {
  QStringList names;
  for (const std::shared_ptr<Q7Tool> &tool : tools) names << tool->name();
  return names;
}

// Answers at once, so no run waits for a person. The lambda is a coroutine but captures nothing,
// so a suspended call never depends on the closure still being there.
ApprovalCallback approveAll() {
  return [](ToolApprovalRequest) -> QCoro::Task<ToolApprovalDecision> {
    ToolApprovalDecision decision;
    decision.outcome = ApprovalOutcome::approved;
    co_return decision;
  };
}

// Call this after the settings and the ensure calls a test needs; what comes later has to be
// installed into the session by hand.
std::shared_ptr<Q7Session> sessionOf(Q7Runtime &runtime) {
  return runtime.newSession(u"sk-test"_s, approveAll(), {}, {});
}

// A tool that only holds a name, to take a name before the MCP tools come.
class NameHolder : public Q7Tool {
 public:
  explicit NameHolder(QString name) : name_(std::move(name)) {}
  QString name() const override { return name_; }
  // The suffix test reads this text back to tell the holder from an MCP tool under the same name.
  QString description() const override { return u"占位"_s; }
  QCoro::Task<ToolResult> call(Json, std::shared_ptr<ToolContext>) override { co_return ToolResult::success(u""_s); }

 private:
  QString name_;
};

// The finished tool calls of one run ("name:ok" or "name:fail"), and
// whether it completed.
QCoro::Task<> consume(std::shared_ptr<AgentLoop> loop, QStringList *finished, bool *complete) {
  // The loop is held by value and so stays alive while this coroutine is suspended. The two output
  // pointers are not owned: the caller must await the task before they go out of scope.
  auto events = loop->run({}, ChatMessage::user(u"回声一下，再跑个命令"_s));
  auto it = co_await events.begin();
  while (it != events.end()) {
    // The reference is to the generator's current event, so it must not be used after the iterator
    // moves on below.
    const AgentEvent &event = *it;
    if (const auto *done = std::get_if<ToolCallFinished>(&event))
      *finished << done->invocation.call.name + (done->invocation.result.ok ? u":ok"_s : u":fail"_s);
    if (std::holds_alternative<RunComplete>(event)) *complete = true;
    co_await ++it;
  }
}

// Counts what is read through it; nothing but the persona and skills exist.
class CountingAssets : public FolderAssetBundle {
 public:
  using FolderAssetBundle::FolderAssetBundle;
  // Mutable because loadBytes is const, and atomic so that the count holds even if loads run on
  // several threads.
  mutable std::atomic<int> fontReads{0};

 protected:
  std::optional<QByteArray> loadBytes(const QString &key) const override {
    // Counted before the read is tried, so a missing font counts as well. Other assets pass
    // through uncounted.
    if (key == QString::fromUtf16(Q7Runtime::kCjkFontAsset)) ++fontReads;
    return FolderAssetBundle::loadBytes(key);
  }
};

// Each row sets level, code access and PATH, makes a session and checks the limits and tool groups
// that follow. The rows differ in few fields, so a failure points to the field that caused it.
TEST(SessionWiringTest, LevelCodeAccessAndInterpretersSizeTheSession) {
  const QStringList alwaysOn = namesOf(Q7Runtime::alwaysOnTools());
  const QStringList commandTools{u"run_command"_s, u"task_output"_s, u"task_stop"_s};
  const QStringList fileNames{u"read_file"_s,  u"read_pdf"_s,  u"list_dir"_s,       u"grep"_s,
                              u"glob"_s,       u"write_file"_s, u"edit_file"_s,     u"write_document"_s};
  QTemporaryDir emptyFolder;

  struct Case {
    const char *name;
    const WorkLevel &level;
    bool codeAccess;
    bool interpreters;  // PATH finds python3 and node
    bool boost;
    // The limit after the boost, if the row has one. Standard goes from 20 to 30 with code access;
    // frugal goes from 12 to 40 when boosted, and to 60 when it has code access too.
    int maxTurns;
    // No value means that the registry does not cap results. The boost leaves the cap alone: a
    // boosted frugal session still has 3000.
    std::optional<int> cap;
    // Needs both code access and an interpreter, while the file tools need only code access.
    bool runCode;
    bool fileTools;
  };
  const std::vector<Case> cases = {
      {"standard without code access", WorkLevel::standard(), false, true, false, 20, std::nullopt, false, false},
      {"standard with python", WorkLevel::standard(), true, true, false, 30, std::nullopt, true, true},
      {"standard, no interpreter: the file group raises", WorkLevel::standard(), true, false, false, 30, std::nullopt,
       false, true},
      {"frugal without code access", WorkLevel::frugal(), false, true, false, 12, 3000, false, false},
      {"frugal boosted, browser only", WorkLevel::frugal(), false, true, true, 40, 3000, false, false},
      {"frugal boosted with code", WorkLevel::frugal(), true, true, true, 60, 3000, true, true},
      {"thorough with code", WorkLevel::thorough(), true, true, false, 60, std::nullopt, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the fixture, so it is destroyed after it: the old PATH returns only when
    // this row's runtime is gone.
    std::optional<ScopedPath> path;
    // An empty folder as the whole PATH hides python3 and node, whatever the machine has
    // installed.
    if (!c.interpreters) path.emplace(emptyFolder.path().toUtf8());
    TestRuntime fixture;
    std::shared_ptr<Q7Runtime> runtime = fixture.boot();
    await(runtime->settings()->setWorkLevel(c.level));
    await(runtime->settings()->setAllowCodeTools(c.codeAccess));
    // Must come before the session is made, since the outcome decides whether run_code is
    // registered.
    EXPECT_EQ(await(runtime->ensureCodeRunnerReady()), c.interpreters);

    std::shared_ptr<Q7Session> session = sessionOf(*runtime);
    // The boost acts on a session that already exists, so it has to raise the limit of a finished
    // set-up.
    if (c.boost) session->boostForAutoMode();
    const ToolRegistry &registry = *session->registry();
    const QStringList names = registry.names();

    EXPECT_EQ(session->maxTurns(), c.maxTurns);
    EXPECT_EQ(registry.resultCap, c.cap);
    EXPECT_EQ(registry.auditLog, runtime->codeAuditLog());
    // A boosted session reports the thorough level, even though its result cap still comes from
    // the level it started with.
    EXPECT_EQ(session->workLevel(), c.boost ? WorkLevel::thorough() : c.level);
    // The always-on tools come first and in their own order; the optional groups follow them.
    EXPECT_EQ(names.mid(0, alwaysOn.size()), alwaysOn);
    EXPECT_EQ(registry.timeoutFor(u"ask_user"_s), std::optional(std::chrono::milliseconds(190s)));
    EXPECT_EQ(registry.timeoutFor(u"get_time"_s), std::optional(std::chrono::milliseconds(30s)));
    EXPECT_TRUE(session->browserInstalled());
    // These follow code access alone. In the row without an interpreter they are present while
    // run_code is not.
    for (const QString &name : commandTools) {
      EXPECT_EQ(names.contains(name), c.codeAccess) << name.toStdString();
      if (c.codeAccess) EXPECT_EQ(registry.timeoutFor(name), std::optional(std::chrono::milliseconds(150s)));
    }
    EXPECT_EQ(names.contains(u"run_code"_s), c.runCode);
    for (const QString &name : fileNames) {
      EXPECT_EQ(names.contains(name), c.fileTools) << name.toStdString();
      if (c.fileTools) EXPECT_EQ(registry.timeoutFor(name), std::optional(std::chrono::milliseconds(150s)));
    }
    // Installing again before the next run adds nothing.
    session->installCodeTools(runtime->codeRunner(), c.codeAccess);
    session->installBrowserTools(runtime->browser());
    EXPECT_EQ(registry.names(), names);
    session->dispose();
  }
}

// Compares the registry with the catalogue in both directions: a catalogue row that was not
// registered fails, and so does a registered tool without a row.
TEST(SessionWiringTest, TheRegisteredToolsAreTheCataloguesRowsWithTheirTimeOutsAndTraits) {
  TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  await(runtime->settings()->setAllowCodeTools(true));
  ASSERT_TRUE(await(runtime->ensureCodeRunnerReady()));
  std::shared_ptr<Q7Session> session = sessionOf(*runtime);
  const ToolRegistry &registry = *session->registry();

  // Every family the runtime offers here, in the catalogue's order.
  const bool desktop = runtime->desktop() && runtime->desktop()->available();
  QStringList expected;
  for (const ToolGroup &group : ToolCatalogue::groups()) {
    // Whether there is a desktop or a clipboard depends on the machine, so those groups are
    // expected only where the runtime has them.
    if (group.family == ToolFamily::desktop && !desktop) continue;
    if (group.family == ToolFamily::clipboard && !runtime->clipboard()) continue;
    expected += group.tools;
    // The session gives a set, so order is left out here; the list comparison below covers it.
    EXPECT_EQ(session->toolNamesOf(group.family), QSet<QString>(group.tools.begin(), group.tools.end()))
        << int(group.family);
  }
  EXPECT_EQ(registry.names(), expected);
  for (const QString &name : registry.names()) {
    SCOPED_TRACE(name.toStdString());
    const std::optional<ToolTraits> row = ToolCatalogue::traitsOf(name);
    // Has to stop the test, because the row is dereferenced below.
    ASSERT_TRUE(row);
    EXPECT_EQ(registry.timeoutFor(name), ToolCatalogue::registrationTimeout(name));
    EXPECT_EQ(registry.byName(name)->readOnly(), row->readOnly);
    EXPECT_EQ(registry.byName(name)->audited(), row->audited);
  }
  session->dispose();
}

// Removing the groups takes away the tools and their time-outs, but not the turns that were
// granted when they came.
TEST(SessionWiringTest, SwitchingCodeAccessOffRemovesTheGroupsAndKeepsTheTurnLimit) {
  TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  ASSERT_TRUE(await(runtime->ensureCodeRunnerReady()));
  std::shared_ptr<Q7Session> session = sessionOf(*runtime);
  // The test never sets code access, so 30 turns also show that it is on by default.
  ASSERT_EQ(session->maxTurns(), 30);
  ASSERT_TRUE(session->registry()->byName(u"run_code"_s));

  // What the chat state does before the next run once the setting is off.
  const FileAccess &files = *runtime->fileAccess();
  session->installCodeTools(runtime->codeRunner(), false);
  // The resolver and the policy are new objects built from the runtime's, while the backups are
  // passed on as they are.
  session->installFileTools(false, files.backups, std::make_shared<PathResolver>(files.resolver),
                            std::make_shared<FilePolicy>(files.policy));
  for (const QString &name : {u"run_command"_s, u"run_code"_s, u"task_output"_s, u"task_stop"_s, u"read_file"_s,
                              u"write_file"_s, u"edit_file"_s}) {
    EXPECT_EQ(session->registry()->byName(name), nullptr) << name.toStdString();
    // The time-out has to go with the tool, or the registry would keep settings for a name it no
    // longer knows.
    EXPECT_EQ(session->registry()->timeoutFor(name), std::nullopt);
  }
  EXPECT_TRUE(session->toolNamesOf(ToolFamily::code).isEmpty());
  EXPECT_TRUE(session->toolNamesOf(ToolFamily::files).isEmpty());
  // Still the 30 from the start, not the 20 of a standard session made without code access.
  EXPECT_EQ(session->maxTurns(), 30);

  // And on again: back with their time-outs.
  session->installCodeTools(runtime->codeRunner(), true);
  EXPECT_EQ(session->registry()->timeoutFor(u"run_code"_s), std::optional(std::chrono::milliseconds(150s)));
  session->dispose();
}

// Follows project folder, rules, persona, stores and model from the runtime into the loop's
// configuration and the tool context. The loop is never run, so nothing is sent to the model's
// address.
TEST(SessionWiringTest, ProjectRulesPersonaAndTheModelReachTheSession) {
  TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  const QString project = QDir(fixture.root()).filePath(u"project"_s);
  QDir().mkpath(project);
  QFile rules(QDir(project).filePath(u"AGENTS.md"_s));
  ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
  // The blanks and the line break around the rule are deliberate: the prompt is expected to hold
  // the trimmed text.
  rules.write("  只用四个空格缩进。 \n");
  rules.close();
  // Padded with blanks for the same reason; the prompt must get the bare path.
  await(runtime->settings()->setProjectDir(u"  "_s + project + u" "_s));
  fixture.useModelAt(u"http://127.0.0.1:9/v1"_s);

  std::shared_ptr<Q7Session> session = sessionOf(*runtime);
  const AgentLoop::Config &config = session->loop()->config();
  EXPECT_EQ(config.tokenBudget, 96'000);
  // Stops the test here, since the next line dereferences the builder.
  ASSERT_NE(config.promptBuilder, nullptr);
  const PromptBuilder::Config &prompt = config.promptBuilder->config();
  EXPECT_EQ(prompt.persona, runtime->persona());
  EXPECT_EQ(prompt.projectDir, project);
  EXPECT_EQ(prompt.projectRules, u"只用四个空格缩进。"_s);
  EXPECT_EQ(prompt.memoryIndexSize, WorkLevel::standard().memoryIndexSize);
  EXPECT_EQ(prompt.skills, runtime->activeSkills());
  // Context and prompt must agree on the skills, or the model would be told of skills that the
  // tools cannot find.
  EXPECT_EQ(session->context()->skills(), runtime->activeSkills());
  EXPECT_EQ(session->context()->memory(), runtime->memoryStore());
  EXPECT_EQ(session->context()->reminders(), runtime->reminderStore());
  EXPECT_EQ(session->context()->browser(), runtime->browser());
  EXPECT_EQ(session->context()->hookRunner(), runtime->hookRunner());
  EXPECT_NE(config.compactor, nullptr);
  session->dispose();
}

// Runs a real MCP server under node. A failed check in SetUp keeps the test body from running, so
// a missing program shows as a set-up failure instead of a confusing one later.
class SessionMcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(node().isEmpty()) << "node is not installed";
    ASSERT_TRUE(QFile::exists(everythingServer())) << "run scripts/setup";
    // A loaded machine may take longer than the 20 s handshake limit to
    // start node; the limit itself is tested with the runtime.
    fixture.options.mcpClock = &mcpClock;
  }
  // The id holds the name unchanged, so "everything" and "Everything!" are two servers although
  // their tools get the same prefix.
  McpServerConfig everything(const QString &name) {
    return McpServerConfig{u"mcp-"_s + name, name, node(), {everythingServer(), u"stdio"_s}, true};
  }
  // Declared before the fixture, which holds a pointer to it, so the clock is destroyed last.
  ManualClock mcpClock;
  TestRuntime fixture;
};

// Both names clean to "everything". If each server offers N tools, the session must hold N, not
// 2N.
TEST_F(SessionMcpTest, ServersWhoseNamesCleanAlikeGiveOneSetOfToolsAndReinstallingAddsNothing) {
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  await(runtime->settings()->setMcpServers({everything(u"everything"_s), everything(u"Everything!"_s)}));
  await(runtime->ensureMcpReady());
  // The runtime may also list its built-in server, which would upset the count of two.
  QList<McpServerConnection> configured;
  for (const McpServerConnection &connection : runtime->mcpConnections())
    if (connection.config.id != McpServerConfig::builtinJianying().id) configured << connection;
  ASSERT_EQ(configured.size(), 2);
  const int offered = static_cast<int>(configured.first().tools.size());
  ASSERT_GT(offered, 0);

  std::shared_ptr<Q7Session> session = sessionOf(*runtime);
  // Counts by prefix, so a duplicate registered as mcp_everything_echo_2 would be counted too and
  // break the equality below.
  int everythingTools = 0;
  for (const QString &name : session->toolNamesOf(ToolFamily::mcp))
    if (name.startsWith(u"mcp_everything_"_s)) ++everythingTools;
  EXPECT_EQ(everythingTools, offered);
  EXPECT_TRUE(session->toolNamesOf(ToolFamily::mcp).contains(u"mcp_everything_echo"_s));
  EXPECT_EQ(session->registry()->timeoutFor(u"mcp_everything_echo"_s),
            std::optional(std::chrono::milliseconds(60s)));
  EXPECT_EQ(session->maxTurns(), WorkLevel::standard().toolTurns);

  const QStringList names = session->registry()->names();
  session->installMcpTools(runtime->mcpConnections());
  EXPECT_EQ(session->registry()->names(), names);

  // Connected anew under the same session: the tools are those of the new
  // connections, and none are left of connections that are gone.
  await(runtime->ensureMcpReady(true));
  session->installMcpTools(runtime->mcpConnections());
  // The registry hands out the base type, and the cast reaches offered(), which tells whether the
  // tool's connection still has it.
  const auto echo =
      std::dynamic_pointer_cast<McpToolAdapter>(session->registry()->byName(u"mcp_everything_echo"_s));
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->offered()) << "the tool still speaks to the closed connection";
  // An install replaces the whole MCP set, so an empty list clears it.
  session->installMcpTools({});
  EXPECT_TRUE(session->toolNamesOf(ToolFamily::mcp).isEmpty());
  session->dispose();
}

// Unlike a second server with the same tools, a name held by another kind of tool does not drop
// the MCP tool. It tries echo, then echo_2, finds both taken and becomes echo_3.
TEST_F(SessionMcpTest, AnMcpToolWhoseNameABuiltinToolHoldsTakesTheNextFreeSuffix) {
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  // The session is made first so that the holders can take the names before any MCP tool arrives.
  std::shared_ptr<Q7Session> session = sessionOf(*runtime);  // before any connection
  EXPECT_TRUE(session->toolNamesOf(ToolFamily::mcp).isEmpty());
  session->registry()->registerTool(std::make_shared<NameHolder>(u"mcp_everything_echo"_s));
  session->registry()->registerTool(std::make_shared<NameHolder>(u"mcp_everything_echo_2"_s));

  await(runtime->settings()->setMcpServers({everything(u"everything"_s)}));
  await(runtime->ensureMcpReady());
  session->installMcpTools(runtime->mcpConnections());
  EXPECT_TRUE(session->toolNamesOf(ToolFamily::mcp).contains(u"mcp_everything_echo_3"_s));
  EXPECT_FALSE(session->toolNamesOf(ToolFamily::mcp).contains(u"mcp_everything_echo"_s));
  EXPECT_EQ(session->registry()->byName(u"mcp_everything_echo"_s)->description(), u"占位"_s);

  // A second install must not count its own echo_3 as taken and move on to echo_4.
  const QStringList names = session->registry()->names();
  session->installMcpTools(runtime->mcpConnections());
  EXPECT_EQ(session->registry()->names(), names);
  session->dispose();
}

// The whole path once: the model asks for two tools, the loop runs them for real, and the next
// request carries the results back.
TEST_F(SessionMcpTest, ARunCallsAnMcpToolAndARealCommandAndTheModelSeesBothResults) {
  ScriptedHttpServer server;
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  fixture.useModelAt(server.url(u"/v1"_s));
  await(runtime->settings()->setMcpServers({everything(u"everything"_s)}));
  await(runtime->ensureMcpReady());
  ASSERT_TRUE(await(runtime->ensureCodeRunnerReady()));

  // Builds one streamed tool call. The arguments go in as a string of JSON, not as an object,
  // which is the form the chat API uses; the index tells the calls of one answer apart.
  auto call = [](int index, const char *id, const char *name, const Json &arguments) {
    Json function{{"name", name}, {"arguments", arguments.dump()}};
    return test::chatDelta(Json{{"tool_calls", Json::array({Json{{"index", index}, {"id", id}, {"function", function}}})}});
  };
  // Answers are served in the order queued: the first asks for both tools, the second is plain
  // text and so ends the run. Both must be queued before the loop starts.
  server.enqueue(test::chatAnswer({call(0, "c1", "mcp_everything_echo", Json{{"message", "你好 MCP"}}),
                                   call(1, "c2", "run_command", Json{{"command", "echo hi"}})},
                                  "tool_calls"));
  server.enqueue(test::chatAnswer({test::chatText(u"两件事都办好了。"_s)}));

  std::shared_ptr<Q7Session> session = sessionOf(*runtime);
  std::shared_ptr<AgentLoop> loop = session->loop();
  QStringList finished;
  bool complete = false;
  // Two minutes, because a real server and a real command have to answer in that time.
  await(consume(loop, &finished, &complete), 120'000);
  EXPECT_TRUE(complete);
  EXPECT_EQ(finished, (QStringList{u"mcp_everything_echo:ok"_s, u"run_command:ok"_s}));

  // One request per scripted answer. It stops the test on a mismatch, since the second request is
  // indexed next.
  ASSERT_EQ(server.requests().size(), 2u);
  const QString second = QString::fromUtf8(server.requests()[1].body);
  EXPECT_TRUE(second.contains(u"你好 MCP"_s)) << second.toStdString();
  EXPECT_TRUE(second.contains(u"hi"_s));
  const Json body = *parseJson(QByteArrayView(server.requests()[1].body));
  // Each call is answered by a message of its own with the role "tool", so two calls give two.
  int toolMessages = 0;
  for (const Json &message : body["messages"])
    if (message["role"] == "tool") ++toolMessages;
  EXPECT_EQ(toolMessages, 2);
  session->dispose();
}

// Runs once with the font and once without, since a failed read has to be remembered just like a
// good one.
TEST(SessionFontTest, TheCjkFontIsReadOnceAndAMissingOneIsNeverTriedAgain) {
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "font present" : "font missing");
    QTemporaryDir assets;
    const QString key = QString::fromUtf16(Q7Runtime::kCjkFontAsset);
    if (present) {
      // The key is a path with folders in it, and QFile::copy does not create them.
      QDir().mkpath(QFileInfo(QDir(assets.path()).filePath(key)).absolutePath());
      ASSERT_TRUE(QFile::copy(test::sourcePath(key), QDir(assets.path()).filePath(key)));
    }
    // Kept under its own type so that the counter can be read after the runtime has taken the
    // bundle.
    auto counting = std::make_shared<CountingAssets>(assets.path());
    TestRuntime fixture;
    fixture.options.assets = counting;
    std::shared_ptr<Q7Runtime> runtime = fixture.boot();

    std::vector<QCoro::Task<std::optional<QByteArray>>> loads;
    // All three loads are started before any is awaited, so they overlap and have to share one
    // read.
    for (int i = 0; i < 3; ++i) loads.push_back(runtime->loadCjkFont());
    for (const std::optional<QByteArray> &font : await(whenAll(std::move(loads)))) {
      EXPECT_EQ(font.has_value(), present);
      if (font) EXPECT_TRUE(font->startsWith(QByteArray::fromHex("00010000")));  // a TrueType file
    }
    // A fourth load, after the others have finished, tests the stored result; the count must still
    // be 1 after four calls.
    EXPECT_EQ(await(runtime->loadCjkFont()).has_value(), present);
    EXPECT_EQ(counting->fontReads.load(), 1);
  }
}

}  // namespace
}  // namespace q7
