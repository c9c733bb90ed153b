/*
 * Checks the one-line summaries that SettingsSummaries builds, and the key status texts of
 * settings_text. The fixture hands a settings provider and a skills provider to one summaries
 * object. A test changes a setting through its async writer, awaits the write and reads the
 * summary again, so the text has to follow the provider without a refresh call. The locked keyring
 * test swaps in a second provider over the same backend and swaps the first one back before it
 * ends.
 */
#include "providers/settings/settings_summaries.h"

#include <QSignalSpy>

#include "providers/settings/settings_texts.h"
#include "settings_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

class SettingsHomeTest : public test::SettingsCardTest {
 protected:
  void SetUp() override {
    SettingsCardTest::SetUp();
    skillsState = std::make_unique<SkillsProvider>(skills);
    home.setSettings(settings.get());
    home.setSkills(skillsState.get());
  }

  std::shared_ptr<test::CountedSkills> skills = std::make_shared<test::CountedSkills>(20);
  std::unique_ptr<SkillsProvider> skillsState;
  // Declared last, so it is destroyed first, while the skills provider it was given is still
  // alive.
  SettingsSummaries home;
};

TEST_F(SettingsHomeTest, SummariesOfUntouchedSettings) {
  EXPECT_EQ(home.model(), u"深度求索 · 还没设置 Key"_s);
  EXPECT_EQ(home.behaviour(), u"自动模式关 · 项目目录未设 · 浏览器临时"_s);
  EXPECT_EQ(home.ability(), u"没有连接器 · 20 个技能"_s);
  EXPECT_EQ(home.appearance(), u"跟随系统 · tolvane v38"_s);
}

TEST_F(SettingsHomeTest, SummariesFollowEveryChange) {
  QSignalSpy moved(&home, &SettingsSummaries::changed);

  ASSERT_TRUE(await(settings->saveApiKeyAsync(u"sk-1"_s)));
  EXPECT_EQ(home.model(), u"深度求索 · deepseek-flash"_s);
  await(settings->clearApiKeyAsync());
  EXPECT_EQ(home.model(), u"深度求索 · 还没设置 Key"_s);

  await(settings->setAutoApproveAsync(true));
  // The blanks around the path do not stop it from counting as set; the summary says only whether
  // there is a folder, not which one.
  await(settings->setProjectDirAsync(u"  /work/p  "_s));
  await(settings->setBrowserProfileModeAsync(BrowserProfile::Persistent));
  EXPECT_EQ(home.behaviour(), u"自动模式开 · 项目目录已设 · 浏览器持久"_s);
  // Blanks alone are no folder.
  await(settings->setProjectDirAsync(u"   "_s));
  EXPECT_EQ(home.behaviour(), u"自动模式开 · 项目目录未设 · 浏览器持久"_s);

  // A list whose only server is switched off gets its own wording, different from the 没有连接器 of an
  // empty list.
  McpServerConfig off;
  off.id = u"mcp-1"_s;
  off.command = u"npx"_s;
  off.enabled = false;
  await(settings->setMcpServersAsync({off}));
  skills->nextCount = 3;
  await(skillsState->reloadAsync());
  EXPECT_EQ(home.ability(), u"连接器都关掉了 · 3 个技能"_s);
  // Configured is not connected: no chat has connected anything yet. The
  // server switched off is not counted.
  McpServerConfig on = off;
  on.id = u"mcp-2"_s;
  on.enabled = true;
  await(settings->setMcpServersAsync({off, on}));
  EXPECT_EQ(home.ability(), u"连接器已连上 0 / 1 台 · 3 个技能"_s);

  const struct {
    ThemeMode mode;
    QString summary;
  } themes[] = {{ThemeMode::Light, u"白天 · tolvane v38"_s},
                {ThemeMode::Dark, u"深色 · tolvane v38"_s},
                {ThemeMode::System, u"跟随系统 · tolvane v38"_s}};
  for (const auto &theme : themes) {
    // Counted afresh for each theme, so each write has to announce itself. System is the starting
    // value; it comes after Dark, where writing it is a real change.
    const qsizetype before = moved.size();
    await(settings->setThemeModeAsync(theme.mode));
    EXPECT_GT(moved.size(), before);
    EXPECT_EQ(home.appearance(), theme.summary);
  }
}

TEST(SettingsTextTest, KeyStatusLines) {
  // Loading wins over what is already known: a key of length 9 is passed in, yet the line says
  // only that it is being read.
  EXPECT_EQ(settings_text::keyStatus(true, true, 9), u"读取中…"_s);
  EXPECT_EQ(settings_text::keyStatus(false, true, 9), u"Key 已设置（9 位）"_s);
  EXPECT_EQ(settings_text::keyStatus(false, false, 0), u"还没设置 Key"_s);
  // Without a keyring every place that says a key is kept says for how long.
  EXPECT_EQ(settings_text::keyStatus(false, true, 18, true), u"Key 已设置（18 位，只在这次运行里有效）"_s);
  EXPECT_EQ(settings_text::keyStatus(false, false, 0, true), u"还没设置 Key"_s);
  EXPECT_EQ(settings_text::keySaved(false), u"Key 已保存"_s);
  EXPECT_EQ(settings_text::keySaved(true), u"Key 已保存，但只在这次运行里有效（系统钥匙串用不了），关掉 tolvane 就得重新填"_s);
}

// A stored key behind a locked keyring is said as such, never as a missing
// key; a key saved afterwards is a key again.
TEST_F(SettingsHomeTest, AKeyBehindALockedKeyringIsNotCalledMissing) {
  // Put straight into the backend before the provider exists, because the provider starts reading
  // its key on construction.
  backend->entries[SecureStore::apiKeyNameFor(u"deepseek"_s)] = u"sk-stored"_s;
  backend->locked = true;
  SettingsProvider reopened(secure, files.settings);
  ASSERT_TRUE(pumpUntil([&] { return !reopened.keyLoading(); }));
  home.setSettings(&reopened);
  EXPECT_TRUE(reopened.keyLocked());
  EXPECT_FALSE(reopened.hasKey());
  EXPECT_EQ(reopened.keyError(), QString());
  EXPECT_EQ(home.model(), u"深度求索 · 钥匙串没解锁"_s);
  EXPECT_EQ(settings_text::keyStatus(false, false, 0, false, true), u"钥匙串没解锁，读不到已存的 Key"_s);

  backend->locked = false;
  ASSERT_TRUE(await(reopened.saveApiKeyAsync(u"sk-new"_s)));
  EXPECT_FALSE(reopened.keyLocked());
  EXPECT_EQ(home.model(), u"深度求索 · deepseek-flash"_s);
  // The local provider dies before the fixture's summaries object, which would otherwise keep
  // pointing at it.
  home.setSettings(settings.get());
}

}  // namespace
}  // namespace q7
