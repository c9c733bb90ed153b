/*
 * Runs a SkillsProvider over real SKILL.md folders and checks its list, its selection, its error
 * text and how often it signals a change. FolderSkills stands in for the runtime: a reload fills a
 * base registry from the application's folder, then an active registry over it from the project's,
 * and the provider shows the active one. The fixture loads once before a test has written a file,
 * so a test writes its files first and then awaits reloadAsync to see them.
 */
#include "providers/skills_provider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/assets/asset_bundle.h"
#include "services/skills/skill_loader.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// The body follows the closing marker directly, so writing a skill again with another body changes
// nothing else in the file.
void writeSkill(const QString &folder, const QString &name, const QString &description, const QString &body = {}) {
  ASSERT_TRUE(QDir().mkpath(folder + u"/"_s + name));
  QFile file(folder + u"/"_s + name + u"/SKILL.md"_s);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write((u"---\nname: "_s + name + u"\ndescription: "_s + description + u"\n---\n"_s + body).toUtf8());
}

// The application's skills as the runtime keeps them: a real loader over a
// folder, a base registry and a project registry over it.
class FolderSkills : public SkillsSource {
 public:
  // projectDir is the project's root, not its skills folder; projectSkillsDirOf derives that, and
  // the first test expects <root>/.tolvane/skills.
  FolderSkills(QString dir, std::optional<QString> projectDir)
      : loader_(std::move(dir), rootAssetBundle()), projectDir_(std::move(projectDir)) {}

  std::shared_ptr<const SkillRegistry> activeSkills() const override { return active_; }
  QString skillsDir() const override { return loader_.dir(); }
  std::optional<QString> projectSkillsDir() const override { return projectSkillsDirOf(projectDir_); }
  QList<ProjectSkillFailure> projectSkillFailures() const override { return failures_; }
  QCoro::Task<> reloadSkills(bool forceRefresh) override {
    // Thrown inside a coroutine, so the error reaches whoever awaits the task. It comes before any
    // registry is touched, which leaves the last loaded skills in force.
    if (failing) throw AssetError(u"技能目录读不了"_s);
    QCoro::Task<std::shared_ptr<SkillRegistry>> load = loader_.load(forceRefresh);
    std::shared_ptr<SkillRegistry> loaded = co_await load;
    // The registries are filled in place and never replaced. active_ was built over this very
    // base_, and activeSkills() hands out the active_ pointer, so a new object would leave both
    // links on old skills.
    base_->syncFrom(*loaded);
    ProjectSkills project = loadProjectSkillsSync(projectDir_);
    active_->syncFrom(*project.registry);
    failures_ = project.failures;
  }

  // While true, each reload throws; a test turns it on and off between reloads.
  bool failing = false;

 private:
  SkillLoader loader_;
  std::optional<QString> projectDir_;
  std::shared_ptr<SkillRegistry> base_ = std::make_shared<SkillRegistry>();
  // Its initializer reads base_, so base_ must stay declared above it.
  std::shared_ptr<SkillRegistry> active_ = std::make_shared<SkillRegistry>(base_);
  QList<ProjectSkillFailure> failures_;
};

class SkillsProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    skillsDir = data.filePath(u"skills"_s);
    projectDir = data.filePath(u"project"_s);
    projectSkills = projectDir + u"/.tolvane/skills"_s;
    source = std::make_shared<FolderSkills>(skillsDir, projectDir);
    await(source->reloadSkills(false));
  }

  QTemporaryDir data;
  QString skillsDir;
  QString projectDir;
  QString projectSkills;
  std::shared_ptr<FolderSkills> source;
};

