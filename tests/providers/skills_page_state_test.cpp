// The skills page's state over a booted runtime's real skill folders: the
// application's (the built-in skills and one of the user's) and a
// project's.

#include "providers/skills_page_state.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include "providers/runtime_skills_source.h"
#include "services/runtime/q7_runtime.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// Makes the missing parent folders first, because QFile::open does not create them. A failed
// ASSERT returns from this helper alone: the failure is recorded, but the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// The name serves both as the folder and as the front matter's name, so the two agree: "coding"
// goes to <folder>/coding/SKILL.md.
void writeSkill(const QString &folder, const QString &name, const QString &description) {
  writeFile(folder + u"/"_s + name + u"/SKILL.md"_s,
            (u"---\nname: "_s + name + u"\ndescription: "_s + description + u"\n---\n正文\n"_s).toUtf8());
}

class SkillsPageStateTest : public ::testing::Test {
 protected:
  // Built from the bottom up: the runtime, a provider reading from it, then the page, which is
  // handed a bare pointer to the provider. The members are declared in the same order, so the page
  // is destroyed before the provider and the provider before the runtime.
  void SetUp() override {
    rt = fixture.boot();
    skills = std::make_unique<SkillsProvider>(std::make_shared<RuntimeSkillsSource>(rt));
    page = std::make_unique<SkillsPageState>();
    page->setSkills(skills.get());
  }

  // A project folder of a new name: the set of seen folders lives as long
  // as the process.
  QString useNewProject() {
    // Id128 writes the UUID as 32 hex digits without braces or dashes, which makes a plain folder
    // name.
    const QString project = QDir(fixture.root()).filePath(u"project-"_s + QUuid::createUuid().toString(QUuid::Id128));
    EXPECT_TRUE(QDir().mkpath(project));
    // The setting has to be stored before the caller reloads. The returned skills folder does not
    // exist yet; writeFile creates it with the first skill.
    await(rt->settings()->setProjectDir(project));
    return project + u"/.tolvane/skills"_s;
  }
  void reload() { await(skills->reloadAsync()); }

  // Gives the first row of that name, or an empty map, from which later reads yield an empty
  // string or false rather than a crash.
  QVariantMap entry(const QString &name) const {
    for (const QVariant &row : page->entryRows())
      if (row.toMap().value(u"name"_s) == name) return row.toMap();
    return {};
  }

  test::TestRuntime fixture;
  std::shared_ptr<Q7Runtime> rt;
  std::unique_ptr<SkillsProvider> skills;
  std::unique_ptr<SkillsPageState> page;
};

TEST_F(SkillsPageStateTest, OriginsBadgesAndTheFailureBlock) {
  // This skill goes to the application's folder and the next ones to the project's, all before the
  // single reload that reads both.
  writeSkill(skills->skillsDir(), u"zz-mine"_s, u"我自己放的"_s);
  const QString projectSkills = useNewProject();
  writeSkill(projectSkills, u"coding"_s, u"项目的写代码规矩"_s);
  writeSkill(projectSkills, u"proj-only"_s, u"只在项目里"_s);
  writeFile(projectSkills + u"/broken/SKILL.md"_s, "no front matter");
  reload();

  struct Expect {
    QString name;
    QString origin;
    QString badge;
    bool shadows;
  };
  // A project skill has shadows set only where the application has one of the same name, so coding
  // does and proj-only does not. pdf is not written by this test and comes with the built-in
  // skills.
  const QList<Expect> expected = {
      {u"coding"_s, u"project"_s, u"项目"_s, true},
      {u"proj-only"_s, u"project"_s, u"项目"_s, false},
      {u"pdf"_s, u"builtin"_s, u"内置"_s, false},
      {u"zz-mine"_s, u"store"_s, u"商店"_s, false},
  };
  for (const Expect &e : expected) {
    SCOPED_TRACE(e.name.toStdString());
    const QVariantMap row = entry(e.name);
    EXPECT_EQ(row.value(u"origin"_s).toString(), e.origin);
    EXPECT_EQ(row.value(u"badge"_s).toString(), e.badge);
    EXPECT_EQ(row.value(u"shadows"_s).toBool(), e.shadows);
  }
  // entry() stops at the first match and would miss a second coding row, so the rows are counted
  // here: the project's skill must replace the covered one, not stand beside it.
  int codingRows = 0;
  for (const QVariant &row : page->entryRows()) codingRows += row.toMap().value(u"name"_s) == u"coding"_s;
  EXPECT_EQ(codingRows, 1);

  EXPECT_EQ(page->failureTitle(), u"有 1 个项目技能没读进来："_s);
  // An ASSERT, because the next line indexes row 0.
  ASSERT_EQ(page->failureRows().size(), 1);
  EXPECT_EQ(page->failureRows()[0].toMap().value(u"shortPath"_s).toString(), u"broken/SKILL.md"_s);

  struct PathCase {
    QString path;
    QString shortPath;
  };
  // The short path is the file with its nearest folder, /a/b/SKILL.md giving b/SKILL.md. Where
  // there is no folder to name, or it is just "..", the file name stands alone.
  for (const PathCase &c : QList<PathCase>{{u"/a/b/SKILL.md"_s, u"b/SKILL.md"_s},
                                           {u"SKILL.md"_s, u"SKILL.md"_s},
                                           {u"/SKILL.md"_s, u"SKILL.md"_s},
                                           {u"../SKILL.md"_s, u"SKILL.md"_s}})
    EXPECT_EQ(SkillsPageState::shortPath(c.path), c.shortPath) << c.path.toStdString();

  // The search filters by name or description, case aside.
  page->setQuery(u"  PROJ "_s);
  EXPECT_EQ(page->entryRows().size(), 1);
  // These words occur in the description of coding and not in its name, so a match proves that
  // descriptions are searched.
  page->setQuery(u"写代码规矩"_s);
  EXPECT_EQ(entry(u"coding"_s).value(u"origin"_s).toString(), u"project"_s);
  page->setQuery(u"nothing-like-this"_s);
  EXPECT_TRUE(page->entryRows().isEmpty());
}

