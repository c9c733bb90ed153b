/*
 * Loads skills, memories and audit entries into one EvolutionData and checks what each source
 * contributes. The fixture supplies temporary folders and helpers that write skill files and a
 * small store catalog, so the loader reads real files and a real SQLite database. Skills come from
 * the app's folder and from a project folder, and each is labelled with its origin. A source that
 * is absent gives an empty list, while one that fails adds a text to errors and does not stop the
 * others.
 */
#include "services/evolution/evolution_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "core/util/json.h"
#include "services/assets/asset_bundle.h"
#include "services/logs/local_code_audit_log.h"
#include "services/skills/skill_loader.h"
#include "services/skills/skill_store.h"
#include "services/storage/sqlite_memory_store.h"
#include "services/storage/storage_test_support.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// Creates the parent folders first, so callers can name deep paths directly. The mode is combined
// with WriteOnly: the default replaces the content, Append adds to an existing log. A failed
// ASSERT leaves only this helper, not the calling test.
void writeText(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::Truncate) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | mode));
  file.write(bytes);
}

// The name in this header, not the folder's, is what the loader reports: the project folder
// "deploy" shows up as 部署.
QByteArray skillText(const QByteArray &name, const QByteArray &description) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n正文";
}

// Stands in for a broken database. The co_return after the throw is never reached, but it makes
// all() a coroutine, so the exception is kept in the task and surfaces when the loader awaits it.
class FailingMemoryStore final : public MemoryStore {
 public:
  QCoro::Task<QList<MemoryEntry>> all() override {
    throw ArgumentError(u"数据库坏了"_s);
    co_return {};
  }
  QCoro::Task<int> count() override { co_return 0; }
  QCoro::Task<> close() override { co_return; }

 protected:
  QCoro::Task<> saveEntry(MemoryEntry) override { co_return; }
  QCoro::Task<> removeEntry(QString) override { co_return; }
};

class EvolutionLoaderTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ASSERT_TRUE(assets_.isValid() && project_.isValid());
  }
  // Only names a path. One test leaves it absent and another puts a plain file there to make the
  // folder unreadable.
  QString skillsDir() const { return filePath(u"skills"_s); }
  QString projectSkill(const QString &name) const {
    return project_.filePath(u".tolvane/skills/"_s + name + u"/SKILL.md"_s);
  }
  // Writes a catalog with the single skill "weekly" and returns a store that reads it and installs
  // into skillsDir(). The catalog lives in assets_, a fixture member, so it is still on disk when
  // the returned store is used.
  SkillStore store() {
    const Json catalog = Json::array(
        {Json{{"id", "weekly"},
              {"name", "周报"},
              {"summary", "s"},
              {"version", "1.0"},
              {"files", {{"SKILL.md", toStd(QString::fromUtf8(skillText("weekly", "写周报")))}}}}});
    writeText(assets_.filePath(u"assets/skill_store/catalog.json"_s), QByteArray::fromStdString(dumpJson(catalog)));
    return SkillStore(skillsDir(), std::make_shared<FolderAssetBundle>(assets_.path()));
  }

  QTemporaryDir assets_;
  QTemporaryDir project_;
};

