/*
 * Drives a SettingsProvider over a key backend whose reads can be held or made to fail, a
 * preferences file that can be made unwritable, and a session control that counts resets and
 * reloads. A typical test lets the first key read finish, attaches a signal spy, awaits a writer,
 * and then compares the getters, the stored value, the number of changed signals and the number of
 * session resets. The model list tests add a local HTTP server. Where answers can overtake each
 * other, tasks are started without awaiting them and released in a chosen order.
 */
#include "providers/settings_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "provider_test_support.h"
#include "support/mock_llm_peer.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

// Holds what outlives a single provider: the files, the key backend and the counters. A test can
// therefore build several providers over the same stored state, and has to clear that state itself
// when it loops over cases.
class SettingsProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<test::HeldKeyBackend>();
    secure = std::make_shared<SecureStore>(backend);
  }

  // Returns while the first key read may still be running, which the tests that look at the
  // loading state rely on. The session control is attached here, so resets are counted from the
  // first writer on.
  std::unique_ptr<SettingsProvider> make() {
    auto provider = std::make_unique<SettingsProvider>(secure, files.settings);
    provider->setSessionControl(&chat);
    return provider;
  }
  // Runs the event loop until the first key read is over. A spy attached afterwards then counts
  // only what the test itself causes, not the signal that ends the initial load.
  std::unique_ptr<SettingsProvider> settled() {
    auto provider = make();
    EXPECT_TRUE(pumpUntil([&] { return !provider->keyLoading(); }));
    return provider;
  }
  // The custom provider pointed at a local server.
  void useCustom(SettingsProvider &provider, const QString &baseUrl) {
    // The address is stored while another provider is still selected, so it is already in place
    // when the custom one becomes current. Both calls also reset the session, which matters to a
    // test that counts resets.
    await(provider.setBaseUrlAsync(baseUrl));
    await(provider.selectProviderAsync(u"custom"_s));
  }
  // Parses the file anew on each call, so it shows what reached the disk and not what the provider
  // holds in memory. Bytes that are no JSON object give an empty object, and a lookup in it is
  // undefined.
  QJsonObject storedPreferences() const { return QJsonDocument::fromJson(files.fileBytes()).object(); }

  test::SettingsFiles files;
  std::shared_ptr<test::HeldKeyBackend> backend;
  std::shared_ptr<SecureStore> secure;
  test::CountingSessionControl chat;
};

