/*
 * Checks how built-in skills get from the assets into the user's folder and from there into a
 * registry, and how a project's own skills are read. A load writes out the built-in files that are
 * missing, reads them and then the extra folders; a forced load also overwrites edited files.
 * Project skills need no loader object: one call reads the folder and returns a registry together
 * with a list of failures. Broken, endless and blocking files are planted to show that one bad
 * skill does not stop the rest.
 */
#include "services/skills/skill_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "services/storage/folder_provider.h"
#include "support/owner_only.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// Creates the parent folders itself. A failed ASSERT leaves only this helper, not the calling
// test. The file is flushed and closed on return, so a load started next sees the full text.
void writeText(const QString &path, const QByteArray &bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readText(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The values go into the header unquoted, so they must be plain text on one line. The name given
// here is the registry key, whatever the folder is called.
QByteArray skillText(const char *name, const char *description) {
  return QByteArray("---\nname: ") + name + "\ndescription: " + description + "\n---\n正文";
}

// Shared by two coroutines: the count gives each its place, and last ends up as the registry of
// whichever load finished last.
struct Finishes {
  int count = 0;
  std::shared_ptr<SkillRegistry> last;
};

QCoro::Task<> noteFinish(QCoro::Task<std::shared_ptr<SkillRegistry>> load, std::shared_ptr<Finishes> finishes,
                         int expectedOrder) {
  std::shared_ptr<SkillRegistry> registry = co_await load;
  // Incremented before the comparison, so the first load to finish sees 1.
  EXPECT_EQ(++finishes->count, expectedOrder);
  finishes->last = registry;
}

class SkillLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(data.isValid()); }
  QString skillsDir() const { return data.filePath(u"skills"_s); }
  // Each call gives a new loader on the same folder, so two of them share only what is on disk.
  SkillLoader loader() const { return SkillLoader(skillsDir(), rootAssetBundle()); }

  QTemporaryDir data;
};

TEST_F(SkillLoaderTest, FirstStartReleasesAndLoadsEveryBuiltinSkill) {
  // Q7's own data: the user's alone, whatever the umask.
  test::ScopedUmask loosest(0);
  SkillLoader skills = loader();
  std::shared_ptr<SkillRegistry> registry = await(skills.load());
  EXPECT_EQ(registry->all().size(), 20);
  for (const QString &id : builtinSkillIds()) {
    EXPECT_TRUE(QFileInfo(skills.fileFor(id)).isFile()) << id.toStdString();
    EXPECT_TRUE(registry->byName(id)) << id.toStdString();
  }
  // This registry stands alone, with no other one beneath it.
  EXPECT_EQ(registry->base(), nullptr);
  // Nothing but the skill folders and their files.
  EXPECT_EQ(QDir(skills.dir() + u"/coding"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"SKILL.md"_s});
  // With a umask of 0 nothing narrows the modes, so an empty list means that the loader restricts
  // them itself.
  EXPECT_EQ(test::openToOthers(skills.dir()), QStringList{});
}

TEST_F(SkillLoaderTest, UserEditsSurviveUntilAForcedRefresh) {
  SkillLoader skills = loader();
  await(skills.load());
  const QString coding = skills.fileFor(u"coding"_s);
  // Read before the edit, to compare with the file after the forced refresh.
  const QByteArray shipped = readText(coding);
  writeText(coding, skillText("coding", "我自己的写法"));
  ASSERT_TRUE(QFile::remove(skills.fileFor(u"pdf"_s)));

  std::shared_ptr<SkillRegistry> again = await(skills.load());
  EXPECT_EQ(again->byName(u"coding"_s)->description, u"我自己的写法"_s);
  EXPECT_TRUE(again->byName(u"pdf"_s));  // a deleted one comes back
  EXPECT_EQ(again->all().size(), 20);

  std::shared_ptr<SkillRegistry> refreshed = await(skills.load(true));
  EXPECT_EQ(readText(coding), shipped);
  EXPECT_NE(refreshed->byName(u"coding"_s)->description, u"我自己的写法"_s);
}

