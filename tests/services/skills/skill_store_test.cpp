/*
 * Runs the skill store against real folders: one temporary folder stands in for the asset bundle
 * that holds catalog.json, a second holds the skills folder. The fixture writes a catalogue,
 * usually built from entry(), and hands back a store that reads it. Tests await the store's
 * coroutines and then compare the outcome with the files on disk. What they pin down is which
 * entries parse, how an install leaves a skill file and a marker side by side, and how that marker
 * tells the store's folders from the user's.
 */
#include "services/skills/skill_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "support/owner_only.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// Returns void because a failed ASSERT can only return from the function it stands in; the calling
// test goes on with the failure recorded. The parent folders are made first, since opening a QFile
// creates the file but no folder.
void writeText(const QString &path, const QByteArray &bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// A file that cannot be opened reads as empty, so an empty answer does not prove that the file is
// there.
QByteArray readText(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An entry that passes every rule, so a test can spoil one field and know what caused a refusal.
Json entry(const std::string &id, const std::string &version = "1.0") {
  return Json{{"id", id},
              {"name", "名字"},
              {"summary", "简介"},
              {"version", version},
              {"files", {{"SKILL.md", "---\nname: " + id + "\ndescription: d\n---\n正文"}}}};
}

class SkillStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(assets.isValid() && data.isValid()); }
  // Each call overwrites the same catalog.json, so a test that needs two catalogues awaits the
  // first store's entries before it makes the second store.
  SkillStore storeWith(const Json &catalog) {
    writeText(assets.filePath(u"assets/skill_store/catalog.json"_s), QByteArray::fromStdString(dumpJson(catalog)));
    return SkillStore(skillsDir(), std::make_shared<FolderAssetBundle>(assets.path()));
  }
  QString skillsDir() const { return data.filePath(u"skills"_s); }

  QTemporaryDir assets;
  QTemporaryDir data;
};

