// Keys on a machine without a keyring (no Secret Service: they live in
// memory for the run), through the real settings and chat state over a
// booted runtime: the key the model card shows is the key a run uses, in
// every order of the steps a user takes.

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "providers/chat_provider.h"
#include "providers/settings/model_card_state.h"
#include "providers/settings_provider.h"
#include "services/skills/skill_store.h"
#include "services/storage/platform_secure_key_backend.h"
#include "support/runtime_fixture.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

constexpr auto kKey = u"sk-0123456789abcde";  // 18 characters

class MemoryOnlyKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No session bus and no display to start one: keys can only stay in
    // memory, and no test here can reach a user's keyring.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
  }
  void SetUp() override {
    fixture.options.secretBackend = std::make_shared<PlatformSecureKeyBackend>();
    runtime = fixture.boot();
    ASSERT_TRUE(runtime->secureStore()->memoryOnly()) << "a keyring answers: not the case under test";
    chat = std::make_unique<ChatProvider>(runtime, std::make_shared<RuntimeChatHost>(runtime),
                                          runtime->messageStore(), runtime->conversationStore());
    settings = std::make_unique<SettingsProvider>(runtime->secureStore(), runtime->settings());
    settings->setSessionControl(chat.get());
    card.setSettings(settings.get());
    await(chat->loadAsync());
    await(card.changeProviderAsync(u"custom"_s));
    await(settings->setBaseUrlAsync(server.url(u"/v1"_s)));
    await(settings->setModelAsync(u"test-model"_s));
  }
  void TearDown() override {
    card.setSettings(nullptr);
    settings.reset();
    chat.reset();
    fixture.shutDown();
  }

  void saveKey() {
    QSignalSpy said(&card, &ModelCardState::message);
    ASSERT_TRUE(await(card.saveKeyAsync(QString::fromUtf16(kKey))));
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said.first().first().toString(),
              u"Key 已保存，但只在这次运行里有效（系统钥匙串用不了），关掉 tolvane 就得重新填"_s);
    EXPECT_EQ(card.keyStatus(), u"Key 已设置（18 位，只在这次运行里有效）"_s);
  }

  // A send that reaches the model with the key the card shows.
  void sendAndGetAnAnswer(const QString &text) {
    const int before = server.requestCount();
    server.enqueue(test::chatAnswer({test::chatText(u"收到"_s)}));
    await(chat->sendAsync(text));
    ASSERT_TRUE(pumpUntil([&] { return !chat->busy(); }, 60'000));
    EXPECT_EQ(chat->error(), std::nullopt) << chat->error().value_or(QString()).toStdString();
    ASSERT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer " + QString::fromUtf16(kKey).toUtf8());
  }

  test::ScriptedHttpServer server;
  test::TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime;
  std::unique_ptr<ChatProvider> chat;
  std::unique_ptr<SettingsProvider> settings;
  ModelCardState card;
};

TEST_F(MemoryOnlyKeysTest, AProviderSwitchAndBackKeepsTheKeyForCardAndRun) {
  saveKey();
  sendAndGetAnAnswer(u"第一句"_s);
  await(card.changeProviderAsync(u"deepseek"_s));
  EXPECT_EQ(card.keyStatus(), u"还没设置 Key"_s);
  await(card.changeProviderAsync(u"custom"_s));
  EXPECT_EQ(card.keyStatus(), u"Key 已设置（18 位，只在这次运行里有效）"_s);
  sendAndGetAnAnswer(u"换回来以后"_s);
}

TEST_F(MemoryOnlyKeysTest, OtherSettingsWorkAndANewConversationKeepTheKey) {
  saveKey();
  ToolHookConfig hook;
  hook.id = u"hook_1"_s;
  hook.name = u"记一笔"_s;
  hook.tools = {u"*"_s};
  hook.command = u"true"_s;
  EXPECT_EQ(await(settings->setToolHooksAsync({hook})), QString());
  EXPECT_EQ(await(settings->setMcpServersAsync({McpServerConfig{u"mcp_1"_s, u"贴进来的"_s, u"q7-no-such-server"_s, {}, true}})),
            QString());
  QCoro::Task<QList<StoreSkill>> listing = runtime->skillStore()->catalog();
  const QList<StoreSkill> catalog = await(std::move(listing));
  ASSERT_FALSE(catalog.isEmpty());
  EXPECT_EQ(await(runtime->skillStore()->install(catalog.first().id)), SkillInstallOutcome::installed);
  await(runtime->reloadSkills(false));
  for (int mode : {1, 2, 0}) EXPECT_EQ(await(settings->setThemeModeAsync(mode)), QString());
  await(chat->newConversationAsync());
  EXPECT_EQ(card.keyStatus(), u"Key 已设置（18 位，只在这次运行里有效）"_s);
  sendAndGetAnAnswer(u"新对话的第一句"_s);
  // Every read finds it again, not only the first.
  await(chat->newConversationAsync());
  sendAndGetAnAnswer(u"再开一个"_s);
}

}  // namespace
}  // namespace q7
