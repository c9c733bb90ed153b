/*
 * Keeps a list of own skills over an optional base registry. Lookups try the own list first and
 * then ask the base, which may have a base of its own. Changes touch own_ alone, so the base is
 * never altered from here.
 */
#include "core/skills/skill_registry.h"

#include <algorithm>

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

// The returned reference points into own_, so use it before the next registration or sync, which
// may move or replace the elements.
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

void SkillRegistry::syncFrom(const SkillRegistry &other) {
  if (&other == this) return;
  own_ = other.own_;
}

std::optional<Skill> SkillRegistry::byName(const QString &name) const {
  for (const Skill &skill : own_)
    if (skill.name == name) return skill;
  return base_ ? base_->byName(name) : std::nullopt;
}

bool SkillRegistry::hasOwn(const QString &name) const {
  return std::any_of(own_.begin(), own_.end(), [&](const Skill &s) { return s.name == name; });
}

bool SkillRegistry::shadowsBase(const QString &name) const {
  return hasOwn(name) && base_ && base_->byName(name).has_value();
}

bool SkillRegistry::isEmpty() const { return own_.isEmpty() && (!base_ || base_->isEmpty()); }

QList<Skill> SkillRegistry::all() const {
  QList<Skill> visible = base_ ? base_->all() : QList<Skill>{};
  // An own skill overwrites the base's entry of that name in this copy, so each name shows up
  // once. The sort below then makes the order independent of registration.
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

SkillRegistryFromMarkdown SkillRegistry::fromMarkdown(const QList<std::pair<QString, QString>> &texts) {
  SkillRegistryFromMarkdown result{{}, std::make_shared<SkillRegistry>()};
  for (const auto &[path, content] : texts) {
    // A text that fails to parse costs just its own path; the remaining texts are still read.
    if (std::optional<Skill> skill = Skill::parse(content)) result.registry->registerSkill(std::move(*skill));
    else result.failedPaths.append(path);
  }
  return result;
}

}  // namespace q7
