// The runtime's MCP connections against real servers: the npm "everything"
// and "filesystem" servers, a command that does not exist, and `sleep`,
// which starts and never answers. Handshake limits run on a ManualClock.

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <signal.h>

#include <gtest/gtest.h>

#include "core/mcp/in_process_mcp_transport.h"
#include "core/mcp/mcp_exception.h"
#include "core/mcp/mcp_server.h"
#include "core/platform/process_spawner.h"
#include "core/util/clock.h"
#include "services/runtime/q7_runtime.h"
#include "services/storage/storage_test_support.h"
#include "support/outside_programs.h"
#include "support/processes.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

QString fixture(const QString &relative) { return test::fixturePath(relative); }
QString node() { return test::outsideProgram(u"node"_s); }
// Gives the entry script that node runs as its first argument: server-everything becomes
// npm/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js under the fixture
// folder.
QString npmServer(const QString &package) {
  return fixture(u"npm/mcp/node_modules/@modelcontextprotocol/"_s + package + u"/dist/index.js"_s);
}

// Starts children through the platform and remembers every one it started.
class RecordingSpawner : public ProcessSpawner {
 public:
  // The lines after the inner start run only when it returns a child, so a start that throws
  // leaves no entry. Tests that count started rely on this: a missing command adds nothing to the
  // total.
  std::shared_ptr<ChildProcess> start(const SpawnRequest &request) override {
    std::shared_ptr<ChildProcess> child = inner_->start(request);
    started.append({request.program, child->pid()});
    if (request.kind != ChildKind::server) outlivingUs.append(request.program);
    return child;
  }
  // Kept in the order of the starts and never cleared, so the counts in a test add up over all its
  // reconnections.
  QList<std::pair<QString, qint64>> started;
  // Programs started as something other than a server.
  QStringList outlivingUs;

  // Gives the first match, or -1 when the program was never started. Two configured servers run
  // node, so a lookup by that name could only find the earlier one; the test that kills a server
  // takes its pid by position instead.
  qint64 pidOf(const QString &program) const {
    for (const auto &[name, pid] : started)
      if (name == program) return pid;
    return -1;
  }

 private:
  std::shared_ptr<ProcessSpawner> inner_ = defaultProcessSpawner();
};

// Stands in for the video-draft server: its folder, then an in-process
// server with one tool.
QCoro::Task<McpServerConnection> connectDraftServer(QString supportDir, std::shared_ptr<int> calls) {
  // Counted before anything can fail, so an attempt that throws counts as well.
  ++*calls;
  const QString drafts = QDir(supportDir).filePath(u"jianying/drafts"_s);
  // mkpath fails when a regular file stands where a folder is needed. The test of the failing
  // builtin server relies on that and checks for this text.
  if (!QDir().mkpath(drafts)) throw McpException(u"草稿文件夹建不起来："_s + drafts);
  McpServerTool ping{u"draft_ping"_s, u"看看草稿服务器在不在"_s, Json{{"type", "object"}}, {}, {}};
  ping.handler = [](Json) -> QCoro::Task<McpToolOutcome> { co_return McpToolOutcome{u"在"_s, false}; };
  auto server = std::make_shared<McpServer>(QList<McpServerTool>{ping});
  auto client = std::make_shared<McpClient>(std::make_shared<InProcessMcpTransport>(server));
  auto connecting = client->connect(u"jianying"_s);
  co_await connecting;
  auto listing = client->listTools();
  QList<McpToolInfo> tools = co_await listing;
  // Carries the builtin config, since the tests tell this connection from the configured ones by
  // its config and its name.
  co_return McpServerConnection{client, McpServerConfig::builtinJianying(), tools};
}

// The id is the name behind "mcp-", so the sleeper is "mcp-哑巴". mcpAttempting() reports ids while
// mcpErrors() is keyed by the plain name; mixing them up makes a check miss.
McpServerConfig server(const QString &name, const QString &command, const QStringList &args, bool enabled = true) {
  return McpServerConfig{u"mcp-"_s + name, name, command, args, enabled};
}