TEST_F(EvolutionLoaderTest, ReadsRealFoldersStoresAndLogs) {
  // Loading once from the application's own bundle fills the folder with the built-in skills that
  // are counted further down.
  await(SkillLoader(skillsDir(), rootAssetBundle()).load());
  {
    // Our install writes microseconds.
    ManualClock clock(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 2, 30)).toMSecsSinceEpoch() * 1000 + 500);
    // The fake time applies to this block only. It stands at 09:05:02.030500, and the loaded time
    // is expected as 09:05:02.030: the 500 microseconds are cut off.
    ScopedClock scoped(clock);
    ASSERT_EQ(await(store().install(u"weekly"_s)), SkillInstallOutcome::installed);
  }
  writeText(skillsDir() + u"/old-store/SKILL.md"_s, skillText("old-store", "没有安装时间"));
  // This record has no install time, so the loader must fall back to the modification time of
  // SKILL.md.
  writeText(skillsDir() + u"/old-store/.store.json"_s, R"({"id": "old-store", "version": "1.0"})");
  // A file without a header is still listed, under its folder name, with an empty description and
  // as the user's own skill.
  writeText(skillsDir() + u"/broken/SKILL.md"_s, "no header at all");
  // A folder without SKILL.md yields neither a skill nor an error.
  ASSERT_TRUE(QDir().mkpath(skillsDir() + u"/empty"_s));
  writeText(projectSkill(u"deploy"_s), skillText("部署", "项目里的部署"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(projectSkill(u"zero"_s)).absolutePath()));
  // Reading /dev/zero to its end would never finish, so the loader has to give up on this entry.
  // It becomes the only expected error, and the skills beside it still load.
  ASSERT_TRUE(QFile::link(u"/dev/zero"_s, projectSkill(u"zero"_s)));

  auto memories = std::make_shared<SqliteMemoryStore>(openQ7());
  await(memories->save(MemoryEntry::create(u"喜欢短回答"_s, 3, MemoryKind::preference, std::nullopt, u"m1"_s,
                                           1'772'000'000'000)));

  LocalCodeAuditLog log(filePath(u"logs/code-audit.log"_s));
  const CodeAuditEntry first{.time = QDateTime(QDate(2026, 3, 7), QTime(10, 0), Qt::LocalTime),
                             .tool = u"run_command"_s,
                             .decision = CodeDecision::ran,
                             .detail = u"ls"_s};
  CodeAuditEntry second = first;
  second.decision = CodeDecision::denied;
  second.detail = u"rm -rf 目录"_s;
  await(log.record(first));
  // The bytes ff fe are not valid UTF-8. Placed between two good records, the line shows that bad
  // log text is skipped without an error and that reading goes on after it.
  writeText(log.path(), "\xff\xfe broken line\n", QIODevice::Append);
  await(log.record(second));

  // The spaces around the project path are deliberate: the loader must trim them to find the
  // project's skills.
  EvolutionLoader loader({skillsDir(), u"  "_s + project_.path() + u" "_s, memories, log.path()});
  const EvolutionData data = await(loader.load());

  ASSERT_EQ(data.errors.size(), 1) << data.errors.join(u'\n').toStdString();
  EXPECT_TRUE(data.errors[0].startsWith(u"技能「zero」读不出来："_s)) << data.errors[0].toStdString();

  QMap<QString, SkillActivity> byName;
  for (const SkillActivity &a : data.skills) byName.insert(a.name, a);
  // 20 built-in skills plus weekly, old-store, broken and 部署. The count is taken from the list
  // because the map would hide a repeated name.
  EXPECT_EQ(data.skills.size(), 20 + 4);
  for (const QString &id : builtinSkillIds()) {
    // The built-in files name themselves by their id.
    ASSERT_TRUE(byName.contains(id)) << id.toStdString();
    EXPECT_EQ(byName[id].source, EvolutionSkillSource::bundled);
  }
  const SkillActivity weekly = byName.value(u"weekly"_s);
  EXPECT_EQ(weekly.source, EvolutionSkillSource::store);
  EXPECT_EQ(weekly.time, QDateTime(QDate(2026, 3, 7), QTime(9, 5, 2, 30)));
  EXPECT_EQ(weekly.description, u"写周报"_s);

  const SkillActivity oldStore = byName.value(u"old-store"_s);
  EXPECT_EQ(oldStore.source, EvolutionSkillSource::store);
  EXPECT_EQ(oldStore.time, QFileInfo(skillsDir() + u"/old-store/SKILL.md"_s).lastModified());

  const SkillActivity broken = byName.value(u"broken"_s);
  EXPECT_EQ(broken.source, EvolutionSkillSource::user);
  EXPECT_TRUE(broken.description.isEmpty());

  EXPECT_EQ(byName.value(u"部署"_s).source, EvolutionSkillSource::project);
  EXPECT_EQ(byName.value(u"部署"_s).description, u"项目里的部署"_s);

  // Compared with the store's own count instead of a fixed 1, so the check does not depend on m1
  // being the only entry.
  ASSERT_EQ(data.memories.size(), await(memories->all()).size());
  EXPECT_TRUE(std::any_of(data.memories.begin(), data.memories.end(),
                          [](const MemoryEntry &m) { return m.id == u"m1"_s && m.createdAt == 1'772'000'000'000; }));

  ASSERT_EQ(data.audits.size(), 2);
  // Entries are compared in their log-line form and come back in the order they were written.
  EXPECT_EQ(data.audits[0].toLine(), first.toLine());
  EXPECT_EQ(data.audits[1].toLine(), second.toLine());
  await(memories->close());
}

TEST_F(EvolutionLoaderTest, MissingSourcesAreEmptyWithoutErrors) {
  // The folder and the log do not exist and the store pointer is null. Each counts as nothing to
  // show, not as a failure.
  EvolutionLoader loader({skillsDir(), QString(), nullptr, filePath(u"code-audit.log"_s)});
  const EvolutionData data = await(loader.load());
  EXPECT_TRUE(data.skills.isEmpty());
  EXPECT_TRUE(data.memories.isEmpty());
  EXPECT_TRUE(data.audits.isEmpty());
  EXPECT_TRUE(data.errors.isEmpty());
}

TEST_F(EvolutionLoaderTest, EachFailingSourceAddsItsTextAndTheRestStillLoads) {
  // Sets up one failure per source: a file in place of the skills folder, a store that throws, and
  // a folder in place of the log.
  writeText(skillsDir(), "a file where the folder should be");
  writeText(projectSkill(u"ok"_s), skillText("ok", "d"));
  ASSERT_TRUE(QDir().mkpath(filePath(u"code-audit.log"_s)));

  EvolutionLoader loader(
      {skillsDir(), project_.path(), std::make_shared<FailingMemoryStore>(), filePath(u"code-audit.log"_s)});
  const EvolutionData data = await(loader.load());
  ASSERT_EQ(data.errors.size(), 3) << data.errors.join(u'\n').toStdString();
  // Errors follow the order skills, memories, log. The memory text is a fixed prefix followed by
  // the exception's own message. The project skill is still loaded although the app's skills
  // folder failed.
  EXPECT_TRUE(data.errors[0].startsWith(u"技能目录读不出来："_s));
  EXPECT_EQ(data.errors[1], u"记忆库读不出来：数据库坏了"_s);
  EXPECT_TRUE(data.errors[2].startsWith(u"审计日志读不出来："_s));
  ASSERT_EQ(data.skills.size(), 1);
  EXPECT_EQ(data.skills[0].name, u"ok"_s);
}

}  // namespace
}  // namespace q7