// Extra skills are added or replace a built-in one by name, and files that cannot be used are
// passed over without failing the load.
TEST_F(SkillLoaderTest, ExtraFoldersLoadAfterTheBuiltinOnes) {
  writeText(skillsDir() + u"/notes/SKILL.md"_s, skillText("notes", "我的笔记"));
  // The folder is zz-pdf but the header says pdf, so this replaces the built-in pdf skill and adds
  // no entry.
  writeText(skillsDir() + u"/zz-pdf/SKILL.md"_s, skillText("pdf", "换掉内置的"));
  writeText(skillsDir() + u"/broken/SKILL.md"_s, "no header");
  writeText(skillsDir() + u"/empty-folder/readme.txt"_s, "x");
  // The byte 0xFF never occurs in valid UTF-8.
  writeText(skillsDir() + u"/bad-utf8/SKILL.md"_s, "---\nname: bad\ndescription: \xff\n---");
  ASSERT_TRUE(QDir().mkpath(skillsDir() + u"/zero"_s));
  // The link leads to a device that never ends, so a loader reading to the end of the file would
  // never return.
  ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(skillsDir() + u"/zero/SKILL.md"_s).constData()), 0);

  std::shared_ptr<SkillRegistry> registry = await(loader().load());
  EXPECT_EQ(registry->byName(u"notes"_s)->description, u"我的笔记"_s);
  EXPECT_EQ(registry->byName(u"pdf"_s)->description, u"换掉内置的"_s);
  EXPECT_EQ(registry->byName(u"bad"_s), std::nullopt);
  // 20 built-in skills plus notes; pdf is replaced, and the unusable folders add nothing.
  EXPECT_EQ(registry->all().size(), 21);
}

// The bundle holds coding alone, so the other built-in ids have no source. They must not leave
// empty folders behind.
TEST_F(SkillLoaderTest, AMissingAssetLeavesItsSkillOutAndCreatesNoFolder) {
  QTemporaryDir assets;
  writeText(assets.filePath(u"assets/skills/coding/SKILL.md"_s), skillText("coding", "只有这一个"));
  SkillLoader skills(skillsDir(), std::make_shared<FolderAssetBundle>(assets.path()));
  std::shared_ptr<SkillRegistry> registry = await(skills.load());
  EXPECT_EQ(registry->all().size(), 1);
  EXPECT_FALSE(QFileInfo::exists(skillsDir() + u"/pdf"_s));
}

// The older load starts while notes exists, the newer one after it is deleted. If the older one
// finished last, a caller keeping the latest result would bring the deleted skill back.
TEST_F(SkillLoaderTest, OverlappingLoadsFinishInTheOrderTheyStarted) {
  SkillLoader skills = loader();
  await(skills.load());
  writeText(skillsDir() + u"/notes/SKILL.md"_s, skillText("notes", "有"));
  QCoro::Task<std::shared_ptr<SkillRegistry>> older = skills.load();
  ASSERT_TRUE(QFile::remove(skillsDir() + u"/notes/SKILL.md"_s));
  QCoro::Task<std::shared_ptr<SkillRegistry>> newer = skills.load();
  auto finishes = std::make_shared<Finishes>();
  // Both wrappers are started before either is awaited, so the order they record is that of the
  // loads and not of the awaits below.
  QCoro::Task<> first = noteFinish(std::move(older), finishes, 1);
  QCoro::Task<> second = noteFinish(std::move(newer), finishes, 2);
  await(std::move(first));
  await(std::move(second));
  EXPECT_EQ(finishes->last->byName(u"notes"_s), std::nullopt);
}

TEST_F(SkillLoaderTest, ForAppUsesTheDataFolder) {
  auto saved = replaceFolderProvider(std::make_shared<PortableFolderProvider>(folderProvider(), data.path()));
  SkillLoader skills = await(SkillLoader::forApp());
  // Put back before the checks, so the replaced provider never outlasts the one call that needs
  // it.
  replaceFolderProvider(saved);
  EXPECT_EQ(skills.dir(), skillsDir());
  EXPECT_EQ(skills.fileFor(u"x"_s), skillsDir() + u"/x/SKILL.md"_s);
  // Making a loader writes nothing; the folder appears only with a load.
  EXPECT_FALSE(QFileInfo::exists(skillsDir()));
}

