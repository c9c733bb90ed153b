// The ability page's cards: the MCP card over a real runtime with its
// built-in video-draft server and the npm "everything" server, and the
// skill card over a skills state whose reload can fail.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>

#include "providers/chat_provider.h"
#include "providers/settings/ability_card_state.h"
#include "core/view/connectors_view.h"
#include "providers/settings/settings_summaries.h"
#include "settings_fixture.h"
#include "support/outside_programs.h"
#include "support/runtime_fixture.h"
#include "support/paths.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

QString npmEverything() {
  return test::fixturePath(u"npm/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js"_s);
}

class McpCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const test::OutsideProgram node = test::findOutsideProgram(u"node"_s);
    ASSERT_TRUE(node.problem.isEmpty()) << node.problem.toStdString();
    ASSERT_TRUE(QFile::exists(npmEverything())) << "run scripts/setup";
  }
  void boot() {
    runtime = fixture.boot();
    chat = std::make_unique<ChatProvider>(runtime, std::make_shared<RuntimeChatHost>(runtime),
                                          runtime->messageStore(), runtime->conversationStore());
    settings = std::make_unique<SettingsProvider>(runtime->secureStore(), runtime->settings());
    settings->setSessionControl(chat.get());
    card = std::make_unique<McpCardState>();
    card->setSettings(settings.get());
    card->setChat(chat.get());
  }
  void TearDown() override {
    card.reset();
    settings.reset();
    chat.reset();
    fixture.shutDown();
  }

  test::TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime;
  std::unique_ptr<ChatProvider> chat;
  std::unique_ptr<SettingsProvider> settings;
  std::unique_ptr<McpCardState> card;
};

TEST_F(McpCardTest, BeforeTheFirstRunThenReconnectedWithTheNpmServer) {
  boot();
  // The settings home counts the connectors as this card does.
  SettingsSummaries home;
  home.setSettings(settings.get());
  home.setChat(chat.get());
  EXPECT_EQ(card->statusLine(), u"还没有连上任何服务器"_s);
  EXPECT_EQ(home.ability(), u"没有连接器 · 0 个技能"_s);
  EXPECT_EQ(card->builtinState(), u"paused"_s);
  EXPECT_EQ(card->builtinText(), u"连上了才有zu工具"_s);
  EXPECT_EQ(card->manageLabel(), u"管理连接器"_s);

  // Stored straight into the store: nothing reconnects until asked.
  McpServerConfig everything{u"mcp-everything"_s, u"everything"_s, test::outsideProgram(u"node"_s),
                             {npmEverything(), u"stdio"_s}, true};
  McpServerConfig off{u"mcp-off"_s, u"关着的"_s, u"q7-no-such-server"_s, {}, false};
  await(runtime->settings()->setMcpServers({everything, off}));
  EXPECT_EQ(card->manageLabel(), u"管理连接器（2）"_s);

  QCoro::Task<> reconnecting = card->reloadAsync();
  EXPECT_TRUE(card->busy());
  EXPECT_EQ(card->statusLine(), u"正在连接…"_s);
  // A second press while it runs starts nothing.
  await(card->reloadAsync());
  await(std::move(reconnecting));
  EXPECT_FALSE(card->busy());

  const QList<McpServerConnection> connections = runtime->mcpConnections();
  ASSERT_EQ(connections.size(), 2);
  ASSERT_TRUE(runtime->jianyingConnection().has_value());
  const qsizetype builtinTools = runtime->jianyingConnection()->tools.size();
  EXPECT_EQ(builtinTools, 7);
  // The built-in server has its card: the count and the tools are those of
  // the configured servers, one count on every screen.
  const qsizetype total = view::connectorTools(u"mcp-everything"_s, connections).size();
  EXPECT_GT(total, 0);
  EXPECT_EQ(card->statusLine(), u"已连上 1 台，共 "_s + QString::number(total) + u" 个工具"_s);
  // The server switched off is not counted.
  EXPECT_EQ(home.ability(), u"连接器已连上 1 / 1 台 · 0 个技能"_s);
  EXPECT_EQ(card->builtinState(), u"connected"_s);
  EXPECT_EQ(card->builtinText(), u"已连接 · 7 个工具"_s);
  EXPECT_EQ(card->builtinError(), QString());
}

TEST_F(McpCardTest, ABuiltinServerThatCannotStartShowsWhy) {
  // A file where the drafts folder belongs.
  QDir().mkpath(fixture.supportDir());
  QFile blocker(QDir(fixture.supportDir()).filePath(u"jianying"_s));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  boot();
  await(card->reloadAsync());
  EXPECT_EQ(card->builtinState(), u"failed"_s);
  EXPECT_EQ(card->builtinText(), u"没连上"_s);
  ASSERT_TRUE(runtime->jianyingError().has_value());
  EXPECT_EQ(card->builtinError(), *runtime->jianyingError());
  EXPECT_FALSE(card->builtinError().isEmpty());
  EXPECT_EQ(card->statusLine(), u"还没有连上任何服务器"_s);
}

TEST(SkillCardTest, ReloadReportsTheNewCountOrTheFailure) {
  auto skills = std::make_shared<test::CountedSkills>(20);
  SkillsProvider state(skills);
  SkillCardState card;
  card.setSkills(&state);
  EXPECT_EQ(card.countLine(), u"共 20 个"_s);
  QSignalSpy messages(&card, &SkillCardState::message);

  skills->nextCount = 21;
  await(card.reloadAsync());
  EXPECT_EQ(card.countLine(), u"共 21 个"_s);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0][0].toString(), u"读好了，现在有 21 个技能"_s);
  EXPECT_FALSE(card.busy());

  skills->failReload = true;
  await(card.reloadAsync());
  ASSERT_EQ(messages.size(), 2);
  // A library's own words stay in brackets behind ours.
  EXPECT_EQ(messages[1][0].toString(), u"加载技能失败：出了意外的错误（技能目录读不了）"_s);
  EXPECT_EQ(card.countLine(), u"共 21 个"_s);
}

}  // namespace
}  // namespace q7
