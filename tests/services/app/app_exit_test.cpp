#include "services/app/app_exit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

#include <csignal>

#include "core/browser/browser_driver.h"
#include "core/browser/browser_exception.h"
#include "core/mcp/mcp_exception.h"
#include "core/models/chat_message.h"
#include "core/util/clock.h"
#include "core/util/detached.h"
#include "services/runtime/q7_runtime.h"
#include "services/storage/storage_test_support.h"
#include "support/outside_programs.h"
#include "support/process_limit.h"
#include "support/processes.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::DebugLines;
using test::pumpUntil;
using test::TestRuntime;

QString node() { return test::outsideProgram(u"node"_s); }
QString everythingServer() {
  return test::fixturePath(u"npm/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js"_s);
}

// Every live child of parent whose command line mentions text.
QList<qint64> childrenRunning(qint64 parent, const QString &text) {
  QList<qint64> found;
  for (const QString &name : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 pid = name.toLongLong(&numeric);
    if (!numeric || test::processGone(pid) || test::parentOf(pid) != parent) continue;
    QFile cmdline(u"/proc/"_s + name + u"/cmdline"_s);
    if (cmdline.open(QIODevice::ReadOnly) && QString::fromUtf8(cmdline.readAll()).contains(text)) found << pid;
  }
  return found;
}

QList<qint64> ourServers() { return childrenRunning(QCoreApplication::applicationPid(), everythingServer()); }

// A browser that never starts and fails to shut down.
class StubbornBrowser : public BrowserDriver {
 public:
  bool available() const override { return true; }
  std::optional<QString> unavailableReason() const override { return std::nullopt; }
  QCoro::Task<> warmUp() override { co_return; }
  QCoro::Task<> open(QString) override { co_return; }
  QCoro::Task<BrowserSnapshot> snapshot() override { co_return BrowserSnapshot{}; }
  QCoro::Task<> click(QString) override { co_return; }
  QCoro::Task<> type(QString, QString) override { co_return; }
  QCoro::Task<> scroll(ScrollDirection) override { co_return; }
  QCoro::Task<QByteArray> screenshot() override { co_return QByteArray(); }
  QCoro::Task<> back() override { co_return; }
  QCoro::Task<> reload() override { co_return; }
  QCoro::Task<> dispose() override {
    throw BrowserException(u"浏览器关不掉"_s);
    co_return;
  }
};

// The chat's part of the shutdown, as the chat state would do it: the
// message of the run it ends goes into the store.
QCoro::Task<> storeLastWords(std::shared_ptr<Q7Runtime> runtime, std::shared_ptr<QStringList> trace, bool fail) {
  trace->append(u"chat"_s);
  auto storing = runtime->messageStore()->append({ChatMessage::user(u"关窗前的最后一句"_s)}, u"conv_exit"_s);
  co_await storing;
  if (fail) throw McpException(u"聊天收尾出错"_s);
}

class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(node().isEmpty()) << "node is not installed";
    ASSERT_TRUE(QFile::exists(everythingServer())) << "run scripts/setup";
    fixture.options.mcpClock = &mcpClock;  // node may start slowly on a loaded machine
  }

  // A booted runtime with the "everything" server connected.
  std::shared_ptr<Q7Runtime> bootWithServer() {
    std::shared_ptr<Q7Runtime> runtime = fixture.boot();
    await(runtime->settings()->setMcpServers(
        {McpServerConfig{u"mcp-e"_s, u"everything"_s, node(), {everythingServer(), u"stdio"_s}, true}}));
    await(runtime->ensureMcpReady());
    return runtime;
  }

  ManualClock mcpClock;
  TestRuntime fixture;
};

TEST_F(ShutdownTest, TheChatEndsFirstThenTheRuntimeAndEverythingRunsOnce) {
  std::shared_ptr<Q7Runtime> runtime = bootWithServer();
  ASSERT_EQ(ourServers().size(), 1);
  auto trace = std::make_shared<QStringList>();
  ShutdownSequence sequence(runtime, [runtime, trace] { return storeLastWords(runtime, trace, false); });

  QCoro::Task<> first = sequence.run();
  QCoro::Task<> second = sequence.run();
  await(first);
  await(second);
  await(sequence.run());
  EXPECT_EQ(*trace, QStringList{u"chat"_s});
  EXPECT_TRUE(runtime->disposed());
  EXPECT_TRUE(pumpUntil([] { return ourServers().isEmpty(); }));
  EXPECT_EQ(test::sqliteValue(fixture.databasePath(), u"SELECT content FROM messages WHERE conversation_id = 'conv_exit';"_s),
            u"关窗前的最后一句"_s);
  EXPECT_EQ(test::sqliteValue(fixture.databasePath(), u"PRAGMA integrity_check;"_s), u"ok"_s);
}

