/*
 * Checks a registry of named skills that can be laid over another one. A project registry looks
 * names up in its own skills and then in its base, and its own skill hides a base skill of the
 * same name without changing the base. Because the upper layer keeps a pointer to its base,
 * syncFrom() on the base shows through at once. fromMarkdown() builds a registry without a base
 * from pairs of path and text.
 */
#include "core/skills/skill_registry.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(SkillRegistry, IndexListsVisibleSkillsByNameWithProjectSkillsOnTop) {
  auto app = std::make_shared<SkillRegistry>();
  EXPECT_EQ(app->toIndexPrompt(), u"（当前没有可用技能）"_s);
  app->registerSkill({u"webx"_s, u"旧"_s, u""_s});
  app->registerSkill({u"web-research"_s, u"查资料"_s, u""_s});
  app->registerSkill({u"Zeta"_s, u"大写在前"_s, u""_s});
  app->registerSkill({u"webx"_s, u"新"_s, u""_s});  // replaces in place

  SkillRegistry project(app, u"/p/skills"_s);
  // Names sort by character code: "Z" comes before the small letters, and "-" before "x" puts
  // web-research ahead of webx.
  EXPECT_EQ(project.toIndexPrompt(), u"- Zeta: 大写在前\n- web-research: 查资料\n- webx: 新"_s);
  project.registerSkill({u"web-research"_s, u"项目里的查法"_s, u""_s});
  EXPECT_EQ(project.toIndexPrompt(), u"- Zeta: 大写在前\n- web-research: 项目里的查法\n- webx: 新"_s);
  // Four registered names in two layers, of which web-research is in both, count as three.
  EXPECT_EQ(project.all().size(), 3);
  EXPECT_EQ(app->all()[1].description, u"查资料"_s);  // the base is untouched
}

}  // namespace
}  // namespace q7

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

Skill skill(const QString &name, const QString &description = u"d"_s) { return {name, description, u""_s}; }

TEST(SkillRegistry, ProjectLayerLooksUpThroughTheBaseAndShadowsIt) {
  auto app = std::make_shared<SkillRegistry>();
  app->registerSkill(skill(u"pdf"_s, u"应用的"_s));
  app->registerSkill(skill(u"coding"_s));
  SkillRegistry project(app, u"/p/.tolvane/skills"_s);
  // The project has no skill of its own yet; the base makes it non-empty.
  EXPECT_FALSE(project.isEmpty());
  EXPECT_EQ(project.byName(u"coding"_s), skill(u"coding"_s));
  EXPECT_FALSE(project.hasOwn(u"coding"_s));
  EXPECT_FALSE(project.shadowsBase(u"coding"_s));

  project.registerSkill(skill(u"pdf"_s, u"项目的"_s));
  project.registerSkill(skill(u"notes"_s));
  EXPECT_TRUE(project.hasOwn(u"pdf"_s));
  EXPECT_TRUE(project.shadowsBase(u"pdf"_s));
  // Shadowing needs the name in both layers.
  EXPECT_FALSE(project.shadowsBase(u"notes"_s));
  EXPECT_EQ(project.byName(u"pdf"_s)->description, u"项目的"_s);
  // Lookup is case-sensitive.
  EXPECT_EQ(project.byName(u"PDF"_s), std::nullopt);
  EXPECT_EQ(project.all().size(), 3);
  EXPECT_EQ(app->byName(u"pdf"_s)->description, u"应用的"_s);

  // A registry with no own skills over an empty base is empty.
  EXPECT_TRUE(SkillRegistry(std::make_shared<SkillRegistry>()).isEmpty());
  EXPECT_FALSE(SkillRegistry().shadowsBase(u"pdf"_s));
}

TEST(SkillRegistry, SyncFromRefillsInPlaceAndKeepsHandedOutLists) {
  auto app = std::make_shared<SkillRegistry>();
  app->registerSkill(skill(u"old"_s));
  SkillRegistry project(app);
  const QList<Skill> before = project.all();

  SkillRegistry loaded(std::make_shared<SkillRegistry>());
  loaded.registerSkill(skill(u"b"_s));
  loaded.registerSkill(skill(u"a"_s));
  app->syncFrom(loaded);
  // The project was not touched, yet it lists the new skills, because app is still the same
  // object.
  EXPECT_EQ(project.all(), (QList<Skill>{skill(u"a"_s), skill(u"b"_s)}));  // only loaded's own skills
  // A list handed out earlier is a copy that the refill does not reach.
  EXPECT_EQ(before, QList<Skill>{skill(u"old"_s)});
  // The base of loaded is not taken over.
  EXPECT_EQ(app->base(), nullptr);
}

TEST(SkillRegistry, FromMarkdownKeepsTheLaterOfTwoNamesAndListsFailures) {
  const auto result = SkillRegistry::fromMarkdown({
      {u"/s/one/SKILL.md"_s, u"---\nname: x\ndescription: 第一个\n---"_s},
      {u"/s/bad/SKILL.md"_s, u"no header"_s},
      {u"/s/two/SKILL.md"_s, u"---\nname: x\ndescription: 第二个\n---"_s},
  });
  // A file that does not parse is reported by its path and does not stop the files after it.
  EXPECT_EQ(result.failedPaths, QStringList{u"/s/bad/SKILL.md"_s});
  ASSERT_EQ(result.registry->all().size(), 1);
  EXPECT_EQ(result.registry->byName(u"x"_s)->description, u"第二个"_s);
  EXPECT_EQ(result.registry->base(), nullptr);
  EXPECT_EQ(result.registry->sourceDir(), std::nullopt);
}

}  // namespace
}  // namespace q7
