/*
 * Checks AppState over a runtime booted by the fixture: first that QML singletons resolve to the
 * very objects the state hands out in C++ and outlive the engine, then that a shutdown in the
 * middle of an answer stores the exchange and ends the MCP server process. Each test boots the
 * runtime, builds an AppState on it and lets that state go before TearDown shuts the fixture down.
 * The second test finds its servers by walking /proc for child processes.
 */
#include "providers/app_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "providers/chat_provider.h"
#include "providers/memory_provider.h"
#include "providers/qml_registration.h"
#include "providers/runtime_state.h"
#include "providers/settings_provider.h"
#include "providers/skills_provider.h"
#include "services/app/app_exit.h"
#include "services/runtime/q7_runtime.h"
#include "support/outside_programs.h"
#include "support/processes.h"
#include "support/runtime_fixture.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

QString node() { return test::outsideProgram(u"node"_s); }
// Serves both as node's argument and as the text ourServers() looks for, so the launched command
// line and the search can't drift apart.
QString everythingServer() {
  return test::fixturePath(u"npm/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js"_s);
}

// The "everything" servers this process started that still run.
QList<qint64> ourServers() {
  QList<qint64> found;
  for (const QString &name : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    // Entries such as "self" fail the conversion and are skipped.
    bool numeric = false;
    const qint64 pid = name.toLongLong(&numeric);
    // Only direct children of this process count, so a server started by another test program on
    // the same machine is passed over.
    if (!numeric || test::processGone(pid) || test::parentOf(pid) != QCoreApplication::applicationPid()) continue;
    QFile cmdline(u"/proc/"_s + name + u"/cmdline"_s);
    // The arguments in cmdline are separated by NUL bytes, which the converted string keeps, so
    // the search reaches past node's own path. A process that ended since the listing fails to
    // open and is left out.
    if (cmdline.open(QIODevice::ReadOnly) && QString::fromUtf8(cmdline.readAll()).contains(everythingServer()))
      found << pid;
  }
  return found;
}

class AppStateTest : public ::testing::Test {
 protected:
  void SetUp() override { registerStateQmlTypes(); }
  void TearDown() override {
    // An installed AppState was a local of the test body and is already destroyed here, so the
    // pointer to it is cleared before anything else runs.
    AppState::install(nullptr);
    fixture.shutDown();
  }

  test::TestRuntime fixture;
};

// Pages reach the state objects as QML singletons; each is made once, on
// first use, and outlives the engine that asked for it.
TEST_F(AppStateTest, TheSingletonsAreTheWindowsStateObjects) {
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  auto state = std::make_unique<AppState>(runtime);
  // Has to come before the first chat() call, which would make the provider and leave nothing to
  // check.
  await(state->shutdownChat());
  EXPECT_FALSE(state->madeChat()) << "a shutdown with no chat makes none";
  // The QML singletons are taken from the installed state, so this precedes the component's
  // creation.
  AppState::install(state.get());

  auto engine = std::make_unique<QQmlEngine>();
  QQmlComponent component(engine.get());
  component.setData(R"(
    import Q7.State
    QtObject {
      property QtObject runtime: Q7Runtime
      property QtObject settings: SettingsProvider
      property QtObject chat: ChatProvider
      property QtObject memory: MemoryProvider
      property QtObject skills: SkillsProvider
      property QtObject chatAgain: ChatProvider
      property string folder: Q7Runtime.supportDir
      property int theme: SettingsProvider.themeMode
    })",
                    QUrl(u"file:///singletons.qml"_s));
  std::unique_ptr<QObject> page(component.create());
  ASSERT_TRUE(page) << component.errorString().toStdString();
  EXPECT_EQ(page->property("runtime").value<QObject *>(), state->runtimeState());
  EXPECT_EQ(page->property("settings").value<QObject *>(), state->settings());
  EXPECT_EQ(page->property("chat").value<QObject *>(), state->chat());
  EXPECT_EQ(page->property("chatAgain").value<QObject *>(), state->chat());
  EXPECT_EQ(page->property("memory").value<QObject *>(), state->memory());
  EXPECT_EQ(page->property("skills").value<QObject *>(), state->skills());
  EXPECT_EQ(page->property("folder").toString(), fixture.supportDir());
  EXPECT_EQ(page->property("theme").toInt(), int(ThemeMode::System));

  // A QPointer turns null when its object is destroyed, so it can show both that the chat survives
  // the engine and that it goes with the state.
  QPointer<ChatProvider> chat = state->chat();
  page.reset();
  engine.reset();
  ASSERT_TRUE(chat) << "the engine must not collect the state objects";
  EXPECT_FALSE(chat->busy());
  // Lets running loads finish before the state that owns these providers is destroyed.
  EXPECT_TRUE(pumpUntil([&] { return !state->memory()->loading() && !chat->loading(); }));
  state.reset();
  EXPECT_FALSE(chat);
}

// Closing the window mid-answer: the chat's run ends and is stored while the
// database is open, then the runtime closes its MCP servers.
TEST_F(AppStateTest, AShutdownMidAnswerStoresTheExchangeAndStopsTheServers) {
  ASSERT_FALSE(node().isEmpty()) << "node is not installed";
  ASSERT_TRUE(QFile::exists(everythingServer())) << "run scripts/setup";
  ManualClock mcpClock;  // node may start slowly on a loaded machine
  fixture.options.mcpClock = &mcpClock;
  test::ScriptedHttpServer server;
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  fixture.useModelAt(server.url(u"/v1"_s));
  await(runtime->settings()->setMcpServers(
      {McpServerConfig{u"mcp-e"_s, u"everything"_s, node(), {everythingServer(), u"stdio"_s}, true}}));
  await(runtime->ensureMcpReady());
  // Proves the search finds the server while it runs; without this, the empty list after the
  // shutdown would prove nothing.
  ASSERT_EQ(ourServers().size(), 1);
  server.enqueue(test::heldAnswer(u"答到一半"_s));

  auto state = std::make_unique<AppState>(runtime);
  AppState *raw = state.get();
  ChatProvider *chat = state->chat();
  ASSERT_TRUE(pumpUntil([&] { return !chat->loading(); })) << "the chat loads as it is made";
  // The coroutine starts at once and its task is kept, not awaited: the answer is held open, so
  // waiting here would not end.
  QCoro::Task<> sending = chat->sendAsync(u"关窗之前问一句"_s);
  ASSERT_TRUE(pumpUntil([&] {
    const QList<ChatItem> items = chat->itemList();
    // The size is checked first, so items[1] exists. Text in the assistant's item means the first
    // part of the answer has arrived and the shutdown really falls mid-answer.
    return items.size() == 2 && !std::get<std::shared_ptr<AssistantItem>>(items[1])->text.isEmpty();
  }));

  // The callback holds a bare pointer, so the state must live until the sequence has run.
  ShutdownSequence sequence(runtime, [raw] { return raw->shutdownChat(); });
  await(sequence.run());
  // The interrupted send must finish too before its provider is destroyed.
  await(std::move(sending));
  EXPECT_TRUE(runtime->disposed());
  EXPECT_TRUE(pumpUntil([] { return ourServers().isEmpty(); }));
  const QList<Json> rows =
      test::sqliteRows(fixture.databasePath(), u"SELECT role, content FROM messages ORDER BY seq;"_s);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]["content"], "关窗之前问一句");
  EXPECT_EQ(rows[1]["content"], "答到一半");
  EXPECT_EQ(test::sqliteValue(fixture.databasePath(), u"PRAGMA integrity_check;"_s), u"ok"_s);
  state.reset();
}

}  // namespace
}  // namespace q7
