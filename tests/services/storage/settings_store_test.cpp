/*
 * Checks SettingsStore from both ends: what its getters make of a stored map, and what its setters
 * store and signal. Observed builds the chain the tests use, a map in memory under Preferences
 * under SettingsStore, and counts the two signals. Reading tests fill the map before the store is
 * built; writing tests await a setter and then look into the map. The map's store can also refuse
 * a write or hold it back, which is how the error and dispose rules are reached. The last test
 * swaps the map for the real file and opens it twice.
 */
#include "services/storage/settings_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/util/async.h"
#include "services/storage/file_preferences_store.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// Keeps the map in memory; each write can be made to fail by its result.
class MemoryPreferencesStore : public PreferencesStore {
 public:
  explicit MemoryPreferencesStore(Json values = Json::object()) : values(std::move(values)) {}

  // The map and the counter change before the hold and the result are looked at, so a write that
  // reports failure has still changed `values`. Tests of failure therefore look at the settings
  // and signals, not at the map.
  QCoro::Task<std::optional<QString>> write(QString prefixedKey, Json value) override {
    values[toStd(prefixedKey)] = std::move(value);
    ++writes;
    if (hold) {
      // The copy lives in the coroutine's frame, so the object being awaited stays valid while the
      // write is suspended. A test releases it by calling set() on `hold`, which relies on copies
      // sharing one state.
      const OneShot<bool> released = *hold;
      co_await released.wait();
    }
    // Read after the wait, so a held write reports whatever failWith contains when it is released,
    // not when it was started.
    std::optional<QString> result = failWith;
    co_return result;
  }
  Json readAll() const override { return values; }

  Json values;
  int writes = 0;
  // Empty means success. Once set, it is the answer to each write until a test resets it.
  std::optional<QString> failWith;
  std::optional<OneShot<bool>> hold;  // writes wait for it when set
};

// The store with its signals counted.
struct Observed {
  // `settings` is built from `backing`, so `backing` must stay declared first: members are
  // initialised in declaration order. The connections capture `this`, which is sound because they
  // end with `settings`, a member of the same object, and because a QObject member keeps Observed
  // from being copied or moved.
  explicit Observed(Json values = Json::object())
      : backing(std::make_shared<MemoryPreferencesStore>(std::move(values))),
        settings(std::make_shared<Preferences>(backing)) {
    QObject::connect(&settings, &SettingsStore::changed, [this] { ++changes; });
    QObject::connect(&settings, &SettingsStore::writeErrorChanged, [this] { ++errorChanges; });
  }
  // Adds the "q7." prefix, so callers pass "settings.theme_mode" and the like. A missing key gives
  // JSON null, which differs from a stored "" or false, so a setter that wrote nothing can't pass
  // for one that wrote an empty value.
  Json stored(const char *key) const {
    auto it = backing->values.find(std::string("q7.") + key);
    return it == backing->values.end() ? Json() : *it;
  }

  std::shared_ptr<MemoryPreferencesStore> backing;
  SettingsStore settings;
  int changes = 0;
  int errorChanges = 0;
};

TEST(SettingsStoreTest, AnEmptyStoreAnswersEveryDefault) {
  Observed o;
  const SettingsStore &s = o.settings;
  EXPECT_EQ(s.providerId(), u"deepseek"_s);
  EXPECT_EQ(s.provider().id, u"deepseek"_s);
  EXPECT_EQ(s.effectiveModel(), u"deepseek-flash"_s);
  // With no custom address stored, the address comes from the provider's preset; customBaseUrl()
  // itself stays empty.
  EXPECT_EQ(s.effectiveBaseUrl(), u"https://api.deepseek.com"_s);
  EXPECT_EQ(s.customBaseUrl(), u""_s);
  EXPECT_EQ(s.temperature(), 0.7);
  EXPECT_FALSE(s.autoApprove());
  EXPECT_TRUE(s.allowCodeTools());
  EXPECT_EQ(s.workLevel(), WorkLevel::standard());
  EXPECT_EQ(s.projectDir(), u""_s);
  EXPECT_EQ(s.personaOverride(), u""_s);
  EXPECT_EQ(s.unattendedPricePerMillion(), 0.0);
  EXPECT_TRUE(s.mcpServers().isEmpty());
  EXPECT_TRUE(s.toolHooks().isEmpty());
  EXPECT_EQ(s.browserProfileMode(), BrowserProfileMode::anonymous);
  EXPECT_FALSE(s.browserPersistentNoticeSeen());
  EXPECT_TRUE(s.browserAutoOperateDomains().isEmpty());
  EXPECT_EQ(s.themeModeId(), u"system"_s);
  EXPECT_EQ(s.lastConversationId(), u""_s);
  EXPECT_FALSE(s.builtinMemorySeeded());
}