// Blanks around the path are trimmed, and a trailing slash does not lead to a double one.
TEST(ProjectSkills, FolderOfAProject) {
  EXPECT_EQ(projectSkillsDirOf(std::nullopt), std::nullopt);
  EXPECT_EQ(projectSkillsDirOf(u" \t "_s), std::nullopt);
  EXPECT_EQ(projectSkillsDirOf(u" /work/app "_s), u"/work/app/.tolvane/skills"_s);
  EXPECT_EQ(projectSkillsDirOf(u"/work/app/"_s), u"/work/app/.tolvane/skills"_s);
}

TEST(ProjectSkills, LoadsWhatParsesAndReportsTheRestAtOnce) {
  QTemporaryDir project;
  const QString root = project.filePath(u".tolvane/skills"_s);
  // Both b and a name their skill x. Folders are read in name order and the later one wins, so b's
  // text stays although b was written first.
  writeText(root + u"/b/SKILL.md"_s, skillText("x", "b 里的"));
  writeText(root + u"/a/SKILL.md"_s, skillText("x", "a 里的"));
  writeText(root + u"/good/SKILL.md"_s, skillText("deploy", "上线流程"));
  writeText(root + u"/nodesc/SKILL.md"_s, "---\nname: nodesc\n---\n");
  // 0xC3 opens a two-byte sequence, but 0x28 cannot continue it, so the text is not valid UTF-8.
  writeText(root + u"/utf8/SKILL.md"_s, "---\nname: u\ndescription: \xc3\x28\n---");
  // The body alone is 2 << 20 = 2097152 bytes, enough to be refused for its size.
  writeText(root + u"/huge/SKILL.md"_s, QByteArray("---\nname: huge\ndescription: d\n---\n") + QByteArray(2 << 20, 'x'));
  ASSERT_TRUE(QDir().mkpath(root + u"/zero"_s));
  ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(root + u"/zero/SKILL.md"_s).constData()), 0);
  ASSERT_TRUE(QDir().mkpath(root + u"/fifo"_s));
  // A plain open for reading would block on a pipe that has no writer, and this call is
  // synchronous.
  ASSERT_EQ(::mkfifo(QFile::encodeName(root + u"/fifo/SKILL.md"_s).constData(), 0600), 0);
  // A folder without a SKILL.md is neither a skill nor a failure.
  ASSERT_TRUE(QDir().mkpath(root + u"/no-file"_s));

  const ProjectSkills loaded = loadProjectSkillsSync(project.path());
  EXPECT_EQ(loaded.registry->byName(u"x"_s)->description, u"b 里的"_s);
  EXPECT_EQ(loaded.registry->byName(u"deploy"_s)->description, u"上线流程"_s);
  EXPECT_EQ(loaded.registry->all().size(), 2);

  // The five are nodesc, utf8, huge, zero and fifo.
  ASSERT_EQ(loaded.failures.size(), 5);
  // Gives "(none)" for a folder without a failure, so a wrong expectation prints something
  // readable.
  const auto failureOf = [&](const QString &folder) {
    for (const ProjectSkillFailure &failure : loaded.failures)
      if (failure.path == root + u'/' + folder + u"/SKILL.md"_s) return failure.message;
    return u"(none)"_s;
  };
  EXPECT_EQ(failureOf(u"nodesc"_s), u"frontmatter 里缺 description"_s);
  for (const QString &folder : {u"utf8"_s, u"huge"_s, u"zero"_s, u"fifo"_s})
    EXPECT_TRUE(failureOf(folder).startsWith(u"读不出来："_s)) << folder.toStdString() << failureOf(folder).toStdString();
  // Failures come in folder order.
  EXPECT_TRUE(loaded.failures.first().path.contains(u"/fifo/"_s));
}

// No project, a blank path and a folder that does not exist all count as having no skills, not as
// failures.
TEST(ProjectSkills, NothingForABlankOrMissingFolder) {
  for (const std::optional<QString> &dir : {std::optional<QString>(), std::optional<QString>(u"  "_s),
                                            std::optional<QString>(u"/no/such/project"_s)}) {
    const ProjectSkills loaded = loadProjectSkillsSync(dir);
    EXPECT_TRUE(loaded.failures.isEmpty());
    EXPECT_TRUE(loaded.registry->isEmpty());
  }
}

}  // namespace
}  // namespace q7