// Keeps the order of the connections, so comparing the result checks the order along with the
// members.
QStringList names(const QList<McpServerConnection> &connections) {
  QStringList list;
  for (const McpServerConnection &connection : connections) list << connection.config.name;
  return list;
}

// Runs real server processes under a runtime whose spawner, clock and builtin server belong to the
// test. The options are filled in SetUp, before a test calls boot(); configure() goes through the
// booted runtime and so must come after it.
class RuntimeMcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so a machine without node
    // reports this one reason instead of a row of timeouts.
    ASSERT_FALSE(node().isEmpty()) << "node is not installed";
    ASSERT_TRUE(QFile::exists(npmServer(u"server-everything"_s))) << "run scripts/setup";
    PlatformFactories platform = PlatformFactories::real();
    // The capture copies the shared pointer, not the number, so the factory and the test look at
    // the same counter.
    platform.jianying = [calls = builtinCalls](QString supportDir) { return connectDraftServer(supportDir, calls); };
    runtime.options.platform = platform;
    runtime.options.mcpSpawner = spawner;
    runtime.options.mcpClock = &clock;
    allowed = QDir(runtime.root()).filePath(u"allowed"_s);
    // The filesystem server gets this folder as its argument, so it has to exist before the server
    // starts.
    QDir().mkpath(allowed);
  }

  // Only stores the list; the tests connect it with the ensureMcpReady() call that follows.
  void configure(const QList<McpServerConfig> &servers) { await(runtime.runtime->settings()->setMcpServers(servers)); }

  McpServerConfig everything() { return server(u"everything"_s, node(), {npmServer(u"server-everything"_s), u"stdio"_s}); }
  McpServerConfig filesystem() { return server(u"文件系统"_s, node(), {npmServer(u"server-filesystem"_s), allowed}); }
  // Stays alive without reading or writing, so its handshake can end only through the time limit
  // or a shutdown.
  McpServerConfig sleeper() { return server(u"哑巴"_s, u"sleep"_s, {u"infinity"_s}); }
  McpServerConfig missing() { return server(u"不存在"_s, u"q7-no-such-server"_s, {}); }
  // Would start whatever "./server.sh" names in the folder Q7 was started from.
  McpServerConfig relative() { return server(u"相对路径"_s, u"./server.sh"_s, {}); }

  // Every process the runtime started has ended.
  bool allGone() const {
    // A process takes a moment to end after it was told to, so the whole list is checked again
    // while the event loop turns. An empty list counts as gone.
    return pumpUntil([this] {
      for (const auto &[name, pid] : spawner->started)
        if (!test::processGone(pid)) return false;
      return true;
    });
  }

  // Declared before the runtime, which holds a plain pointer to it. Members are destroyed in
  // reverse order, so the clock outlives its user; moving it below runtime would break that.
  ManualClock clock;
  std::shared_ptr<RecordingSpawner> spawner = std::make_shared<RecordingSpawner>();
  std::shared_ptr<int> builtinCalls = std::make_shared<int>(0);
  test::TestRuntime runtime;
  QString allowed;
};

