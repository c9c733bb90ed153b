// The skill store page's state over a temporary skill folder and a
// catalogue written for each test.

#include "providers/skill_store_page_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/util/async.h"
#include "core/util/json.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

// A failed ASSERT leaves only this helper, not the calling test, and it needs a function that
// returns void. The bytes are flushed when the local file object closes on return.
void writeText(const QString &path, const QByteArray &bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// A file that cannot be opened reads as empty, so comparing with the expected text fails without a
// separate check.
QByteArray readText(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The body goes into the SKILL.md of the entry, so two versions with different bodies can be told
// apart on disk after an update.
Json entry(const std::string &id, const std::string &version, const std::string &body = "正文") {
  return Json{{"id", id},
              {"name", "名字 " + id},
              {"summary", "简介"},
              {"tags", {"a"}},
              {"version", version},
              {"files", {{"SKILL.md", "---\nname: " + id + "\ndescription: d\n---\n" + body}}}};
}

class SkillStorePageStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(assets.isValid() && data.isValid()); }

  // A page over a store of this catalogue; every reload of the skills it
  // asks for is counted.
  std::unique_ptr<SkillStorePageState> pageWith(const Json &catalog) {
    writeText(assets.filePath(u"assets/skill_store/catalog.json"_s), QByteArray::fromStdString(dumpJson(catalog)));
    // Replaces the fixture's store but keeps the skills folder. A second page in the same test
    // therefore finds what the first one installed.
    store = std::make_shared<SkillStore>(skillsDir(), std::make_shared<FolderAssetBundle>(assets.path()));
    auto page = std::make_unique<SkillStorePageState>();
    page->setStore(store, [this]() -> QCoro::Task<> { return countReload(reloads, gate); });
    await(page->loadAsync());
    return page;
  }
  // Static, with the shared pointers taken by value: they live in the coroutine's frame, so a
  // reload that is still waiting does not depend on the page or on the lambda that started it.
  static QCoro::Task<> countReload(std::shared_ptr<int> reloads, std::shared_ptr<std::optional<OneShot<bool>>> gate) {
    ++*reloads;
    if (*gate) {
      // Waits on a local copy, so a test can put a new gate in place without touching what this
      // reload is waiting for.
      const OneShot<bool> held = **gate;
      co_await held.wait();
    }
  }
  QString skillsDir() const { return data.filePath(u"skills"_s); }
  // An index past the end gives an empty map, whose values read as empty strings.
  static QVariantMap row(const SkillStorePageState &page, int i) { return page.entryRows().value(i).toMap(); }

  QTemporaryDir assets;
  QTemporaryDir data;
  std::shared_ptr<SkillStore> store;
  std::shared_ptr<int> reloads = std::make_shared<int>(0);
  std::shared_ptr<std::optional<OneShot<bool>>> gate = std::make_shared<std::optional<OneShot<bool>>>();
};

TEST_F(SkillStorePageStateTest, InstallUpdateAndTheStatesOfEachEntry) {
  auto page = pageWith(Json::array({entry("alpha", "1.0", "第一版"), entry("mine", "1.0")}));
  // Written by hand, without the marker file an install leaves behind. That is what makes the
  // entry count as the user's own, although its id is in the catalogue.
  writeText(skillsDir() + u"/mine/SKILL.md"_s, "---\nname: mine\ndescription: 我的\n---\n我自己写的");
  await(page->loadAsync());
  EXPECT_EQ(row(*page, 0).value(u"state"_s).toString(), u"none"_s);
  EXPECT_EQ(row(*page, 0).value(u"chip"_s).toString(), u""_s);
  EXPECT_EQ(row(*page, 1).value(u"chip"_s).toString(), u"你自己写的"_s);

  page->select(u"mine"_s);
  EXPECT_EQ(page->detail().value(u"installLabel"_s).toString(), u""_s);
  EXPECT_FALSE(page->detail().value(u"uninstall"_s).toBool());
  EXPECT_TRUE(page->detail().value(u"statusLine"_s).toString().startsWith(u"技能目录里已经有一个同名的"_s));
  QSignalSpy messages(page.get(), &SkillStorePageState::message);
  // The page offers no install label here, but a direct call must leave the file alone as well and
  // explain itself in a message.
  await(page->installAsync(u"mine"_s));
  EXPECT_EQ(readText(skillsDir() + u"/mine/SKILL.md"_s), "---\nname: mine\ndescription: 我的\n---\n我自己写的");
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0][0].toString().startsWith(u"技能目录里已经有一个同名的、你自己写的技能。没动它"_s));
  EXPECT_EQ(*reloads, 0);  // nothing changed, nothing reloaded

  page->select(u"alpha"_s);
  EXPECT_EQ(page->detail().value(u"installLabel"_s).toString(), u"装上"_s);
  await(page->installAsync(u"alpha"_s));
  EXPECT_EQ(*reloads, 1);
  EXPECT_EQ(messages.last()[0].toString(), u"装上了「名字 alpha」，模型现在就能用。"_s);
  EXPECT_EQ(messages.last()[1].toInt(), 3000);
  EXPECT_EQ(row(*page, 0).value(u"chip"_s).toString(), u"已装"_s);
  EXPECT_EQ(page->detail().value(u"installLabel"_s).toString(), u"重新装上"_s);
  EXPECT_TRUE(page->detail().value(u"uninstall"_s).toBool());
  EXPECT_EQ(page->selected(), u"alpha"_s);  // the selection survives loads

  // A new version in the catalogue; then a marker without any version.
  auto newer = pageWith(Json::array({entry("alpha", "2.0", "第二版")}));
  // The folder still holds the install of version 1.0 made through the first page, and the new
  // catalogue offers 2.0, so the entry is shown as updatable.
  EXPECT_EQ(row(*newer, 0).value(u"chip"_s).toString(), u"可更新"_s);
  newer->select(u"alpha"_s);
  EXPECT_EQ(newer->detail().value(u"installLabel"_s).toString(), u"更新到 2.0"_s);
  await(newer->installAsync(u"alpha"_s));
  EXPECT_TRUE(readText(store->skillFile(u"alpha"_s)).endsWith("第二版"));
  EXPECT_EQ(row(*newer, 0).value(u"chip"_s).toString(), u"已装"_s);

  // The marker still says the store installed the skill, but gives no version to compare with 2.0,
  // so an update is offered instead of calling it current.
  writeText(store->markerFile(u"alpha"_s), R"({"id": "alpha"})");
  await(newer->loadAsync());
  EXPECT_EQ(row(*newer, 0).value(u"chip"_s).toString(), u"可更新"_s);
}