TEST_F(SettingsProviderTest, KeyStatusAtStart) {
  struct Case {
    const char *name;
    // No value means no entry in the backend at all, which is a different case from an entry
    // holding only blanks.
    std::optional<QString> stored;
    bool failing;
    bool hasKey;
    int length;
    QString error;
  };
  const std::vector<Case> cases = {
      {"no key", std::nullopt, false, false, 0, u""_s},
      {"a key", u"sk-12345"_s, false, true, 8, u""_s},
      {"a blank key counts as none", u"   "_s, false, false, 0, u""_s},
      {"a failing store", u"sk-12345"_s, true, false, 0, u"读不到已保存的 Key：钥匙串坏了"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The backend is shared by all cases, so entries, the failure flag and old gates are set again
    // before each provider is made.
    backend->entries.clear();
    if (c.stored) backend->entries[u"q7.api_key.deepseek"_s] = *c.stored;
    backend->failing = c.failing;
    // Holding the read leaves time to see the loading state and to attach the spy before the
    // result arrives.
    backend->holdReads = true;
    backend->gates.clear();
    auto provider = make();
    EXPECT_TRUE(provider->keyLoading());
    QSignalSpy spy(provider.get(), &SettingsProvider::changed);
    backend->releaseAll();
    ASSERT_TRUE(pumpUntil([&] { return !provider->keyLoading(); }));
    EXPECT_EQ(provider->hasKey(), c.hasKey);
    EXPECT_EQ(provider->keyLength(), c.length);
    EXPECT_EQ(provider->keyError(), c.error);
    // Loading, presence, length and error change together under one signal, so a page does not see
    // a half-updated status.
    EXPECT_EQ(spy.count(), 1);
  }
}

TEST_F(SettingsProviderTest, SavingTrimsTheKeyAndCountsUtf16Units) {
  auto provider = settled();
  QSignalSpy spy(provider.get(), &SettingsProvider::changed);

  // A key of blanks is refused before it reaches the backend: no entry and no session reset, but
  // one signal, because the error text is new.
  EXPECT_FALSE(await(provider->saveApiKeyAsync(u" \t\n "_s)));
  EXPECT_EQ(provider->keyError(), u"Key 不能是空的。"_s);
  EXPECT_TRUE(backend->entries.empty());
  EXPECT_EQ(chat.resets, 0);
  EXPECT_EQ(spy.count(), 1);

  // Six characters, the last outside the basic plane: seven units.
  EXPECT_TRUE(await(provider->saveApiKeyAsync(u"  sk-密钥😀 \n"_s)));
  // The blanks and the line break are gone from the stored entry too, not only from the length
  // that is shown.
  EXPECT_EQ(backend->entries[u"q7.api_key.deepseek"_s], u"sk-密钥😀"_s);
  EXPECT_TRUE(provider->hasKey());
  EXPECT_EQ(provider->keyLength(), 7);
  EXPECT_EQ(provider->keyError(), u""_s);
  EXPECT_EQ(chat.resets, 1);
  EXPECT_EQ(spy.count(), 2);

  // Removing the key resets the session just as saving one does, which brings the count to two.
  await(provider->clearApiKeyAsync());
  EXPECT_FALSE(backend->entries.contains(u"q7.api_key.deepseek"_s));
  EXPECT_FALSE(provider->hasKey());
  EXPECT_EQ(provider->keyLength(), 0);
  EXPECT_EQ(chat.resets, 2);
  EXPECT_EQ(spy.count(), 3);
}

TEST_F(SettingsProviderTest, AFailingStoreKeepsTheStatusAndSaysWhy) {
  backend->entries[u"q7.api_key.deepseek"_s] = u"sk-old"_s;
  auto provider = settled();
  // Switched on only after the first read, so the provider already knows the old key of six units
  // when the writes begin to fail.
  backend->failing = true;
  QSignalSpy spy(provider.get(), &SettingsProvider::changed);

  EXPECT_FALSE(await(provider->saveApiKeyAsync(u"sk-new"_s)));
  EXPECT_EQ(provider->keyError(), u"保存失败：钥匙串坏了"_s);
  EXPECT_TRUE(provider->hasKey());
  EXPECT_EQ(provider->keyLength(), 6);

  await(provider->clearApiKeyAsync());
  EXPECT_EQ(provider->keyError(), u"清除失败：钥匙串坏了"_s);
  EXPECT_TRUE(provider->hasKey());
  // Neither failed write changed the stored key, so the session is left alone. The two signals
  // belong to the two error texts.
  EXPECT_EQ(chat.resets, 0);
  EXPECT_EQ(spy.count(), 2);
}

// A provider comparison cannot tell the first read for A from the last one:
// only the latest read decides.
TEST_F(SettingsProviderTest, AfterASwitchToBAndBackOnlyTheLastReadApplies) {
  backend->entries[u"q7.api_key.deepseek"_s] = u"aaaa"_s;
  backend->entries[u"q7.api_key.zhipu"_s] = u"bbbbbbbb"_s;
  backend->holdReads = true;
  auto provider = make();  // read 0: deepseek as it was, four units
  ASSERT_TRUE(pumpUntil([&] { return backend->gates.size() == 1; }));
  // Kept as a task and not awaited: its key read is held at a gate, so awaiting it here would not
  // return. Waiting for the gate count after each step fixes the order, which is what makes the
  // gate numbers 0, 1 and 2 match the reads.
  QCoro::Task<> toB = provider->selectProviderAsync(u"zhipu"_s);  // read 1
  ASSERT_TRUE(pumpUntil([&] { return backend->gates.size() == 2; }));
  // Changing the entry between the two deepseek reads gives them different lengths, four and ten,
  // so the length tells which read was applied.
  backend->entries[u"q7.api_key.deepseek"_s] = u"aaaaaaaaaa"_s;
  QCoro::Task<> backToA = provider->selectProviderAsync(u"deepseek"_s);  // read 2: ten units
  ASSERT_TRUE(pumpUntil([&] { return backend->gates.size() == 3; }));
  EXPECT_TRUE(provider->keyLoading());

  // The newest read is answered first. It alone ends the loading state, although two older reads
  // are still open.
  backend->release(2);
  await(std::move(backToA));
  EXPECT_FALSE(provider->keyLoading());
  EXPECT_EQ(provider->keyLength(), 10);

  // Attached after the valid result, so a count of zero shows that the two outdated reads change
  // nothing and announce nothing.
  QSignalSpy spy(provider.get(), &SettingsProvider::changed);
  backend->release(0);
  backend->release(1);
  await(std::move(toB));
  test::pump(50);
  EXPECT_EQ(provider->providerId(), u"deepseek"_s);
  EXPECT_EQ(provider->keyLength(), 10);
  EXPECT_TRUE(provider->hasKey());
  EXPECT_FALSE(provider->keyLoading());
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(storedPreferences().value(u"q7.settings.provider_id"_s).toString(), u"deepseek"_s);
  // One reset for each of the two switches; the late reads add none.
  EXPECT_EQ(chat.resets, 2);
}

TEST_F(SettingsProviderTest, SelectingTheCurrentProviderDoesNothing) {
  auto provider = settled();
  // The first read has already been counted, so the comparison is against this number and not
  // against zero.
  const int reads = backend->readCount;
  QSignalSpy spy(provider.get(), &SettingsProvider::changed);
  await(provider->selectProviderAsync(u"deepseek"_s));
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(chat.resets, 0);
  EXPECT_EQ(backend->readCount, reads);
}

// Writers that shape the agent reset the chat's session once stored; the
// others take effect where they are read.
TEST_F(SettingsProviderTest, WritersStoreNotifyAndResetWhatShapesTheAgent) {
  auto provider = settled();
  struct Case {
    const char *name;
    std::function<QCoro::Task<QString>(SettingsProvider &)> write;
    const char *key;
    QJsonValue stored;
    bool resets;
  };
  const std::vector<Case> cases = {
      {"model", [](SettingsProvider &p) { return p.setModelAsync(u" deepseek-pro "_s); }, "settings.model.deepseek",
       u"deepseek-pro"_s, true},
      {"base address", [](SettingsProvider &p) { return p.setBaseUrlAsync(u"http://h/v1"_s); },
       "settings.custom_base_url", u"http://h/v1"_s, true},
      {"work level", [](SettingsProvider &p) { return p.setWorkLevelAsync(u"thorough"_s); }, "settings.work_level",
       u"thorough"_s, true},
      {"code tools", [](SettingsProvider &p) { return p.setAllowCodeToolsAsync(false); }, "settings.allow_code_tools",
       false, true},
      {"project folder", [](SettingsProvider &p) { return p.setProjectDirAsync(u"/tmp/p"_s); },
       "settings.project_dir", u"/tmp/p"_s, true},
      {"hooks",
       [](SettingsProvider &p) {
         ToolHookConfig hook;
         hook.id = u"hook_1"_s;
         hook.name = u"检查"_s;
         hook.tools = {u"*"_s};
         hook.command = u"true"_s;
         return p.setToolHooksAsync({hook});
       },
       "settings.tool_hooks", QJsonValue(), true},
      {"auto approve", [](SettingsProvider &p) { return p.setAutoApproveAsync(true); }, "settings.auto_approve", true,
       false},
      {"theme", [](SettingsProvider &p) { return p.setThemeModeAsync(ThemeModes::Dark); }, "settings.theme_mode",
       u"dark"_s, false},
      {"price", [](SettingsProvider &p) { return p.setUnattendedPricePerMillionAsync(-3); },
       "settings.unattended_price", 0.0, false},
      {"browser profile", [](SettingsProvider &p) { return p.setBrowserProfileModeAsync(BrowserProfiles::Persistent); },
       "settings.browser_profile_mode", u"persistent"_s, false},
      {"auto-operate site", [](SettingsProvider &p) { return p.addBrowserAutoOperateDomainAsync(u"HTTPS://Example.COM/x"_s); },
       "settings.browser_auto_domains", QJsonArray{u"example.com"_s}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSignalSpy spy(provider.get(), &SettingsProvider::changed);
    // The counter runs on across the cases, so only the difference belongs to this write.
    const int resets = chat.resets;
    EXPECT_EQ(await(c.write(*provider)), u""_s);
    EXPECT_GE(spy.count(), 1);
    EXPECT_EQ(chat.resets - resets, c.resets ? 1 : 0);
    const QJsonValue stored = storedPreferences().value(u"q7."_s + QString::fromLatin1(c.key));
    // A null expectation asks only that the entry exists. The hooks use it, and their content is
    // checked through the getter after the loop.
    if (c.stored.isUndefined() || c.stored.isNull()) EXPECT_FALSE(stored.isUndefined());
    else EXPECT_EQ(stored, c.stored);
  }
  EXPECT_EQ(provider->model(), u"deepseek-pro"_s);
  EXPECT_EQ(provider->workLevel().id(), u"thorough"_s);
  EXPECT_EQ(provider->themeMode(), ThemeModes::Dark);
  EXPECT_EQ(provider->browserProfileMode(), BrowserProfiles::Persistent);
  ASSERT_EQ(provider->toolHooks().size(), 1);
  EXPECT_EQ(provider->toolHooks().first().name, u"检查"_s);
  EXPECT_EQ(provider->browserAutoOperateDomains(), QStringList{u"example.com"_s});
}

// The connectors page keeps its busy mark until the servers are reconnected.
TEST_F(SettingsProviderTest, NewConnectorsAreStoredThenReconnected) {
  auto provider = settled();
  // Makes the reconnect wait at a gate, so the state between storing and reconnecting can be
  // looked at.
  chat.holdReload = true;
  McpServerConfig server{u"mcp-1"_s, u"时间"_s, u"npx"_s, {u"-y"_s, u"server-time"_s}, true};
  QCoro::Task<QString> saving = provider->setMcpServersAsync({server});
  ASSERT_TRUE(pumpUntil([&] { return chat.reloadsStarted == 1; }));
  // The list is already in memory and on disk while the reload is still held, so a reconnect works
  // from the new servers. The saving task finishes only after the gate opens.
  EXPECT_EQ(provider->mcpServers(), QList<McpServerConfig>{server});
  EXPECT_TRUE(storedPreferences().contains(u"q7.settings.mcp_servers"_s));
  EXPECT_EQ(chat.reloadsDone, 0);
  chat.reloadGate.set(true);
  EXPECT_EQ(await(std::move(saving)), u""_s);
  EXPECT_EQ(chat.reloadsDone, 1);
}

TEST_F(SettingsProviderTest, AWriteThatMissesTheDiskIsShownUntilOneLands) {
  auto provider = settled();
  QSignalSpy spy(provider.get(), &SettingsProvider::changed);
  files.breakFile();
  const QString failure = await(provider->setAutoApproveAsync(true));
  EXPECT_FALSE(failure.isEmpty());
  EXPECT_EQ(provider->writeError(), failure);
  EXPECT_TRUE(provider->autoApprove());  // holds for this run
  const int afterFailure = spy.count();
  EXPECT_GE(afterFailure, 2);  // the error and the value

  files.mendFile();
  // Writes a different setting on purpose. The write that lands also carries the earlier
  // auto_approve value, which is how true reaches the file without being set again.
  EXPECT_EQ(await(provider->setThemeModeAsync(ThemeModes::Light)), u""_s);
  EXPECT_EQ(provider->writeError(), u""_s);
  EXPECT_GT(spy.count(), afterFailure);
  EXPECT_EQ(storedPreferences().value(u"q7.settings.auto_approve"_s), QJsonValue(true));
}

TEST_F(SettingsProviderTest, KeysKeptForThisRunOnlyShowTheNotice) {
  backend->memoryOnlyAfterUse = true;
  // Whether keys are kept only in memory shows after the backend has been used. With the first
  // read held, the notice must still be empty; once the read is over, it appears under the same
  // single signal as the key status.
  backend->holdReads = true;
  auto provider = make();
  EXPECT_FALSE(provider->keysKeptForThisRunOnly());
  EXPECT_EQ(provider->keyStorageNotice(), u""_s);
  QSignalSpy spy(provider.get(), &SettingsProvider::changed);
  backend->releaseAll();
  ASSERT_TRUE(pumpUntil([&] { return !provider->keyLoading(); }));
  EXPECT_TRUE(provider->keysKeptForThisRunOnly());
  EXPECT_EQ(provider->keyStorageNotice(), QString::fromUtf16(SecureStore::kMemoryOnlyNotice));
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(SettingsProviderTest, TheKeyIsNeverAPropertyNorADebugLine) {
  const QString key = u"sk-distinctive-7f3a9c"_s;
  QStringList lines;
  // The message handler is a plain function pointer, so its lambda cannot capture anything and
  // reaches the list through this static pointer.
  static QStringList *sink = nullptr;
  sink = &lines;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { sink->append(text); });
  {
    // The inner scope destroys both providers while the handler is still installed, so lines
    // written on destruction are collected too.
    auto provider = settled();
    await(provider->saveApiKeyAsync(key));
    auto again = settled();
    // The second save fails, so the error text is among the property values searched for the key.
    backend->failing = true;
    await(provider->saveApiKeyAsync(key));
    for (SettingsProvider *p : {provider.get(), again.get()}) {
      const QMetaObject *meta = p->metaObject();
      // Starting at the offset leaves out the properties inherited from the base classes and reads
      // those the provider declares itself.
      for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QVariant value = meta->property(i).read(p);
        EXPECT_FALSE(value.toString().contains(u"distinctive"_s)) << meta->property(i).name();
      }
    }
  }
  // Restored before the list goes out of scope, as a later message would otherwise be appended
  // through a dangling pointer.
  qInstallMessageHandler(previous);
  for (const QString &line : lines) EXPECT_FALSE(line.contains(u"distinctive"_s)) << line.toStdString();
  EXPECT_FALSE(files.fileBytes().contains("distinctive"));
}

TEST_F(SettingsProviderTest, FetchesTheModelListWithTheStoredKey) {
  struct Case {
    const char *name;
    std::optional<QString> key;
    test::ScriptedResponse response;
    QStringList models;
    QString error;
  };
  const std::vector<Case> cases = {
      {"with a key", u"sk-list"_s,
       test::ScriptedResponse::json(200, R"({"object":"list","data":[{"id":"m-1"},{"id":"m-2"}]})"),
       {u"m-1"_s, u"m-2"_s}, u""_s},
      {"without a key", std::nullopt, test::ScriptedResponse::json(200, R"({"data":[{"id":"m-1"}]})"), {u"m-1"_s},
       u""_s},
      {"refused", u"sk-bad"_s,
       test::ScriptedResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})"), {},
       ModelCatalog::humanizeStatus(401, u"{\"error\":{\"message\":\"Incorrect API key provided.\"}}"_s)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedHttpServer server;
    server.enqueue(c.response);
    backend->entries.clear();
    // Stored under the custom provider's name, because that provider is selected when the fetch
    // reads its key.
    if (c.key) backend->entries[u"q7.api_key.custom"_s] = *c.key;
    auto provider = settled();
    useCustom(*provider, server.url(u"/v1"_s));
    QSignalSpy spy(provider.get(), &SettingsProvider::changed);
    QCoro::Task<> fetch = provider->fetchModelsAsync();
    // The busy mark is set before the fetch first suspends, so a page can show it as soon as the
    // call returns.
    EXPECT_TRUE(provider->modelsBusy());
    await(std::move(fetch));
    EXPECT_FALSE(provider->modelsBusy());
    EXPECT_EQ(provider->models(), c.models);
    EXPECT_EQ(provider->modelsFetched(), c.error.isEmpty());
    EXPECT_EQ(provider->modelsError(), c.error);
    // One signal when the fetch starts and one when it ends, also when the server refuses the key.
    EXPECT_EQ(spy.count(), 2);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].path(), "/v1/models");
    // Without a key the header is left out altogether, not sent with an empty value.
    if (c.key) EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + c.key->toUtf8());
    else EXPECT_FALSE(server.requests()[0].hasHeader("authorization"));
    // The next fetch: it owns a fresh list.
    await(provider->selectProviderAsync(u"zhipu"_s));
    // Selecting another provider drops the list, so models of the custom server are not offered
    // for zhipu.
    EXPECT_EQ(provider->models(), QStringList());
  }
}