TEST_F(RuntimeMcpTest, TheFirstCallConnectsTheBuiltinServerAloneAndASecondCallNothing) {
  std::shared_ptr<Q7Runtime> rt = runtime.boot();
  EXPECT_TRUE(rt->mcpConnections().isEmpty());  // nothing at boot
  EXPECT_EQ(*builtinCalls, 0);

  await(rt->ensureMcpReady());
  const QList<McpServerConnection> connections = rt->mcpConnections();
  ASSERT_EQ(connections.size(), 1);
  EXPECT_EQ(connections.first().config, McpServerConfig::builtinJianying());
  ASSERT_EQ(connections.first().tools.size(), 1);
  EXPECT_EQ(connections.first().tools.first().name, u"draft_ping"_s);
  ASSERT_TRUE(rt->jianyingConnection().has_value());
  // The builtin server is reachable in two ways, and both must lead to the same client rather than
  // to a second connection.
  EXPECT_EQ(rt->jianyingConnection()->client, connections.first().client);
  EXPECT_FALSE(rt->jianyingError().has_value());
  EXPECT_TRUE(QFileInfo(QDir(runtime.supportDir()).filePath(u"jianying/drafts"_s)).isDir());

  // An unchanged counter and the same client pointer together show that the second call kept the
  // connection instead of replacing it.
  await(rt->ensureMcpReady());
  EXPECT_EQ(*builtinCalls, 1);
  EXPECT_EQ(rt->mcpConnections().first().client, connections.first().client);
}