TEST(StoreSkill, EntriesFollowTheirRules) {
  struct Case {
    const char *name;
    std::function<void(Json &)> change;
    bool accepted;
  };
  // Each case spoils one thing in a fresh valid entry. An id may have 64 characters but not 65.
  // The case with a newline at the end matters because a regex "$" also matches just before a
  // final newline. A name of one blank passes while a blank SKILL.md does not: the name must only
  // be non-empty, the skill text must hold something other than white space.
  const std::vector<Case> cases = {
      {"as is", [](Json &) {}, true},
      {"id a", [](Json &e) { e["id"] = "a"; }, true},
      {"id with dots and dashes", [](Json &e) { e["id"] = "A1.b_c-d"; }, true},
      {"id of 64", [](Json &e) { e["id"] = std::string(64, 'a'); }, true},
      {"id of 65", [](Json &e) { e["id"] = std::string(65, 'a'); }, false},
      {"id starts with a dot", [](Json &e) { e["id"] = ".x"; }, false},
      {"id starts with a dash", [](Json &e) { e["id"] = "-x"; }, false},
      {"id with a slash", [](Json &e) { e["id"] = "a/b"; }, false},
      {"id with a blank", [](Json &e) { e["id"] = "a b"; }, false},
      {"id with a newline at the end", [](Json &e) { e["id"] = "ab\n"; }, false},
      {"id not a text", [](Json &e) { e["id"] = 7; }, false},
      {"name a blank", [](Json &e) { e["name"] = " "; }, true},
      {"name empty", [](Json &e) { e["name"] = ""; }, false},
      {"no summary", [](Json &e) { e.erase("summary"); }, false},
      {"version empty", [](Json &e) { e["version"] = ""; }, false},
      {"no files", [](Json &e) { e.erase("files"); }, false},
      {"files not an object", [](Json &e) { e["files"] = Json::array(); }, false},
      {"SKILL.md blank", [](Json &e) { e["files"]["SKILL.md"] = " \n\t"; }, false},
      {"SKILL.md not a text", [](Json &e) { e["files"]["SKILL.md"] = 1; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Json value = entry("x");
    c.change(value);
    EXPECT_EQ(StoreSkill::fromJson(value).has_value(), c.accepted);
  }
  EXPECT_FALSE(StoreSkill::fromJson(Json::array()));

  Json tagged = entry("t");
  // Of the five tags, the number and the two blank ones are dropped without failing the entry. The
  // survivors keep their own blanks, so " x " stays " x ", and the skill text is not trimmed
  // either.
  tagged["tags"] = Json::array({" x ", "", 3, "y", "  "});
  tagged["files"]["SKILL.md"] = "  x  ";
  const std::optional<StoreSkill> skill = StoreSkill::fromJson(tagged);
  ASSERT_TRUE(skill);
  EXPECT_EQ(skill->tags, (QStringList{u" x "_s, u"y"_s}));
  EXPECT_EQ(skill->skillText, u"  x  "_s);
}

TEST_F(SkillStoreTest, BothCatalogueShapesGiveTheSameEntries) {
  // The middle entry has only an id. It is left out and its neighbours stay, so three entries give
  // two and "b" moves up to index 1.
  const Json entries = Json::array({entry("a"), Json{{"id", "broken"}}, entry("b")});
  const QList<StoreSkill> wrapped = await(storeWith(Json{{"skills", entries}}).catalog());
  const QList<StoreSkill> bare = await(storeWith(entries).catalog());
  ASSERT_EQ(wrapped.size(), 2);
  EXPECT_EQ(wrapped, bare);
  EXPECT_EQ(wrapped[1].id, u"b"_s);
  // Valid JSON of another shape gives an empty list, not an error; only a missing or unparsable
  // catalogue throws.
  EXPECT_TRUE(await(storeWith(Json{{"items", entries}}).catalog()).isEmpty());
  EXPECT_TRUE(await(storeWith(Json("text")).catalog()).isEmpty());
}

TEST_F(SkillStoreTest, ABrokenCatalogueFailsAndIsTriedAgain) {
  SkillStore store(skillsDir(), std::make_shared<FolderAssetBundle>(assets.path()));
  // No catalogue has been written yet, so this error comes from the asset bundle. The file that
  // exists but does not parse gives the store's own error instead.
  EXPECT_THROW(await(store.catalog()), AssetError);
  writeText(assets.filePath(u"assets/skill_store/catalog.json"_s), "{broken");
  SkillStore broken(skillsDir(), std::make_shared<FolderAssetBundle>(assets.path()));
  EXPECT_THROW(await(broken.catalog()), SkillStoreError);
}

TEST_F(SkillStoreTest, InstallWritesTheSkillAndItsMarker) {
  // ManualClock counts in microseconds, hence the factor of 1000. The moment is built from local
  // time, so the marker text expected below holds in any time zone.
  ManualClock clock(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 2, 30)).toMSecsSinceEpoch() * 1000);
  ScopedClock scoped(clock);
  // Q7's own data: the user's alone, whatever the umask.
  test::ScopedUmask loosest(0);
  SkillStore store = storeWith(Json{{"skills", {entry("weekly", "2.1")}}});

  // An unknown id is an ordinary outcome, not an exception.
  EXPECT_EQ(await(store.install(u"nothing"_s)), SkillInstallOutcome::notFound);
  EXPECT_EQ(await(store.install(u"weekly"_s)), SkillInstallOutcome::installed);
  EXPECT_EQ(readText(store.skillFile(u"weekly"_s)), "---\nname: weekly\ndescription: d\n---\n正文");
  EXPECT_EQ(readText(store.markerFile(u"weekly"_s)),
            "{\n  \"id\": \"weekly\",\n  \"name\": \"名字\",\n  \"version\": \"2.1\",\n  \"source\": \"builtin-store\",\n"
            "  \"installedAt\": \"2026-03-07T09:05:02.030\"\n}");
  EXPECT_EQ(await(store.installedVersion(u"weekly"_s)), u"2.1"_s);
  // The marker written by the install is what makes this folder the store's.
  EXPECT_FALSE(await(store.isUserOwned(u"weekly"_s)));
  EXPECT_EQ(test::openToOthers(skillsDir()), QStringList{});

  // Again: both files are written anew.
  clock.advance(1500);
  EXPECT_EQ(await(store.install(u"weekly"_s)), SkillInstallOutcome::installed);
  // 1500 ms after 09:05:02.030 is 09:05:03.530, which shows that the marker was rewritten and not
  // left from the first install.
  EXPECT_TRUE(readText(store.markerFile(u"weekly"_s)).contains("\"installedAt\": \"2026-03-07T09:05:03.530\""));
  EXPECT_EQ(test::openToOthers(skillsDir()), QStringList{});
}

