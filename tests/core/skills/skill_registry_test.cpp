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
  EXPECT_EQ(project.toIndexPrompt(), u"- Zeta: 大写在前\n- web-research: 查资料\n- webx: 新"_s);
  project.registerSkill({u"web-research"_s, u"项目里的查法"_s, u""_s});
  EXPECT_EQ(project.toIndexPrompt(), u"- Zeta: 大写在前\n- web-research: 项目里的查法\n- webx: 新"_s);
  EXPECT_EQ(project.all().size(), 3);
  EXPECT_EQ(app->all()[1].description, u"查资料"_s);  // the base is untouched
}

}  // namespace
}  // namespace q7