TEST_F(SkillsProviderTest, ShowsTheSkillsInForceWithTheProjectsOnTop) {
  writeSkill(skillsDir, u"zz-mine"_s, u"我的"_s);
  writeSkill(projectSkills, u"zz-mine"_s, u"项目里的"_s);
  ASSERT_TRUE(QDir().mkpath(projectSkills + u"/broken"_s));
  // Written by hand, since writeSkill always puts front matter in.
  QFile broken(projectSkills + u"/broken/SKILL.md"_s);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("no front matter");
  // Closing flushes the bytes to disk before the provider reads the file.
  broken.close();

  SkillsProvider provider(source);
  await(provider.reloadAsync());
  const QList<Skill> skills = provider.skills();
  ASSERT_FALSE(skills.isEmpty());
  EXPECT_TRUE(std::is_sorted(skills.begin(), skills.end(),
                             [](const Skill &a, const Skill &b) { return a.name < b.name; }));
  // zz-mine is meant to sort after the other skills, so last() finds it without knowing how many
  // there are. Its description must be the project's, which covers the application's skill of that
  // name.
  EXPECT_EQ(skills.last().name, u"zz-mine"_s);
  EXPECT_EQ(skills.last().description, u"项目里的"_s);
  EXPECT_EQ(provider.skillsDir(), skillsDir);
  EXPECT_EQ(provider.projectDir(), projectSkills);
  ASSERT_EQ(provider.projectFailures().size(), 1);
  EXPECT_EQ(provider.projectFailures().first().path, projectSkills + u"/broken/SKILL.md"_s);
  // pathOf gives the file in the application's folder, even while the project's skill of that name
  // is the one shown.
  EXPECT_EQ(provider.pathOf(u"zz-mine"_s), skillsDir + u"/zz-mine/SKILL.md"_s);
}

TEST_F(SkillsProviderTest, AReloadShowsTheSelectedSkillAnewOrNotAtAll) {
  writeSkill(skillsDir, u"notes"_s, u"笔记"_s, u"旧正文"_s);
  SkillsProvider provider(source);
  await(provider.reloadAsync());
  // Attached after the first reload, so the count starts at zero: show() makes it 1, and the
  // reload below adds two for 3.
  QSignalSpy spy(&provider, &SkillsProvider::changed);
  provider.show(QVariant(u"notes"_s));
  EXPECT_EQ(spy.count(), 1);
  ASSERT_TRUE(provider.selected());

  writeSkill(skillsDir, u"notes"_s, u"笔记"_s, u"新正文"_s);
  await(provider.reloadAsync());
  EXPECT_EQ(spy.count(), 3);
  ASSERT_TRUE(provider.selected());
  EXPECT_EQ(provider.selected()->body, u"新正文"_s);

  // With the folder gone, the reload finds no skill of the selected name, and the selection must
  // be dropped rather than keep the old copy.
  ASSERT_TRUE(QDir(skillsDir + u"/notes"_s).removeRecursively());
  await(provider.reloadAsync());
  EXPECT_FALSE(provider.selected());
  // QML reads null, not undefined.
  EXPECT_EQ(provider.selectedValue().metaType(), QMetaType::fromType<std::nullptr_t>());
}

TEST_F(SkillsProviderTest, AFailingReloadKeepsTheSelectionAndSaysWhy) {
  writeSkill(skillsDir, u"notes"_s, u"笔记"_s);
  SkillsProvider provider(source);
  await(provider.reloadAsync());
  // show() also takes a Skill itself, where the test above passed a name in a QVariant.
  provider.show(*source->activeSkills()->byName(u"notes"_s));

  source->failing = true;
  // Created after show(), so it counts from the failing reload: that one gives 2 signals, the good
  // reload two more, and closeDetail() the fifth.
  QSignalSpy spy(&provider, &SkillsProvider::changed);
  await(provider.reloadAsync(true));
  EXPECT_FALSE(provider.loading());
  // The text is a fixed opening followed by the message of the thrown AssetError.
  EXPECT_EQ(provider.errorText(), u"加载技能失败：技能目录读不了"_s);
  ASSERT_TRUE(provider.selected());
  EXPECT_EQ(provider.selected()->name, u"notes"_s);
  EXPECT_EQ(spy.count(), 2);

  source->failing = false;
  await(provider.reloadAsync());
  EXPECT_EQ(provider.errorText(), u""_s);

  provider.closeDetail();
  EXPECT_FALSE(provider.selected());
  EXPECT_EQ(spy.count(), 5);
}

}  // namespace
}  // namespace q7