TEST_F(SettingsProviderTest, AnAnswerForAnEarlierFetchIsNeverShown) {
  test::ScriptedHttpServer server;
  // Answers are handed out in the order they were queued. The first is delayed by 400 ms so that
  // it arrives after the second fetch has its result.
  server.enqueue(test::ScriptedResponse::json(200, R"({"data":[{"id":"old-answer"}]})").delay(400));
  server.enqueue(test::ScriptedResponse::json(200, R"({"data":[{"id":"new-answer"}]})"));
  auto provider = settled();
  useCustom(*provider, server.url(u"/v1"_s));

  QCoro::Task<> first = provider->fetchModelsAsync();
  // The first request has to reach the server before the switch; otherwise the second fetch could
  // be given the delayed answer.
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
  await(provider->selectProviderAsync(u"zhipu"_s));
  // The switch gives up the running fetch at once: it is no longer busy, although the server has
  // not answered yet.
  EXPECT_FALSE(provider->modelsBusy());
  EXPECT_EQ(provider->models(), QStringList());
  await(provider->selectProviderAsync(u"custom"_s));

  // A new fetch starts at once for the provider selected now.
  QCoro::Task<> second = provider->fetchModelsAsync();
  EXPECT_TRUE(provider->modelsBusy());
  await(std::move(second));
  await(std::move(first));
  // Longer than the 400 ms delay, so the old answer has had time to arrive when the list is
  // checked.
  test::pump(600);
  EXPECT_EQ(provider->models(), QStringList{u"new-answer"_s});
  EXPECT_FALSE(provider->modelsBusy());
}

