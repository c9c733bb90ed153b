/*
 * Checks the behaviour card against stored settings: price text, tool hooks, the auto mode and
 * code tool switches, and the project folder with its rules file. Tests change a setting through
 * the card or directly through the settings object, then read the card's text and the number of
 * chat resets. Resets are compared with a count taken at the start of the step, because only the
 * difference matters. A card reads its opening price when it is given the settings, so seeing a
 * newly stored price there takes a new card.
 */
#include "providers/settings/behaviour_card_state.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include "providers/settings/settings_texts.h"
#include "settings_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

class BehaviourCardTest : public test::SettingsCardTest {
 protected:
  // Stands for opening the page anew. The card gets a plain pointer to the fixture's settings,
  // which must outlive it.
  std::unique_ptr<BehaviourCardState> open() {
    auto card = std::make_unique<BehaviourCardState>();
    card->setSettings(settings.get());
    return card;
  }
};

TEST(PriceFieldTest, ShownPrices) {
  // Four decimals survive, while 0.00001 is rounded to "0". Zero, negative and not-a-number mean
  // no price and give an empty text, so "0" and empty are different answers.
  const struct {
    double stored;
    QString shown;
  } cases[] = {{2, u"2"_s},         {0.5, u"0.5"_s},          {1.25, u"1.25"_s}, {12.3456, u"12.3456"_s},
               {10, u"10"_s},       {100.05, u"100.05"_s},    {0.00001, u"0"_s}, {0, QString()},
               {-1, QString()},     {std::nan(""), QString()}};
  for (const auto &c : cases) EXPECT_EQ(settings_text::priceText(c.stored), c.shown) << c.stored;
}

TEST(PriceFieldTest, TypedPrices) {
  // Full-width commas are dropped wherever they stand, so "1，2，3.5" becomes 123.5, but an ASCII
  // comma spoils the whole text. So does anything after the number, as in "2元". 1e400 is too large
  // for a double and counts as no price, like the typed "inf".
  const struct {
    QString typed;
    double stored;
  } cases[] = {{u"2"_s, 2},           {u" 0.5 "_s, 0.5},  {u"1，000"_s, 1000}, {u"1，2，3.5"_s, 123.5},
               {u""_s, 0},            {u"abc"_s, 0},      {u"-3"_s, 0},        {u"1,000"_s, 0},
               {u"nan"_s, 0},         {u"inf"_s, 0},      {u"1e400"_s, 0},     {u"2元"_s, 0}};
  for (const auto &c : cases) EXPECT_EQ(settings_text::parsePrice(c.typed), c.stored) << c.typed.toStdString();
}

TEST_F(BehaviourCardTest, PriceFieldOpensWithTheStoredPriceAndStoresWhatIsTyped) {
  EXPECT_EQ(open()->initialPriceText(), QString());
  await(settings->setUnattendedPricePerMillionAsync(3));
  auto card = open();
  EXPECT_EQ(card->initialPriceText(), u"3"_s);

  await(card->savePriceAsync(u"1，000"_s));
  EXPECT_EQ(settings->unattendedPricePerMillion(), 1000);
  // The field keeps what the user typed: nothing rewrites it while open.
  EXPECT_EQ(card->initialPriceText(), u"3"_s);
  await(card->savePriceAsync(u"-3"_s));
  // A refused text does not keep the 1000 from before: it stores 0, which the next card shows as
  // an empty field.
  EXPECT_EQ(settings->unattendedPricePerMillion(), 0);
  EXPECT_EQ(open()->initialPriceText(), QString());
}

TEST_F(BehaviourCardTest, HooksSummary) {
  auto card = open();
  EXPECT_EQ(card->hooksSummary(), u"没配。工具结果会原样回给模型。"_s);
  QList<ToolHookConfig> hooks;
  for (int i = 0; i < 3; ++i) {
    ToolHookConfig hook;
    hook.id = u"hook_%1"_s.arg(i);
    hook.command = u"true"_s;
    hook.tools = {u"*"_s};
    // Switches off the middle one of three, so the summary must count 3 in all and 2 enabled. The
    // card that was already open picks up the change.
    hook.enabled = i != 1;
    hooks.append(hook);
  }
  await(settings->setToolHooksAsync(hooks));
  EXPECT_EQ(card->hooksSummary(), u"3 条，启用 2 条。"_s);
}

TEST_F(BehaviourCardTest, AutoModeAndAccessAreStoredWithoutAndWithAReset) {
  auto card = open();
  EXPECT_FALSE(card->autoApprove());
  EXPECT_TRUE(card->allowCodeTools());
  const int start = chat.resets;
  await(card->setAutoApproveAsync(true));
  EXPECT_TRUE(card->autoApprove());
  // Auto mode takes effect without a reset, while changing the access to code tools costs exactly
  // one.
  EXPECT_EQ(chat.resets, start);
  await(card->setAllowCodeToolsAsync(false));
  EXPECT_FALSE(card->allowCodeTools());
  EXPECT_EQ(chat.resets, start + 1);
}

