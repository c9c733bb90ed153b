// The connectors page's state over a booted runtime and the real npm MCP
// servers of the fixtures. Templates start "npx"; a stand-in on PATH runs
// the package from the fixtures instead of the network.

#include "providers/connectors_page_state.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/mcp/mcp_exception.h"
#include "core/util/detached.h"
#include "services/runtime/q7_runtime.h"
#include "support/outside_programs.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"
#include "support/paths.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

QString fixture(const QString &relative) { return test::fixturePath(relative); }
QString node() { return test::outsideProgram(u"node"_s); }
// The package's built entry script, which node runs directly, so servers configured this way need
// neither npx nor the network.
QString npmServer(const QString &package) {
  return fixture(u"npm/mcp/node_modules/@modelcontextprotocol/"_s + package + u"/dist/index.js"_s);
}

// Boots one runtime per test and puts the providers on top of it: the page stores its changes
// through the settings, and the settings reach the running session through the chat, which they
// hold as their session control. Tests act on the page, wait with settled(), then compare the
// stored list with the rows the page shows.
class ConnectorsPageStateTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns at once and gtest skips the test body, but TearDown still runs,
  // so the later members may still be null there.
  void SetUp() override {
    ASSERT_FALSE(node().isEmpty()) << "node is not installed";
    ASSERT_TRUE(QFile::exists(npmServer(u"server-everything"_s))) << "run scripts/setup";
    ASSERT_TRUE(QFile::exists(npmServer(u"server-filesystem"_s))) << "run scripts/setup";
    // The video-draft server is not what this page lists.
    PlatformFactories platform = PlatformFactories::real();
    // The co_return after the throw is what makes this lambda a coroutine. The exception is
    // therefore kept in the task and surfaces when it is awaited, not at the call of the factory.
    platform.jianying = [](QString) -> QCoro::Task<McpServerConnection> {
      throw McpException(u"这里不用"_s);
      co_return McpServerConnection{};
    };
    // Must come before boot(), so that the runtime starts with the replaced factory.
    runtime.options.platform = platform;
    std::shared_ptr<Q7Runtime> rt = runtime.boot();
    chat = std::make_unique<ChatProvider>(rt, std::make_shared<RuntimeChatHost>(rt),
                                          rt->messageStore(), rt->conversationStore());
    settings = std::make_unique<SettingsProvider>(rt->secureStore(), rt->settings());
    // The links made from here on are raw pointers into members of the fixture, which is why
    // TearDown takes the objects down in a set order.
    settings->setSessionControl(chat.get());
    page = std::make_unique<ConnectorsPageState>();
    page->setSettings(settings.get());
    page->setChat(chat.get());
    allowed = QDir(runtime.root()).filePath(u"allowed"_s);
    QDir().mkpath(allowed);
  }

  // Goes from user to used: the page first, then the settings, then the chat, which must be
  // disposed before it is destroyed. The null check covers a SetUp that stopped early, and
  // resetting a page that a test has already dropped does nothing.
  void TearDown() override {
    page.reset();
    settings.reset();
    if (chat) chat->dispose();
    chat.reset();
  }

  // Writes the JSON a user would paste. The number 7 among the arguments and the env object are
  // there on purpose, to show what the import leaves out. The values go in without JSON escaping,
  // so names and paths must hold no quotes or backslashes.
  QString pasteOf(const QString &name, const QString &script, const QString &extraArg) const {
    return uR"({"mcpServers":{"%1":{"command":"%2","args":["%3",7,"%4"],"env":{"TOKEN":"x"}}}})"_s.arg(
        name, node(), script, extraArg);
  }

  // Waits for the save under way to end.
  bool settled() const { return pumpUntil([this] { return !page->busy(); }, 90'000); }

  // An index past the end gives an empty map, so a missing row fails the comparison instead of
  // crashing the test.
  QVariantMap row(int i) const { return page->rowValues().value(i).toMap(); }

  // Declared first and so destroyed last, after the providers built on it.
  test::TestRuntime runtime;
  std::unique_ptr<ChatProvider> chat;
  std::unique_ptr<SettingsProvider> settings;
  std::unique_ptr<ConnectorsPageState> page;
  QString allowed;
};

TEST_F(ConnectorsPageStateTest, PastedAndTemplateServersConnectAndShowTheirTools) {
  EXPECT_TRUE(page->summary().startsWith(u"还没有连接器。"_s));
  const QString paste = pasteOf(u"everything"_s, npmServer(u"server-everything"_s), u"stdio"_s);
  EXPECT_TRUE(page->readPaste(paste).value(u"canAdd"_s).toBool());
  page->addFromPaste(paste);
  // The page is busy as soon as the call returns. Without that, settled() could succeed before the
  // save had even begun.
  EXPECT_TRUE(page->busy());
  ASSERT_TRUE(settled());
  // value(0) yields a default config when nothing was stored, which the next line reports as a
  // mismatch.
  const McpServerConfig stored = settings->mcpServers().value(0);
  EXPECT_EQ(stored.args, (QStringList{npmServer(u"server-everything"_s), u"stdio"_s}));  // 7 and env dropped
  EXPECT_EQ(row(0).value(u"status"_s).toString(), u"connected"_s);
  EXPECT_GT(row(0).value(u"toolCount"_s).toInt(), 0);
  // The paste carries no id, so the one given on adding is read back from the stored config.
  const QVariantMap detail = page->detail(stored.id);
  EXPECT_FALSE(detail.value(u"tools"_s).toList().isEmpty());

  // The filesystem template, through an "npx" that runs the fixture.
  QTemporaryDir bin;
  const QString npx = QDir(bin.path()).filePath(u"npx"_s);
  QFile shim(npx);
  ASSERT_TRUE(shim.open(QIODevice::WriteOnly));
  // Drops the -y, takes the next argument as the package and hands the rest on. For example "npx
  // -y @modelcontextprotocol/server-filesystem /allowed" becomes node with that package's
  // dist/index.js and "/allowed". The exec puts node in the shell's place, so the process that was
  // started is the server itself, on the same stdin and stdout.
  shim.write(QStringLiteral("#!/bin/sh\n[ \"$1\" = -y ] && shift\npkg=\"$1\"; shift\nexec \"%1\" \"%2/npm/mcp/node_modules/$pkg/dist/index.js\" \"$@\"\n")
                 .arg(node(), test::fixturePath())
                 .toUtf8());
  // Closing flushes the script to disk before anything tries to run it. Without the owner's
  // execute bit set next, a PATH lookup would not take it as a program.
  shim.close();
  shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray oldPath = qgetenv("PATH");
  // The folder goes in front, so this npx is found before an installed one, while the rest of PATH
  // stays usable. The change holds for the whole process and is undone only after settled(),
  // because the server is started during the save.
  qputenv("PATH", bin.path().toUtf8() + ':' + oldPath);

  const QVariantList templates = page->templateValues();
  // The field's key is taken from the template itself, so the test doesn't depend on how it is
  // spelled.
  const QString key = templates[0].toMap().value(u"fields"_s).toList()[0].toMap().value(u"key"_s).toString();
  EXPECT_FALSE(page->templateReady(0, {{key, u"   "_s}}));
  // The second template is ready with no values at all, whereas the first stays unready while its
  // field holds only spaces.
  EXPECT_TRUE(page->templateReady(1, {}));
  EXPECT_EQ(page->templatePreview(0, {{key, allowed}}), u"npx -y @modelcontextprotocol/server-filesystem "_s + allowed);
  page->addFromTemplate(0, {{key, u"   "_s}});  // refused while a field is blank
  EXPECT_FALSE(page->busy());
  page->addFromTemplate(0, {{key, allowed}});
  ASSERT_TRUE(settled());
  qputenv("PATH", oldPath);
  ASSERT_EQ(page->rowValues().size(), 2);
  // The template's server comes after the pasted one. Its error text is printed on failure, since
  // the status alone wouldn't say why it didn't start.
  EXPECT_EQ(row(1).value(u"status"_s).toString(), u"connected"_s) << row(1).value(u"error"_s).toString().toStdString();
  EXPECT_EQ(page->summary(), u"已连上 2 / 2 台"_s);
}

// Four servers share one name, so only their ids tell them apart: "a" can run, "b" and "c" name
// commands that don't exist, and "d" is switched off and must read as off, not as failed.
TEST_F(ConnectorsPageStateTest, OneNameSharesOneErrorAndEditsAndDeletesSave) {
  await(settings->setMcpServersAsync({
      McpServerConfig{u"a"_s, u"同名"_s, node(), {npmServer(u"server-everything"_s), u"stdio"_s}, true},
      McpServerConfig{u"b"_s, u"同名"_s, u"q7-no-such-server"_s, {}, true},
      McpServerConfig{u"c"_s, u"同名"_s, u"q7-no-such-server-2"_s, {}, true},
      McpServerConfig{u"d"_s, u"同名"_s, u"q7-no-such-server-3"_s, {}, false},
  }));
  // Only the first three characters are compared; whatever follows them in the text is left open.
  EXPECT_EQ(row(0).value(u"statusText"_s).toString().left(3), u"已连上"_s);
  EXPECT_EQ(row(1).value(u"statusText"_s).toString(), u"没连上"_s);
  EXPECT_EQ(row(2).value(u"statusText"_s).toString(), u"没连上"_s);
  EXPECT_EQ(row(3).value(u"statusText"_s).toString(), u"已关掉"_s);
  EXPECT_FALSE(page->detail(u"b"_s).value(u"error"_s).toString().isEmpty());

  // The dialog stays open and says why.
  EXPECT_EQ(page->saveEdit(u"b"_s, u"新名"_s, u"  "_s, u""_s), QString::fromUtf16(ConnectorsPageState::kCommandMissing));
  EXPECT_FALSE(page->busy());
  // An empty answer means the edit was taken. The blank name keeps the old one, and the arguments
  // are read one per line with empty lines dropped: script, blank, folder, trailing newline gives
  // two arguments.
  EXPECT_EQ(page->saveEdit(u"b"_s, u"  "_s, node(), npmServer(u"server-filesystem"_s) + u"\n\n"_s + allowed + u"\n"_s),
            QString());
  ASSERT_TRUE(settled());
  // Still at index 1: an edit replaces the config in its place. The name also shows that the
  // refused edit above left nothing behind.
  const McpServerConfig edited = settings->mcpServers()[1];
  EXPECT_EQ(edited.name, u"同名"_s);
  EXPECT_EQ(edited.args, (QStringList{npmServer(u"server-filesystem"_s), allowed}));
  EXPECT_EQ(row(1).value(u"status"_s).toString(), u"connected"_s);

  page->remove(u"c"_s);
  ASSERT_TRUE(settled());
  QStringList ids;
  for (const McpServerConfig &config : settings->mcpServers()) ids << config.id;
  // Only "c" is gone. The others keep their order, including the switched-off "d".
  EXPECT_EQ(ids, (QStringList{u"a"_s, u"b"_s, u"d"_s}));
}

// An edit saved while a job runs (a save of this page, or a reconnection
// the settings card asked for) is taken, and applied once that job is over:
// stored, and the server connected as edited.
TEST_F(ConnectorsPageStateTest, AnEditSavedWhileAJobRunsIsAppliedAfterIt) {
  await(settings->setMcpServersAsync({McpServerConfig{u"b"_s, u"坏的"_s, u"q7-no-such-server"_s, {}, true}}));
  ASSERT_EQ(row(0).value(u"status"_s).toString(), u"failed"_s);

  // While this page saves: a server pasted in, then the broken one edited.
  page->addFromPaste(pasteOf(u"everything"_s, npmServer(u"server-everything"_s), u"stdio"_s));
  // Makes sure the edit below really arrives during a save; otherwise the test would pass without
  // trying the case it is about.
  ASSERT_TRUE(page->busy());
  EXPECT_EQ(page->saveEdit(u"b"_s, u"文件"_s, node(), npmServer(u"server-filesystem"_s) + u"\n"_s + allowed), QString());
  // busy() has to cover both the running save and the edit waiting behind it, or the checks below
  // would read the state between the two.
  ASSERT_TRUE(settled());
  QStringList names;
  for (const McpServerConfig &config : settings->mcpServers()) names << config.name;
  // Both changes survive: the waiting edit is applied to the list that already holds the pasted
  // server, and keeps its own place at the front.
  EXPECT_EQ(names, (QStringList{u"文件"_s, u"everything"_s}));
  EXPECT_EQ(settings->mcpServers()[0].command, node());
  EXPECT_EQ(row(0).value(u"status"_s).toString(), u"connected"_s) << row(0).value(u"error"_s).toString().toStdString();
  EXPECT_EQ(row(1).value(u"status"_s).toString(), u"connected"_s);

  // While the runtime reconnects every server for the list before the edit.
  const std::shared_ptr<Q7Runtime> &rt = runtime.runtime;
  // A QCoro task starts running when called, so the reconnection is already under way here with
  // the list in which "b" still works. The task is kept to be awaited later.
  QCoro::Task<> reconnecting = chat->reloadMcp();
  ASSERT_TRUE(rt->mcpConnecting());
  EXPECT_EQ(page->saveEdit(u"b"_s, u"坏的"_s, u"q7-no-such-server"_s, u""_s), QString());
  ASSERT_TRUE(settled());
  // Waits for the older reconnection too, so that results it might bring in late are part of what
  // is checked. If they won, the row would read connected for a command that doesn't exist.
  await(std::move(reconnecting));
  EXPECT_EQ(settings->mcpServers()[0].command, u"q7-no-such-server"_s);
  EXPECT_EQ(row(0).value(u"status"_s).toString(), u"failed"_s) << "the connections are of the list before the edit";
  EXPECT_EQ(page->summary(), u"已连上 1 / 2 台"_s);
}

TEST_F(ConnectorsPageStateTest, LeavingRightAfterSwitchingOffStillDropsTheServer) {
  await(settings->setMcpServersAsync(
      {McpServerConfig{u"a"_s, u"everything"_s, node(), {npmServer(u"server-everything"_s), u"stdio"_s}, true}}));
  // Shows that there is a connection to lose; without it the wait below would succeed at once.
  ASSERT_EQ(runtime.runtime->mcpConnections().size(), 1);

  page->setEnabled(u"a"_s, false);
  page.reset();  // the page is gone before the write lands
  // Asks the runtime, as there is no page left to report busy. The settings and the chat outlive
  // the page and carry the change through.
  ASSERT_TRUE(pumpUntil([&] { return runtime.runtime->mcpConnections().isEmpty(); }, 60'000));
  EXPECT_FALSE(settings->mcpServers()[0].enabled);
}

TEST_F(ConnectorsPageStateTest, AFailedWriteClearsBusyAndReachesTheUncaughtErrors) {
  QStringList uncaught;
  // The sink holds a reference to the local list, so it is taken out again before the test ends.
  setUncaughtErrorSink([&](const QString &error, const QString &) { uncaught << error; });
  const QString file = QDir(runtime.root()).filePath(u"config/preferences.json"_s);
  QFile::remove(file);
  // A folder now stands where the preferences file belongs, so writing the file fails whatever
  // rights the user running the test has.
  ASSERT_TRUE(QDir().mkpath(file));

  page->addFromPaste(pasteOf(u"everything"_s, npmServer(u"server-everything"_s), u"stdio"_s));
  ASSERT_TRUE(settled());
  setUncaughtErrorSink({});
  ASSERT_EQ(uncaught.size(), 1);
  // Only the beginning is fixed; the text after it may vary with the cause.
  EXPECT_TRUE(uncaught[0].startsWith(QString::fromUtf16(ConnectorsPageState::kSaveFailed))) << uncaught[0].toStdString();
  EXPECT_FALSE(page->busy());
  ASSERT_TRUE(QDir(file).removeRecursively());
}

}  // namespace
}  // namespace q7