TEST_F(SettingsProviderTest, ASecondFetchWhileOneRunsDoesNothing) {
  test::ScriptedHttpServer server;
  server.enqueue(test::ScriptedResponse::json(200, R"({"data":[{"id":"m"}]})").delay(200));
  auto provider = settled();
  useCustom(*provider, server.url(u"/v1"_s));
  QCoro::Task<> first = provider->fetchModelsAsync();
  // Returns without sending a request of its own. The server has a single answer queued, and the
  // request count of one confirms that only the first fetch used it.
  await(provider->fetchModelsAsync());
  await(std::move(first));
  EXPECT_EQ(server.requestCount(), 1);
  EXPECT_EQ(provider->models(), QStringList{u"m"_s});
}

TEST_F(SettingsProviderTest, AKeyThatCannotBeReadFailsTheFetchWithItsText) {
  auto provider = settled();
  await(provider->setBaseUrlAsync(u"http://127.0.0.1:9/v1"_s));
  await(provider->selectProviderAsync(u"custom"_s));
  // Set after the switch, so the key read made by the selection succeeds and only the one made by
  // the fetch fails. The error then carries the backend's text and not that of a failed
  // connection.
  backend->failing = true;
  await(provider->fetchModelsAsync());
  EXPECT_EQ(provider->modelsError(), u"拉的时候出错了：钥匙串坏了"_s);
  EXPECT_FALSE(provider->modelsFetched());
}

// Adds the peer to a fixture of its own, so the other tests do not create one.
class SettingsProviderMockLlm : public SettingsProviderTest {
 protected:
  test::MockLlmPeer peer;
};

TEST_F(SettingsProviderMockLlm, ListsThePeersModels) {
  ASSERT_TRUE(peer.start(R"yaml(rules:
  - path: "/v1/models"
    method: "GET"
    response:
      status: 200
      content: |
        {"object": "list", "data": [{"id": "mock-chat"}, {"id": "mock-embedding"}]}
)yaml")) << peer.output().toStdString();
  auto provider = settled();
  useCustom(*provider, peer.url(u"/v1"_s));
  await(provider->fetchModelsAsync());
  EXPECT_EQ(provider->models(), (QStringList{u"mock-chat"_s, u"mock-embedding"_s}));
  EXPECT_EQ(provider->modelsError(), u""_s);
}

}  // namespace
}  // namespace q7