// Creates the parent folder too, which ".tolvane/rules.md" needs. A failed ASSERT leaves this
// function but not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

TEST_F(BehaviourCardTest, RulesFileFoundInTheProjectFolder) {
  // Each case fills a fresh folder and names the file the card should pick. A candidate that is a
  // folder, is blank or is not valid UTF-8 is passed over, and the search goes on to the next
  // name.
  const struct {
    const char *name;
    std::vector<std::pair<QString, QByteArray>> files;
    std::vector<QString> folders;
    QString shown;
  } cases[] = {
      {"only the hidden rules", {{u".tolvane/rules.md"_s, "规则"}}, {}, u".tolvane/rules.md"_s},
      {"AGENTS.md first", {{u"AGENTS.md"_s, "a"}, {u"TOLVANE.md"_s, "t"}}, {}, u"AGENTS.md"_s},
      {"a folder named AGENTS.md", {{u"TOLVANE.md"_s, "t"}}, {u"AGENTS.md"_s}, u"TOLVANE.md"_s},
      {"invalid UTF-8", {{u"AGENTS.md"_s, "\xff\xfe bad"}, {u".tolvane/rules.md"_s, "r"}}, {}, u".tolvane/rules.md"_s},
      {"blank", {{u"AGENTS.md"_s, " \n\t "}, {u"TOLVANE.md"_s, "t"}}, {}, u"TOLVANE.md"_s},
      {"none qualifies", {{u"AGENTS.md"_s, ""}}, {u"TOLVANE.md"_s}, QString()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir project;
    for (const auto &[name, bytes] : c.files) writeFile(project.filePath(name), bytes);
    for (const QString &folder : c.folders) ASSERT_TRUE(QDir(project.path()).mkpath(folder));
    // The blanks around the path are trimmed before it is stored, as the next line checks.
    await(settings->setProjectDirAsync(u"  "_s + project.path() + u" "_s));
    EXPECT_EQ(settings->projectDir(), project.path());
    auto card = open();
    EXPECT_EQ(card->projectFolder(), project.path());
    EXPECT_EQ(card->rulesFileName(), c.shown);
  }
}

TEST_F(BehaviourCardTest, RulesAreLookedUpOnlyWhenTheFolderChanges) {
  QTemporaryDir first;
  QTemporaryDir second;
  writeFile(second.filePath(u"AGENTS.md"_s), "a");
  auto card = open();
  // Opening the card costs one lookup, even with no folder set.
  EXPECT_EQ(card->rulesLookups(), 1);
  EXPECT_EQ(card->rulesFileName(), QString());

  // These changes reach the card as well, but the folder is the same, so the disk is not searched
  // again.
  await(settings->setThemeModeAsync(ThemeMode::Dark));
  await(settings->setAutoApproveAsync(true));
  EXPECT_EQ(card->rulesLookups(), 1);

  const int start = chat.resets;
  await(card->saveProjectDirAsync(u" "_s + second.path() + u" "_s));
  EXPECT_EQ(settings->projectDir(), second.path());
  EXPECT_EQ(card->rulesFileName(), u"AGENTS.md"_s);
  EXPECT_EQ(card->rulesLookups(), 2);
  EXPECT_EQ(chat.resets, start + 1);

  // Saving it empty is clearing it.
  await(card->saveProjectDirAsync(u"   "_s));
  EXPECT_EQ(card->projectFolder(), QString());
  EXPECT_EQ(card->rulesFileName(), QString());
  // Clearing the folder is a change like any other and resets the chat once more.
  EXPECT_EQ(chat.resets, start + 2);
}

TEST_F(BehaviourCardTest, ClosingThePageWhileTheFolderIsStoredStillResets) {
  auto card = open();
  const int start = chat.resets;
  // Starts the save without waiting, and the card is destroyed on the next line. The reset must
  // still come, so the work under way may not depend on the card being alive.
  card->saveProjectDir(u"/srv/project"_s);
  card.reset();
  ASSERT_TRUE(pumpUntil([&] { return chat.resets == start + 1; }));
  EXPECT_EQ(settings->projectDir(), u"/srv/project"_s);
}

// The flag picks the form of the example path: a drive letter with backslashes for true, a home
// folder path for false.
TEST(ProjectFolderHintTest, EachProfileShowsItsOwnPaths) {
  EXPECT_EQ(settings_text::projectFolderHint(true), u"例如 D:\\work\\my-project"_s);
  EXPECT_EQ(settings_text::projectFolderHint(false), u"例如 ~/work/my-project"_s);
}

}  // namespace
}  // namespace q7