TEST_F(ShutdownTest, FailuresAreLoggedAndTheSequenceStillEnds) {
  PlatformFactories platform = PlatformFactories::real();
  platform.browserDriver = [](BrowserSettingsAccess) { return std::make_shared<StubbornBrowser>(); };
  fixture.options.platform = platform;
  std::shared_ptr<Q7Runtime> runtime = bootWithServer();
  auto trace = std::make_shared<QStringList>();
  ShutdownSequence sequence(runtime, [runtime, trace] { return storeLastWords(runtime, trace, true); });

  DebugLines debug;
  await(sequence.run());
  const QStringList failures = debug.starting(u"退出前收尾失败（照样退）："_s);
  ASSERT_EQ(failures.size(), 2);
  EXPECT_TRUE(failures[0].contains(u"聊天收尾出错"_s));
  EXPECT_TRUE(failures[1].contains(u"浏览器关不掉"_s));
  EXPECT_TRUE(runtime->disposed());
  EXPECT_TRUE(pumpUntil([] { return ourServers().isEmpty(); }));
}

TEST_F(ShutdownTest, AShutdownThatHangsIsGivenUpAtItsLimit) {
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  // The chat's part waits for something that does not come (a run, a
  // command, a service that never answers).
  OneShot<bool> never;
  ManualClock clock;
  ShutdownSequence sequence(runtime, [never]() -> QCoro::Task<> { co_await never.wait(); }, &clock);
  DebugLines debug;
  QCoro::Task<> running = sequence.run();
  bool ended = false;
  runDetached([](QCoro::Task<> task, bool &flag) -> QCoro::Task<> {
    co_await task;
    flag = true;
  }(std::move(running), ended));
  test::pump(50);
  clock.advance(ShutdownSequence::kLimitMs - 1);
  test::pump(50);
  EXPECT_FALSE(ended) << "given up before its time";
  clock.advance(1);
  EXPECT_TRUE(pumpUntil([&ended] { return ended; }));
  const QStringList given = debug.starting(u"退出前收尾失败（照样退）："_s);
  ASSERT_EQ(given.size(), 1);
  // The line says where it hung.
  EXPECT_TRUE(given[0].endsWith(u"（停在对话收尾）"_s)) << given[0].toStdString();
  EXPECT_FALSE(runtime->disposed());
  // What hung may still end; the rest of the shutdown then runs.
  never.set(true);
  EXPECT_TRUE(pumpUntil([&runtime] { return runtime->disposed(); }));
}

TEST_F(ShutdownTest, TheGuardRefusesTheCloseAndRunsTheShutdownOnceForEveryRequest) {
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  auto sequence = std::make_shared<ShutdownSequence>(runtime);
  ExitGuard guard(sequence);
  QObject window;
  guard.guardWindow(&window);
  int shutDowns = 0;
  QObject::connect(&guard, &ExitGuard::shutDown, [&shutDowns] { ++shutDowns; });

  QCloseEvent close;
  QCoreApplication::sendEvent(&window, &close);
  EXPECT_FALSE(close.isAccepted());
  EXPECT_TRUE(guard.exiting());
  guard.requestExit();  // a second request while it runs
  QCloseEvent again;
  QCoreApplication::sendEvent(&window, &again);
  EXPECT_FALSE(again.isAccepted());

  EXPECT_TRUE(pumpUntil([&shutDowns] { return shutDowns > 0; }));
  test::pump(100);
  EXPECT_EQ(shutDowns, 1);
  EXPECT_TRUE(runtime->disposed());
}