TEST_F(RuntimeMcpTest, ServersConnectInOrderAndEachFailureIsNamedUnderItsServer) {
  ASSERT_TRUE(QFile::exists(npmServer(u"server-filesystem"_s))) << "run scripts/setup";
  std::shared_ptr<Q7Runtime> rt = runtime.boot();
  configure({everything(), filesystem(), missing(), relative(), sleeper()});

  int progress = 0;
  QObject::connect(rt->mcpProgress(), &McpProgress::changed, [&progress] { ++progress; });
  // Held and not awaited: it cannot finish before the clock moves, so awaiting it here would block
  // the test on the sleeping server.
  QCoro::Task<> ready = rt->ensureMcpReady();
  // The servers are tried at once; the sleeping one's handshake waits on
  // the test's clock.
  ASSERT_TRUE(pumpUntil([this] { return spawner->pidOf(u"sleep"_s) > 0; }, 60'000));
  // Kept so that the end of this one process can be checked before the shutdown ends the others.
  const qint64 sleeping = spawner->pidOf(u"sleep"_s);
  // Each attempt ends on its own: the missing command has failed, and said
  // so, while the silent server still waits.
  ASSERT_TRUE(pumpUntil([&] { return rt->mcpErrors().contains(u"不存在"_s) && rt->mcpConnections().size() == 3; },
                        60'000));
  EXPECT_EQ(rt->mcpAttempting(), QSet<QString>{sleeper().id});
  EXPECT_GE(progress, 8) << "a start and an end for each of the four started";
  // Real time passes here while the ManualClock stands still, so the handshake limit is crossed
  // only by the advance below.
  test::pump(200);
  // One millisecond past the limit, so the timeout is due whether the limit itself still counts as
  // in time or not.
  clock.advance(Q7Runtime::kMcpConnectLimitMs + 1);
  await(ready);
  EXPECT_TRUE(rt->mcpAttempting().isEmpty());

  const QList<McpServerConnection> connections = rt->mcpConnections();
  // The builtin server comes first, then the configured ones in the order of the list, whatever
  // order their handshakes ended in.
  EXPECT_EQ(names(connections), (QStringList{u"jianying"_s, u"everything"_s, u"文件系统"_s}));
  for (const McpServerConnection &connection : connections) EXPECT_FALSE(connection.tools.isEmpty());
  // Six servers were tried: three are connected, and the missing, the relative and the silent one
  // each left one error.
  EXPECT_EQ(rt->mcpErrors().size(), 3);
  EXPECT_EQ(rt->mcpErrors().value(u"不存在"_s), u"起不来这个命令：程序或工作目录不存在（No such file or directory）"_s);
  EXPECT_EQ(rt->mcpErrors().value(u"相对路径"_s),
            u"MCP 服务的命令「./server.sh」是相对路径，tolvane 从哪个文件夹启动，它就会指向哪里的程序。"
            u"请填完整路径（以 / 开头），或者只填程序名，让系统在 PATH 里找。"_s);
  EXPECT_EQ(rt->mcpErrors().value(u"哑巴"_s), u"连接超时（20 秒没握手成功）"_s);
  // Nothing was started for the relative command, and every server started
  // ends with the application, even after a kill -9.
  EXPECT_EQ(spawner->pidOf(u"./server.sh"_s), -1);
  EXPECT_EQ(spawner->outlivingUs, QStringList{});
  // Checked before shutDown(), so it is the timeout that ended the process and not the shutdown.
  EXPECT_TRUE(pumpUntil([sleeping] { return test::processGone(sleeping); }));

  runtime.shutDown();
  EXPECT_TRUE(allGone());
}

// A server killed while nothing waits on it leaves the connections at once,
// its reason recorded under its name, and stays away until a forced
// reconnection.
TEST_F(RuntimeMcpTest, AServerThatDiesLeavesTheConnectionsUntilReconnected) {
  ASSERT_TRUE(QFile::exists(npmServer(u"server-filesystem"_s))) << "run scripts/setup";
  std::shared_ptr<Q7Runtime> rt = runtime.boot();
  configure({everything(), filesystem()});
  await(rt->ensureMcpReady());
  ASSERT_EQ(names(rt->mcpConnections()), (QStringList{u"jianying"_s, u"everything"_s, u"文件系统"_s}));
  // Started in the list's order.
  ASSERT_EQ(spawner->started.size(), 2);
  // The position is needed because both servers run node; entry 0 is the everything server, the
  // first in the configured list.
  const qint64 pid = spawner->started[0].second;

  int progress = 0;
  // Connected only after the servers are up, so the counter holds changes caused by the death
  // alone.
  QObject::connect(rt->mcpProgress(), &McpProgress::changed, [&progress] { ++progress; });
  // SIGKILL cannot be caught, so the server gets no chance to close its connection in an orderly
  // way.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // No call into the runtime is made here; turning the event loop must be enough for it to notice
  // the loss.
  ASSERT_TRUE(pumpUntil([&] { return rt->mcpConnections().size() == 2; }));
  EXPECT_EQ(names(rt->mcpConnections()), (QStringList{u"jianying"_s, u"文件系统"_s}));
  EXPECT_TRUE(rt->mcpErrors().value(u"everything"_s).startsWith(u"everything 已经退出了"_s))
      << rt->mcpErrors().value(u"everything"_s).toStdString();
  EXPECT_GE(progress, 1) << "the screens were not told";

  await(rt->ensureMcpReady());
  EXPECT_EQ(rt->mcpConnections().size(), 2) << "the same list is not connected again by itself";
  await(rt->ensureMcpReady(true));
  EXPECT_EQ(names(rt->mcpConnections()), (QStringList{u"jianying"_s, u"everything"_s, u"文件系统"_s}));
  EXPECT_FALSE(rt->mcpErrors().contains(u"everything"_s));
}

TEST_F(RuntimeMcpTest, AChangedListReconnectsEverythingAndAFailedServerWaitsForAForcedReconnect) {
  ASSERT_TRUE(QFile::exists(npmServer(u"server-filesystem"_s))) << "run scripts/setup";
  std::shared_ptr<Q7Runtime> rt = runtime.boot();
  configure({everything(), filesystem(), missing()});

  // A plain call and a forced one at once: one connect-all serves both.
  QCoro::Task<> plain = rt->ensureMcpReady();
  // Made before the first call is awaited, so it meets a connect-all still under way and joins it.
  // A second round would show below as two builtin calls and four started processes.
  QCoro::Task<> forced = rt->ensureMcpReady(true);
  await(plain);
  await(forced);
  EXPECT_EQ(*builtinCalls, 1);
  // Two for three configured servers, because the missing command never became a process.
  EXPECT_EQ(spawner->started.size(), 2);
  EXPECT_EQ(names(rt->mcpConnections()), (QStringList{u"jianying"_s, u"everything"_s, u"文件系统"_s}));
  EXPECT_TRUE(rt->mcpErrors().contains(u"不存在"_s));

  // Same list: the failed server is not tried again.
  await(rt->ensureMcpReady());
  EXPECT_EQ(*builtinCalls, 1);
  EXPECT_EQ(spawner->started.size(), 2);

  // One server switched off: the old processes end, the rest connects anew.
  const QList<std::pair<QString, qint64>> first = spawner->started;
  McpServerConfig off = filesystem();
  off.enabled = false;
  configure({everything(), off, missing()});
  await(rt->ensureMcpReady());
  // The builtin server connects anew along with the configured ones, although only the configured
  // list changed.
  EXPECT_EQ(*builtinCalls, 2);
  for (const auto &[name, pid] : first) EXPECT_TRUE(pumpUntil([pid] { return test::processGone(pid); }));
  // The two of the first round plus the everything server; the one switched off is not started.
  EXPECT_EQ(spawner->started.size(), 3);
  EXPECT_EQ(names(rt->mcpConnections()), (QStringList{u"jianying"_s, u"everything"_s}));
  // A server that is switched off is no failure and leaves no error.
  EXPECT_EQ(rt->mcpErrors().keys(), QStringList{u"不存在"_s});

  // Forced: everything is tried again.
  await(rt->ensureMcpReady(true));
  EXPECT_EQ(*builtinCalls, 3);
  EXPECT_EQ(spawner->started.size(), 4);
  EXPECT_TRUE(rt->mcpErrors().contains(u"不存在"_s));
}

TEST_F(RuntimeMcpTest, ABuiltinServerThatCannotStartLeavesTheConfiguredServersConnected) {
  test::TestRuntime &fixture = runtime;
  QDir().mkpath(fixture.supportDir());
  // A regular file takes the name of the folder the builtin server needs, so its mkpath for
  // jianying/drafts must fail.
  QFile blocker(QDir(fixture.supportDir()).filePath(u"jianying"_s));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  std::shared_ptr<Q7Runtime> rt = fixture.boot();
  configure({everything()});

  test::DebugLines debug;
  await(rt->ensureMcpReady());
  ASSERT_TRUE(rt->jianyingError().has_value());
  EXPECT_TRUE(rt->jianyingError()->startsWith(u"草稿文件夹建不起来："_s)) << rt->jianyingError()->toStdString();
  EXPECT_FALSE(rt->jianyingConnection().has_value());
  EXPECT_EQ(debug.starting(u"[jianying] 内置服务器没起来："_s).size(), 1);
  EXPECT_EQ(names(rt->mcpConnections()), QStringList{u"everything"_s});
  // The builtin server's failure is kept in jianyingError() alone and does not show among the
  // configured servers' errors.
  EXPECT_TRUE(rt->mcpErrors().isEmpty());
}

TEST_F(RuntimeMcpTest, DisposeWhileAHandshakeWaitsEndsEveryServerAtOnce) {
  // This pointer keeps the runtime object alive past shutDown(), so that it can still be asked
  // below.
  std::shared_ptr<Q7Runtime> rt = runtime.boot();
  configure({everything(), sleeper()});

  QCoro::Task<> ready = rt->ensureMcpReady();
  ASSERT_TRUE(pumpUntil([this] { return spawner->pidOf(u"sleep"_s) > 0; }, 60'000));
  // No clock time passes: only the shutdown can end the handshake.
  runtime.shutDown();
  // Must return without an exception although the clock never moved; a handshake that ignored the
  // shutdown would hang here.
  await(ready);
  EXPECT_TRUE(rt->mcpConnections().isEmpty());
  EXPECT_FALSE(rt->jianyingConnection().has_value());
  EXPECT_TRUE(allGone());

  await(rt->ensureMcpReady(true));  // closed for good
  EXPECT_TRUE(rt->mcpConnections().isEmpty());
}

}  // namespace
}  // namespace q7
