// skill_list and skill_read over skills read from real folders: the user's
// skills folder and a project's, whose skill of the same name overlays the
// user's.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/skills/skill_registry.h"
#include "core/tools/builtin/skill_tools.h"
#include "core/tools/tool_registry.h"
#include "services/assets/asset_bundle.h"
#include "services/skills/skill_loader.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Writes one SKILL.md with a name and description header, then the body. It returns void because
// the ASSERT macros need that; a failed one leaves just this helper, and the test that called it
// goes on.
void writeSkill(const QString &root, const QString &name, const QString &description, const QString &body) {
  ASSERT_TRUE(QDir().mkpath(root + u'/' + name));
  QFile file(root + u'/' + name + u"/SKILL.md"_s);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write((u"---\nname: "_s + name + u"\ndescription: "_s + description + u"\n---\n\n"_s + body + u'\n').toUtf8());
}

// Holds a temporary folder and a registry with both skill tools. A test writes its skill files
// first and calls activeSkills afterwards, because the folders are read at that moment.
class SkillToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    registry_.registerTool(std::make_shared<SkillListTool>());
    registry_.registerTool(std::make_shared<SkillReadTool>());
  }

  // The user's folder through the loader (no built-in assets), the project's
  // through the project reader, layered as a session holds them.
  std::shared_ptr<SkillRegistry> activeSkills() {
    const QString user = dir_.filePath(u"data/skills"_s);
    // Both folders are made even when a test writes no skills, so the loader meets empty folders
    // and not absent ones.
    QDir().mkpath(user);
    QDir().mkpath(dir_.filePath(u"no-assets"_s));
    SkillLoader loader(user, std::make_shared<FolderAssetBundle>(dir_.filePath(u"no-assets"_s)));
    const std::shared_ptr<SkillRegistry> base = test::await(loader.load());
    const ProjectSkills project = loadProjectSkillsSync(projectDir());
    // The user's skills form the base layer. syncFrom then puts the project's on top, so a name
    // found in both resolves to the project's.
    auto active = std::make_shared<SkillRegistry>(base, projectSkillsDirOf(projectDir()));
    active->syncFrom(*project.registry);
    return active;
  }
  QString userSkills() const { return dir_.filePath(u"data/skills"_s); }
  QString projectDir() const { return dir_.filePath(u"project"_s); }

  // Builds a new context for each call; the skills passed in are the one thing two calls share.
  ToolResult invoke(std::shared_ptr<SkillRegistry> skills, const QString &name, Json arguments) {
    ToolContext::Services services;
    services.skills = std::move(skills);
    auto context = std::make_shared<ToolContext>(std::move(services));
    return test::await(registry_.invoke(ToolCall{u"call_1"_s, name, std::move(arguments)}, context)).result;
  }

  // Removes the folder and all skills in it when the fixture is destroyed.
  QTemporaryDir dir_;
  ToolRegistry registry_;
};

TEST_F(SkillToolsTest, ProjectSkillOverlaysTheUsers) {
  writeSkill(userSkills(), u"web-research"_s, u"查资料"_s, u"用户版的步骤"_s);
  writeSkill(userSkills(), u"excel-report"_s, u"做表格"_s, u"先列表头"_s);
  writeSkill(projectDir() + u"/.tolvane/skills"_s, u"web-research"_s, u"项目里的查资料"_s, u"项目版的步骤"_s);
  writeSkill(projectDir() + u"/.tolvane/skills"_s, u"deploy"_s, u"发布"_s, u"## 第一步\n\n打包"_s);
  const auto skills = activeSkills();

  const ToolResult list = invoke(skills, u"skill_list"_s, Json::object());
  EXPECT_TRUE(list.ok);
  // Sorted by name across both layers, and web-research is listed once, with the project's
  // description.
  EXPECT_EQ(list.content, u"- deploy: 发布\n- excel-report: 做表格\n- web-research: 项目里的查资料"_s);

  const QString folder = projectDir() + u"/.tolvane/skills"_s;
  struct Case {
    QString name;
    // Project skills carry a line naming the folder they came from; a user's skill, such as
    // excel-report, has none.
    QString text;
  } cases[] = {
      {u"web-research"_s, u"# web-research\n\n（这个技能来自项目："_s + folder + u"）\n\n项目版的步骤"_s},
      {u"deploy"_s, u"# deploy\n\n（这个技能来自项目："_s + folder + u"）\n\n## 第一步\n\n打包"_s},
      {u"excel-report"_s, u"# excel-report\n\n先列表头"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    // The blanks around the name must be trimmed before the lookup, and the data must carry the
    // trimmed name.
    const ToolResult read = invoke(skills, u"skill_read"_s, {{"name", " " + toStd(c.name) + " "}});
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.content, c.text);
    EXPECT_EQ(read.data, (Json{{"skill", toStd(c.name)}}));
  }

  // Names are case-sensitive: deploy exists, Deploy does not. The refusal lists the usable names,
  // so the model can try again.
  const ToolResult unknown = invoke(skills, u"skill_read"_s, {{"name", "Deploy"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.content, u"没有叫 `Deploy` 的技能。可用的是：deploy、excel-report、web-research"_s);
  EXPECT_EQ(invoke(skills, u"skill_read"_s, Json::object()).content, u"参数错误：缺少必填参数 `name`"_s);
}

TEST_F(SkillToolsTest, NoSkillsAnywhere) {
  // The project folder was never created here, so its reader has to return an empty registry for
  // activeSkills to copy from.
  const auto skills = activeSkills();
  EXPECT_EQ(invoke(skills, u"skill_list"_s, Json::object()).content, u"当前没有可用技能。"_s);
  const ToolResult read = invoke(skills, u"skill_read"_s, {{"name", "deploy"}});
  EXPECT_FALSE(read.ok);
  // With nothing to offer, the list of names becomes a placeholder rather than an empty tail.
  EXPECT_EQ(read.content, u"没有叫 `deploy` 的技能。可用的是：（无）"_s);
}

}  // namespace
}  // namespace q7
