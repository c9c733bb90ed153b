#pragma once
// The skills in force, by name. A registry may lie over a base registry so a
// project's skills override the application's of the same name without
// touching them.

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "core/skills/skill.h"

namespace q7 {

class SkillRegistry {
 public:
  explicit SkillRegistry(std::shared_ptr<const SkillRegistry> base = nullptr, std::optional<QString> sourceDir = {})
      : base_(std::move(base)), sourceDir_(std::move(sourceDir)) {}

  // Puts the skill under its name; an existing name keeps its place.
  const Skill &registerSkill(Skill skill);

  // Every visible skill once, own ones over the base's, sorted by name in
  // UTF-16 code-unit order. A new list each call.
  QList<Skill> all() const;

  // One "- name: description" line per visible skill, or a note that there
  // is none.
  QString toIndexPrompt() const;

  const std::shared_ptr<const SkillRegistry> &base() const { return base_; }
  const std::optional<QString> &sourceDir() const { return sourceDir_; }

 private:
  QList<Skill> own_;  // insertion order
  std::shared_ptr<const SkillRegistry> base_;
  std::optional<QString> sourceDir_;
};

}  // namespace q7