TEST_F(SkillStorePageStateTest, UninstallOnlyWhatTheStoreInstalled) {
  auto page = pageWith(Json::array({entry("alpha", "1.0"), entry("hand", "1.0")}));
  await(page->installAsync(u"alpha"_s));
  QSignalSpy messages(page.get(), &SkillStorePageState::message);
  await(page->uninstallAsync(u"alpha"_s));
  EXPECT_EQ(messages.last()[0].toString(), u"卸载了「名字 alpha」。"_s);
  EXPECT_FALSE(QFileInfo::exists(skillsDir() + u"/alpha"_s));
  // One reload for the install and one for the uninstall. The refused uninstall further down must
  // leave the count at two.
  EXPECT_EQ(*reloads, 2);

  writeText(skillsDir() + u"/hand/SKILL.md"_s, "---\nname: hand\ndescription: d\n---\n手写");
  await(page->uninstallAsync(u"hand"_s));
  EXPECT_EQ(messages.last()[0].toString(), u"这一个不是商店装的，没动它。"_s);
  EXPECT_TRUE(QFileInfo::exists(skillsDir() + u"/hand/SKILL.md"_s));
  EXPECT_EQ(*reloads, 2);
}

TEST_F(SkillStorePageStateTest, TwoQuickTapsInstallOnceAndLeavingLetsTheInstallFinish) {
  auto page = pageWith(Json::array({entry("alpha", "1.0")}));
  *gate = OneShot<bool>();
  QSignalSpy messages(page.get(), &SkillStorePageState::message);
  // Starts the work without waiting for it. The second call finds the page busy and is dropped, so
  // there is one reload and one message, not a second message about the refusal.
  page->install(u"alpha"_s);
  page->install(u"alpha"_s);
  EXPECT_TRUE(page->busy());
  // The reload has begun and is held at the gate, so the install is still unfinished at this
  // point.
  ASSERT_TRUE(pumpUntil([&] { return *reloads == 1; }));
  (*gate)->set(true);
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
  EXPECT_EQ(*reloads, 1);
  EXPECT_EQ(messages.size(), 1);

  // Leaving while the install waits for the reload.
  auto leaving = pageWith(Json::array({entry("beta", "1.0")}));
  *gate = OneShot<bool>();
  leaving->install(u"beta"_s);
  ASSERT_TRUE(pumpUntil([&] { return *reloads == 2; }));
  // Destroys the page while its install is suspended in the reload. The gate is opened afterwards,
  // so the coroutine resumes without its page.
  leaving.reset();
  (*gate)->set(true);
  // Gives the resumed install time to run to its end before the skill file and its marker are
  // looked for.
  test::pump(100);
  EXPECT_TRUE(QFileInfo::exists(store->skillFile(u"beta"_s)));
  EXPECT_TRUE(QFileInfo::exists(store->markerFile(u"beta"_s)));
}

TEST_F(SkillStorePageStateTest, AnUnreadableCatalogueShowsOnlyItsError) {
  writeText(assets.filePath(u"assets/skill_store/catalog.json"_s), "{broken");
  SkillStorePageState page;
  // No reload callback is given, as this test only loads and installs nothing.
  page.setStore(std::make_shared<SkillStore>(skillsDir(), std::make_shared<FolderAssetBundle>(assets.path())), {});
  await(page.loadAsync());
  // Only the beginning is compared, so whatever detail follows the fixed text is left open.
  EXPECT_TRUE(page.error().startsWith(QString::fromUtf16(SkillStorePageState::kOpenFailed)));
  EXPECT_FALSE(page.loaded());
}

}  // namespace
}  // namespace q7
