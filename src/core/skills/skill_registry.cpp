#include "core/skills/skill_registry.h"

#include <algorithm>

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

const Skill &SkillRegistry::registerSkill(Skill skill) {
  for (Skill &existing : own_) {
    if (existing.name == skill.name) {
      existing = std::move(skill);
      return existing;
    }
  }
  own_.append(std::move(skill));
  return own_.last();
}

QList<Skill> SkillRegistry::all() const {
  QList<Skill> visible = base_ ? base_->all() : QList<Skill>{};
  for (const Skill &skill : own_) {
    auto same = std::find_if(visible.begin(), visible.end(), [&](const Skill &s) { return s.name == skill.name; });
    if (same != visible.end()) *same = skill;
    else visible.append(skill);
  }
  std::sort(visible.begin(), visible.end(), [](const Skill &a, const Skill &b) { return codeUnitLess(a.name, b.name); });
  return visible;
}

QString SkillRegistry::toIndexPrompt() const {
  const QList<Skill> visible = all();
  if (visible.isEmpty()) return u"（当前没有可用技能）"_s;
  QString text;
  for (const Skill &skill : visible) text += u"- "_s + skill.name + u": "_s + skill.description + u"\n"_s;
  return trimRight(text);
}

}  // namespace q7