TEST(SettingsStoreTest, StoredValuesReadBackThroughTheirRules) {
  struct Case {
    const char *name;
    // The raw map with full "q7." keys, as the file would hold it, bypassing the setters and
    // whatever they normalise.
    Json file;
    std::function<void(const SettingsStore &)> check;
  };
  const std::vector<Case> cases = {
      {"unknown provider", {{"q7.settings.provider_id", "nobody"}},
       [](const SettingsStore &s) { EXPECT_EQ(s.providerId(), u"deepseek"_s); }},
      {"known provider and its stored model", {{"q7.settings.provider_id", "moonshot"}, {"q7.settings.model.moonshot", " k3 "}},
       [](const SettingsStore &s) {
         EXPECT_EQ(s.provider().id, u"moonshot"_s);
         // The model key ends in the provider's id, and the stored " k3 " is trimmed when read.
         EXPECT_EQ(s.effectiveModel(), u"k3"_s);
         EXPECT_EQ(s.effectiveBaseUrl(), u"https://api.moonshot.cn/v1"_s);
       }},
      {"blank model reads as the preset's", {{"q7.settings.model.deepseek", "  "}},
       [](const SettingsStore &s) {
         EXPECT_EQ(s.modelFor(u"deepseek"_s), u"deepseek-flash"_s);
         // An id without a preset has no model to fall back to, so the answer is an empty string
         // and not the default provider's model.
         EXPECT_EQ(s.modelFor(u"no-such-preset"_s), u""_s);
       }},
      {"custom answers its own address, even an empty one", {{"q7.settings.provider_id", "custom"}},
       [](const SettingsStore &s) { EXPECT_EQ(s.effectiveBaseUrl(), u""_s); }},
      {"custom address", {{"q7.settings.provider_id", "custom"}, {"q7.settings.custom_base_url", "http://h/v1"}},
       [](const SettingsStore &s) { EXPECT_EQ(s.effectiveBaseUrl(), u"http://h/v1"_s); }},
      {"custom address ignored by presets", {{"q7.settings.provider_id", "openai"}, {"q7.settings.custom_base_url", "http://h/v1"}},
       [](const SettingsStore &s) { EXPECT_EQ(s.effectiveBaseUrl(), u"https://api.openai.com/v1"_s); }},
      {"theme in capitals", {{"q7.settings.theme_mode", "Dark"}},
       [](const SettingsStore &s) { EXPECT_EQ(s.themeModeId(), u"system"_s); }},
      {"theme", {{"q7.settings.theme_mode", "dark"}}, [](const SettingsStore &s) { EXPECT_EQ(s.themeModeId(), u"dark"_s); }},
      {"work level", {{"q7.settings.work_level", "thorough"}},
       [](const SettingsStore &s) { EXPECT_EQ(s.workLevel(), WorkLevel::thorough()); }},
      {"unknown work level", {{"q7.settings.work_level", "max"}},
       [](const SettingsStore &s) { EXPECT_EQ(s.workLevel(), WorkLevel::standard()); }},
      {"browser mode", {{"q7.settings.browser_profile_mode", "persistent"}},
       [](const SettingsStore &s) { EXPECT_EQ(s.browserProfileMode(), BrowserProfileMode::persistent); }},
      {"browser mode other text", {{"q7.settings.browser_profile_mode", "Persistent"}},
       [](const SettingsStore &s) { EXPECT_EQ(s.browserProfileMode(), BrowserProfileMode::anonymous); }},
      {"read-only values the file holds", {{"q7.settings.temperature", 0.2}, {"q7.settings.persona_override", "你是猫"}},
       [](const SettingsStore &s) {
         EXPECT_EQ(s.temperature(), 0.2);
         EXPECT_EQ(s.personaOverride(), u"你是猫"_s);
       }},
      {"invalid connector list", {{"q7.settings.mcp_servers", "not json"}, {"q7.settings.tool_hooks", "  "}},
       [](const SettingsStore &s) {
         // Text that doesn't parse and text that is blank both read as an empty list; neither
         // throws.
         EXPECT_TRUE(s.mcpServers().isEmpty());
         EXPECT_TRUE(s.toolHooks().isEmpty());
       }},
      {"values of the wrong kind", {{"q7.settings.auto_approve", "true"}, {"q7.settings.allow_code_tools", 0},
                                    {"q7.settings.provider_id", 3}, {"q7.settings.temperature", "hot"},
                                    {"q7.settings.browser_auto_domains", "a.com"}},
       [](const SettingsStore &s) {
         // Kinds are not converted: the text "true" is not true, and the number 0 is not false.
         // Each setting falls back to its own default, so auto approve stays off while code tools
         // stay on.
         EXPECT_FALSE(s.autoApprove());
         EXPECT_TRUE(s.allowCodeTools());
         EXPECT_EQ(s.providerId(), u"deepseek"_s);
         EXPECT_EQ(s.temperature(), 0.7);
         EXPECT_TRUE(s.browserAutoOperateDomains().isEmpty());
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new chain for each case, so no value carries over from the case before.
    Observed o(c.file);
    c.check(o.settings);
  }
}

TEST(SettingsStoreTest, SettersStoreTheirFormAndNotifyAsTheyShould) {
  struct Case {
    const char *name;
    std::function<QCoro::Task<>(SettingsStore &)> set;
    // Without the "q7." prefix, which stored() adds.
    const char *key;
    // The exact JSON expected in the map, after trimming and clamping.
    Json stored;
    // False for the three bookkeeping values at the end of the table; their setters write without
    // emitting changed.
    bool notifies;
  };
  // Setters normalise what they write, so the file gets "system" for the theme "Dark" and the
  // default provider for "nobody". A price of -3, NaN or infinity is stored as 0.0. The two lists
  // are stored as JSON text inside a string, so an empty list is the text "[]" and not an empty
  // array.
  const std::vector<Case> cases = {
      {"unknown provider", [](SettingsStore &s) { return s.setProviderId(u"nobody"_s); }, "settings.provider_id", "deepseek", true},
      {"provider", [](SettingsStore &s) { return s.setProviderId(u"zhipu"_s); }, "settings.provider_id", "zhipu", true},
      {"model trimmed", [](SettingsStore &s) { return s.setModelFor(u"zhipu"_s, u" glm-5 "_s); }, "settings.model.zhipu", "glm-5", true},
      {"empty model", [](SettingsStore &s) { return s.setModelFor(u"zhipu"_s, u" "_s); }, "settings.model.zhipu", "", true},
      {"model key unescaped", [](SettingsStore &s) { return s.setModelFor(u"a.b c"_s, u"m"_s); }, "settings.model.a.b c", "m", true},
      {"base url", [](SettingsStore &s) { return s.setCustomBaseUrl(u" http://h "_s); }, "settings.custom_base_url", "http://h", true},
      {"auto approve", [](SettingsStore &s) { return s.setAutoApprove(true); }, "settings.auto_approve", true, true},
      {"work level", [](SettingsStore &s) { return s.setWorkLevel(WorkLevel::frugal()); }, "settings.work_level", "frugal", true},
      {"code tools", [](SettingsStore &s) { return s.setAllowCodeTools(false); }, "settings.allow_code_tools", false, true},
      {"project folder", [](SettingsStore &s) { return s.setProjectDir(u"\t/src \n"_s); }, "settings.project_dir", "/src", true},
      {"price", [](SettingsStore &s) { return s.setUnattendedPricePerMillion(12); }, "settings.unattended_price", 12.0, true},
      {"negative price", [](SettingsStore &s) { return s.setUnattendedPricePerMillion(-3); }, "settings.unattended_price", 0.0, true},
      {"NaN price", [](SettingsStore &s) { return s.setUnattendedPricePerMillion(std::nan("")); }, "settings.unattended_price", 0.0, true},
      {"infinite price", [](SettingsStore &s) { return s.setUnattendedPricePerMillion(INFINITY); }, "settings.unattended_price", 0.0, true},
      {"no servers", [](SettingsStore &s) { return s.setMcpServers({}); }, "settings.mcp_servers", "[]", true},
      {"no hooks", [](SettingsStore &s) { return s.setToolHooks({}); }, "settings.tool_hooks", "[]", true},
      {"browser mode", [](SettingsStore &s) { return s.setBrowserProfileMode(BrowserProfileMode::persistent); }, "settings.browser_profile_mode", "persistent", true},
      {"theme", [](SettingsStore &s) { return s.setThemeModeId(u"light"_s); }, "settings.theme_mode", "light", true},
      {"theme in capitals", [](SettingsStore &s) { return s.setThemeModeId(u"Dark"_s); }, "settings.theme_mode", "system", true},
      {"notice seen", [](SettingsStore &s) { return s.setBrowserPersistentNoticeSeen(); }, "settings.browser_persistent_notice", true, false},
      {"last conversation", [](SettingsStore &s) { return s.setLastConversationId(u" c_1 "_s); }, "settings.last_conversation", "c_1", false},
      {"memory seeded", [](SettingsStore &s) { return s.setBuiltinMemorySeeded(); }, "settings.builtin_memory_seeded", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Observed o;
    await(c.set(o.settings));
    EXPECT_EQ(o.stored(c.key), c.stored);
    // Compared for equality, so a setter that signals twice fails just like one that forgets to.
    EXPECT_EQ(o.changes, c.notifies ? 1 : 0);
    EXPECT_EQ(o.errorChanges, 0);
  }
}

TEST(SettingsStoreTest, ListsRoundTrip) {
  Observed o;
  McpServerConfig server{u"s1"_s, u"文件"_s, u"npx"_s, {u"-y"_s, u"server"_s}, true};
  ToolHookConfig hook;
  hook.id = u"h1"_s;
  hook.name = u"检查"_s;
  hook.tools = {u"*"_s};
  hook.command = u"/bin/true"_s;
  await(o.settings.setMcpServers({server}));
  await(o.settings.setToolHooks({hook}));
  // Compares whole objects, so a field lost on the way to JSON text and back shows up here. The
  // second list also checks that fields the hook left alone return with the same values.
  EXPECT_EQ(o.settings.mcpServers(), QList<McpServerConfig>{server});
  EXPECT_EQ(o.settings.toolHooks(), QList<ToolHookConfig>{hook});
}

// A getter answers with the new value as soon as the setter has been called. With "/a" and then
// "/b" set and neither task awaited, it must say "/b", and finishing the first task later must not
// bring "/a" back.
TEST(SettingsStoreTest, ValuesChangeBeforeTheWriteIsAwaited) {
  Observed o;
  QCoro::Task<> first = o.settings.setProjectDir(u"/a"_s);
  QCoro::Task<> second = o.settings.setProjectDir(u"/b"_s);
  EXPECT_EQ(o.settings.projectDir(), u"/b"_s);
  await(std::move(first));
  await(std::move(second));
  EXPECT_EQ(o.settings.projectDir(), u"/b"_s);
}

TEST(SettingsStoreTest, NormalizesBrowserDomains) {
  // Input on the left, result on the right, where an empty result means the input was rejected.
  // The first row loses its outer spaces, scheme, port, path and query and is lowercased to
  // "example.com". Leading dots and a "user@" part are dropped too. An underscore, a non-ASCII
  // letter or an inner space rejects the whole input, and so does an address with no host, such as
  // a file URL.
  const std::pair<QString, QString> cases[] = {
      {u"  HTTPS://Example.COM:8080/path?q=1  "_s, u"example.com"_s},
      {u"..News.Example.org"_s, u"news.example.org"_s},
      {u"sub-domain.example.co"_s, u"sub-domain.example.co"_s},
      {u"http://user@127.0.0.1/"_s, u"127.0.0.1"_s},
      {u"my_site.com"_s, u""_s},
      {u"例子.com"_s, u""_s},
      {u"a b.com"_s, u""_s},
      {u"   "_s, u""_s},
      {u"https://"_s, u""_s},
      {u"file:///etc/passwd"_s, u""_s},
      {u"..."_s, u""_s},
  };
  for (const auto &[input, expected] : cases)
    EXPECT_EQ(SettingsStore::normalizeBrowserDomain(input), expected) << input.toStdString();
}

TEST(SettingsStoreTest, DomainListSettersNormaliseDropRepeatsAndNotify) {
  Observed o;
  SettingsStore &s = o.settings;

  await(s.addBrowserAutoOperateDomain(u"..EXAMPLE.com"_s));
  EXPECT_EQ(s.browserAutoOperateDomains(), QStringList{u"example.com"_s});
  EXPECT_EQ(o.changes, 1);
  // Adding a domain already in the list leaves the list alone but still writes and signals, so
  // both counters go from 1 to 2.
  await(s.addBrowserAutoOperateDomain(u"example.com"_s));
  EXPECT_EQ(s.browserAutoOperateDomains(), QStringList{u"example.com"_s});
  EXPECT_EQ(o.changes, 2);
  EXPECT_EQ(o.backing->writes, 2);

  // A name that normalises to nothing stops early: no write and no signal, unlike the repeat
  // above.
  await(s.addBrowserAutoOperateDomain(u"bad_name.com"_s));
  EXPECT_EQ(o.changes, 2);
  EXPECT_EQ(o.backing->writes, 2);

  // Four inputs become one entry: the first two are equal once lowercased, and the empty one and
  // "a b" are rejected. The whole list counts as one change.
  await(s.setBrowserAutoOperateDomains({u"Docs.Qt.io"_s, u"docs.qt.io"_s, u""_s, u"a b"_s}));
  EXPECT_EQ(s.browserAutoOperateDomains(), QStringList{u"docs.qt.io"_s});
  EXPECT_EQ(o.changes, 3);

  // Removing a domain that isn't listed changes nothing in the list, yet it signals like a
  // repeated add.
  await(s.removeBrowserAutoOperateDomain(u"nowhere.net"_s));
  EXPECT_EQ(s.browserAutoOperateDomains(), QStringList{u"docs.qt.io"_s});
  EXPECT_EQ(o.changes, 4);
  // The argument is normalised before the comparison, so a full address removes the bare host
  // "docs.qt.io".
  await(s.removeBrowserAutoOperateDomain(u"https://DOCS.qt.io/qt-6/"_s));
  EXPECT_TRUE(s.browserAutoOperateDomains().isEmpty());
  EXPECT_EQ(o.changes, 5);
}

TEST(SettingsStoreTest, AFailedWriteIsKeptUntilAWriteSucceeds) {
  Observed o;
  o.backing->failWith = u"设置没能写进 /x/preferences.json：磁盘满了"_s;
  await(o.settings.setAutoApprove(true));
  // The new value stays in force although it could not be written; the failure is reported beside
  // it and does not undo it.
  EXPECT_TRUE(o.settings.autoApprove());
  EXPECT_EQ(o.settings.writeError(), o.backing->failWith);
  EXPECT_EQ(o.changes, 1);
  EXPECT_EQ(o.errorChanges, 1);

  // A silent setter stays silent about its value but not about the error.
  o.backing->failWith.reset();
  await(o.settings.setLastConversationId(u"c"_s));
  // The error belongs to the store and not to one setting: a successful write under another key
  // clears what auto approve left behind.
  EXPECT_EQ(o.settings.writeError(), std::nullopt);
  EXPECT_EQ(o.changes, 1);
  EXPECT_EQ(o.errorChanges, 2);
}

TEST(SettingsStoreTest, NoSignalAfterDispose) {
  Observed o;
  // Must be set before the setter runs, because write() looks at it when called. It keeps the
  // setter suspended across dispose().
  o.backing->hold = OneShot<bool>();
  QCoro::Task<> pending = o.settings.setAutoApprove(true);
  o.settings.dispose();
  o.backing->hold->set(true);
  await(std::move(pending));
  // A setter called after dispose() must still finish. The hold is already released, so this write
  // doesn't wait.
  await(o.settings.setAutoApprove(false));
  // Zero also shows that changed comes after the write and not at the call; otherwise the first
  // setter would have counted one before dispose().
  EXPECT_EQ(o.changes, 0);
}

// Through the real file: what a setter wrote is there at the next start.
TEST(SettingsStoreTest, SettingsSurviveARestart) {
  QTemporaryDir folder;
  {
    // The inner scope destroys this store before the folder is opened again, so the values read
    // below can't come from its memory.
    SettingsStore settings(std::make_shared<Preferences>(await(FilePreferencesStore::open(folder.path()))));
    await(settings.setProviderId(u"ollama"_s));
    await(settings.setUnattendedPricePerMillion(12));
    await(settings.addBrowserAutoOperateDomain(u"Example.com"_s));
  }
  SettingsStore settings(std::make_shared<Preferences>(await(FilePreferencesStore::open(folder.path()))));
  EXPECT_EQ(settings.providerId(), u"ollama"_s);
  // Never written by this test: the address follows from the stored provider id through its
  // preset.
  EXPECT_EQ(settings.effectiveBaseUrl(), u"http://127.0.0.1:11434/v1"_s);
  EXPECT_EQ(settings.unattendedPricePerMillion(), 12.0);
  EXPECT_EQ(settings.browserAutoOperateDomains(), QStringList{u"example.com"_s});
  EXPECT_EQ(settings.writeError(), std::nullopt);
}

}  // namespace
}  // namespace q7