TEST_F(SkillStoreTest, AUsersFolderIsNeverTouched) {
  SkillStore store = storeWith(Json::array({entry("mine")}));
  // A skill file without a marker beside it is what a user's own skill looks like.
  writeText(store.skillFile(u"mine"_s), "我的技能");
  EXPECT_TRUE(await(store.isUserOwned(u"mine"_s)));
  EXPECT_EQ(await(store.install(u"mine"_s)), SkillInstallOutcome::refusedUserOwned);
  EXPECT_FALSE(await(store.uninstall(u"mine"_s)));
  EXPECT_EQ(readText(store.skillFile(u"mine"_s)), "我的技能");
  // A refused install must leave no marker behind, or the folder would count as the store's from
  // then on and could be overwritten or removed.
  EXPECT_FALSE(QFileInfo::exists(store.markerFile(u"mine"_s)));
  EXPECT_FALSE(await(store.uninstall(u"absent"_s)));
}

// Either file's path taken by a folder: the install fails, yet the folder
// never becomes the user's, and the install goes through once the obstacle
// is gone.
TEST_F(SkillStoreTest, AFailedInstallNeverMakesTheFolderTheUsers) {
  SkillStore store = storeWith(Json::array({entry("blocked")}));
  for (const QString &obstacle : {store.skillFile(u"blocked"_s), store.markerFile(u"blocked"_s)}) {
    SCOPED_TRACE(obstacle.toStdString());
    // Clears what the round before installed. In the first round there is no folder yet, which
    // removeRecursively counts as success.
    ASSERT_TRUE(QDir(skillsDir() + u"/blocked"_s).removeRecursively());
    // Makes a folder at the very path where the install has to write a file.
    ASSERT_TRUE(QDir().mkpath(obstacle));
    EXPECT_THROW(await(store.install(u"blocked"_s)), SkillStoreError);
    EXPECT_FALSE(await(store.isUserOwned(u"blocked"_s)));

    ASSERT_TRUE(QDir(obstacle).removeRecursively());
    EXPECT_EQ(await(store.install(u"blocked"_s)), SkillInstallOutcome::installed);
    EXPECT_TRUE(QFileInfo(store.skillFile(u"blocked"_s)).isFile());
    EXPECT_EQ(await(store.installedVersion(u"blocked"_s)), u"1.0"_s);
  }
}

TEST_F(SkillStoreTest, UninstallRemovesOnlyTheStoresFiles) {
  SkillStore store = storeWith(Json::array({entry("kept"), entry("gone")}));
  ASSERT_EQ(await(store.install(u"kept"_s)), SkillInstallOutcome::installed);
  ASSERT_EQ(await(store.install(u"gone"_s)), SkillInstallOutcome::installed);
  // A file the store did not write keeps the folder alive: "kept" loses the skill and its marker
  // but stays with notes.txt, while "gone" is left empty and goes altogether.
  writeText(skillsDir() + u"/kept/notes.txt"_s, "extra");

  EXPECT_TRUE(await(store.uninstall(u"kept"_s)));
  EXPECT_EQ(QDir(skillsDir() + u"/kept"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"notes.txt"_s});
  EXPECT_TRUE(await(store.uninstall(u"gone"_s)));
  EXPECT_FALSE(QFileInfo::exists(skillsDir() + u"/gone"_s));
  // With nothing left to remove, the answer is false and not an error.
  EXPECT_FALSE(await(store.uninstall(u"gone"_s)));
}

TEST_F(SkillStoreTest, InstalledVersionNeedsANonEmptyTextVersion) {
  SkillStore store = storeWith(Json::array());
  // Only a non-empty text counts as a version. A number, a missing key, an array or text that is
  // not JSON all give no version, and none of them throws.
  const std::pair<QByteArray, std::optional<QString>> cases[] = {
      {R"({"version":"3"})", u"3"_s}, {R"({"version":3})", std::nullopt}, {R"({"version":""})", std::nullopt},
      {R"({"id":"x"})", std::nullopt}, {"not json", std::nullopt},       {R"(["3"])", std::nullopt},
  };
  for (const auto &[marker, expected] : cases) {
    // No SKILL.md is written here, so the answer comes from the marker alone.
    writeText(store.markerFile(u"v"_s), marker);
    EXPECT_EQ(await(store.installedVersion(u"v"_s)), expected) << marker.toStdString();
  }
  EXPECT_EQ(await(store.installedVersion(u"none"_s)), std::nullopt);
}

}  // namespace
}  // namespace q7