TEST_F(SkillsPageStateTest, TheQuestionShowsOnceAndOnlyToTheUser) {
  const QString projectSkills = useNewProject();
  for (const QString &name : {u"p-one"_s, u"p-two"_s, u"p-three"_s}) writeSkill(projectSkills, name, u"项目技能"_s);
  reload();

  // Built at start behind another tab: drawn, but not seen.
  EXPECT_EQ(page->projectQuestion(), u""_s);
  // A changed query makes the page draw again, and doing so while hidden must not use the question
  // up.
  page->setQuery(u"p"_s);
  EXPECT_EQ(page->projectQuestion(), u""_s);
  page->setQuery({});

  // In the detail view the list is not drawn either.
  skills->show(QVariant(u"p-one"_s));
  // The page becomes visible while the detail is open, so visibility alone is not enough; closing
  // the detail is what brings the question out, with the count of the three skills written above.
  page->setVisible(true);
  EXPECT_EQ(page->projectQuestion(), u""_s);
  skills->closeDetail();
  EXPECT_EQ(page->projectQuestion(), u"这个项目带了 3 个技能，是你自己放的吗？"_s);

  page->setQuery(u"p"_s);  // the next drawing
  EXPECT_EQ(page->projectQuestion(), u""_s);
  page->setQuery({});
  // Hiding, showing and reloading are three more chances to ask again, and none of them may.
  page->setVisible(false);
  page->setVisible(true);
  reload();
  EXPECT_EQ(page->projectQuestion(), u""_s);

  // Another page of the same process has seen it too.
  SkillsPageState other;
  // Made visible before it gets the skills, so an empty question cannot be put down to the page
  // being hidden.
  other.setVisible(true);
  other.setSkills(skills.get());
  EXPECT_EQ(other.projectQuestion(), u""_s);

  // A new project folder asks again, once.
  const QString next = useNewProject();
  // The first page is still visible with an empty query, so the reload alone brings the question,
  // now counting one skill.
  writeSkill(next, u"q-one"_s, u"另一个项目"_s);
  reload();
  EXPECT_EQ(page->projectQuestion(), u"这个项目带了 1 个技能，是你自己放的吗？"_s);
  reload();
  EXPECT_EQ(page->projectQuestion(), u""_s);
}

TEST_F(SkillsPageStateTest, AProjectWhoseSkillsAllFailedAsksNothing) {
  const QString projectSkills = useNewProject();
  writeFile(projectSkills + u"/bad/SKILL.md"_s, "no front matter");
  reload();
  page->setVisible(true);
  EXPECT_EQ(page->projectQuestion(), u""_s);
  EXPECT_EQ(page->failureRows().size(), 1);
  // The project folder is known to the provider, so the missing question comes from there being no
  // loaded skill to ask about, while the failure is still listed.
  EXPECT_FALSE(skills->projectDirText().isEmpty());

  // Without a project folder there is no project block at all.
  await(rt->settings()->setProjectDir({}));
  reload();
  EXPECT_TRUE(skills->projectDirText().isEmpty());
  EXPECT_EQ(page->failureTitle(), u""_s);
}

}  // namespace
}  // namespace q7