TEST_F(ShutdownTest, SigtermEndsTheProgramWithCodeZeroAfterTheShutdown) {
  QTemporaryDir folder;
  QProcess host;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The host does not wait for what its last run left behind at exit; leaks
  // stay covered by the tests in this process.
  environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"_s);
  host.setProcessEnvironment(environment);
  host.start(test::helperProgram(u"exit_guard_host"_s), {folder.path(), node(), everythingServer()});
  ASSERT_TRUE(host.waitForStarted(10'000));
  ASSERT_TRUE(pumpUntil([&host] { return host.readAllStandardOutput().contains("ready"); }, 120'000))
      << host.readAllStandardError().toStdString();
  const QList<qint64> servers = childrenRunning(host.processId(), everythingServer());
  ASSERT_EQ(servers.size(), 1);

  ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
  ASSERT_TRUE(host.waitForFinished(60'000));
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
  EXPECT_TRUE(pumpUntil([&servers] { return test::processGone(servers.first()); }));
  const QString database = QDir(folder.path()).filePath(u"support/q7.db"_s);
  EXPECT_EQ(test::sqliteValue(database, u"SELECT content FROM messages WHERE conversation_id = 'conv_exit';"_s),
            u"退出前这句要留下"_s);
  EXPECT_EQ(test::sqliteValue(database, u"PRAGMA integrity_check;"_s), u"ok"_s);
}

// At the user's process limit (no process or thread can be made any
// more), a SIGTERM still ends the program with code 0, after a shutdown
// that stored what was written, gave up nothing and ended its server: the
// way out uses only threads made at the start.
TEST_F(ShutdownTest, SigtermAtTheProcessLimitEndsTheProgramWithEverythingStored) {
  QTemporaryDir stranger(u"/tmp/q7-stranger-XXXXXX"_s);
  ASSERT_TRUE(stranger.isValid());
  const QString folder = QDir(stranger.path()).filePath(u"data"_s);
  QDir().mkpath(folder);
  QProcess host;
  host.setProcessEnvironment(test::strangerEnvironment(stranger.path()));
  test::giveToStranger(stranger.path());
  const QStringList command = test::asStranger(test::outsideProgram(u"setpriv"_s), test::helperProgram(u"exit_guard_host"_s),
                                               {folder, node(), everythingServer(), u"at-limit"_s});
  host.start(command.first(), command.mid(1));
  ASSERT_TRUE(host.waitForStarted(10'000));
  ASSERT_TRUE(pumpUntil([&host] { return host.canReadLine() || host.state() == QProcess::NotRunning; }, 120'000))
      << host.readAllStandardError().toStdString();
  ASSERT_EQ(host.readLine().trimmed(), "ready") << host.readAllStandardError().toStdString();
  // The stranger starts the server only where every folder above the tree
  // lets other users through; the exit is checked either way.
  const QList<qint64> servers = childrenRunning(host.processId(), everythingServer());
  if (servers.isEmpty()) std::cerr << "the stranger could not start the MCP server from this tree\n";

  ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
  ASSERT_TRUE(host.waitForFinished(kExitDeadlineMs + 60'000));
  const QByteArray errors = host.readAllStandardError();
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 0) << errors.toStdString();
  EXPECT_FALSE(errors.contains("退出前收尾失败")) << errors.toStdString();
  if (!servers.isEmpty()) EXPECT_TRUE(pumpUntil([&servers] { return test::processGone(servers.first()); }));
  const QString database = QDir(folder).filePath(u"support/q7.db"_s);
  EXPECT_EQ(test::sqliteValue(database, u"SELECT group_concat(content, '|') FROM "
                                        u"(SELECT content FROM messages WHERE conversation_id = 'conv_exit' ORDER BY rowid);"_s),
            u"退出前这句要留下|在上限时写下的回答"_s);
  EXPECT_EQ(test::sqliteValue(database, u"PRAGMA integrity_check;"_s), u"ok"_s);
}

// Whatever holds the process, it ends on its own with code 0 once the exit
// deadline has passed: a main thread that never comes back from its
// teardown, or one caught in work that never reads the signal's byte (the
// signal's own handler armed the deadline).
TEST_F(ShutdownTest, AProcessHeldAfterASigtermStillEnds) {
  const struct {
    QString mode;
    const char *said;
  } cases[] = {
      {u"hang"_s, "退出前收尾失败（照样退）"},
      {u"busy"_s, "过了时限还没结束，直接退出"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode.toStdString());
    QTemporaryDir folder;
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"_s);
    host.setProcessEnvironment(environment);
    host.start(test::helperProgram(u"exit_guard_host"_s), {folder.path(), node(), everythingServer(), c.mode});
    ASSERT_TRUE(host.waitForStarted(10'000));
    ASSERT_TRUE(pumpUntil([&host] { return host.readAllStandardOutput().contains("ready"); }, 120'000))
        << host.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
    // Without the deadline it would never end.
    ASSERT_TRUE(host.waitForFinished(kExitDeadlineMs + 60'000)) << "still running";
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_TRUE(host.readAllStandardError().contains(c.said));
  }
}

}  // namespace
}  // namespace q7
