// The skills and the catalogue compiled into the program.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/skills/builtin_skills.h"
#include "core/skills/skill.h"
#include "services/assets/asset_bundle.h"
#include "services/skills/skill_store.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Reads each skill from the compiled-in assets, so a broken header in a shipped SKILL.md fails
// here and not at a user's start.
TEST(ShippedSkills, EveryBuiltinSkillParsesUnderItsId) {
  for (const QString &id : builtinSkillIds()) {
    SCOPED_TRACE(id.toStdString());
    const SkillParseResult parsed = Skill::parseDetailed(rootAssetBundle()->loadString(u"assets/skills/"_s + id + u"/SKILL.md"_s));
    ASSERT_TRUE(parsed.skill) << parsed.error->toStdString();
    EXPECT_EQ(parsed.skill->name, id);
    EXPECT_FALSE(parsed.skill->body.isEmpty());
    EXPECT_FALSE(parsed.skill->description.contains(u'\n'));
  }
}

TEST(ShippedSkills, TheCatalogueOffersRealSkillsBesideTheBuiltinOnes) {
  QTemporaryDir data;
  // The data folder is new and empty, so nothing installed earlier can affect the catalogue.
  SkillStore store(data.path(), rootAssetBundle());
  const QList<StoreSkill> catalog = test::await(store.catalog());
  // Adding or removing catalogue entries beyond 6 to 8 means changing these bounds too.
  EXPECT_GE(catalog.size(), 6);
  EXPECT_LE(catalog.size(), 8);
  for (const StoreSkill &entry : catalog) {
    SCOPED_TRACE(entry.id.toStdString());
    EXPECT_FALSE(builtinSkillIds().contains(entry.id));
    const std::optional<Skill> skill = Skill::parse(entry.skillText);
    ASSERT_TRUE(skill);
    // The id and the name in the header have to stay equal when either is edited.
    EXPECT_EQ(skill->name, entry.id);
  }
}

}  // namespace
}  // namespace q7
