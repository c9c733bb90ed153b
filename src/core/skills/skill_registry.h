#pragma once
// The skills in force, by name. A registry may lie over a base registry so a
// project's skills override the application's of the same name without
// touching them.
//
// `Skill::parseDetailed` and `SkillRegistry` (`core/skills/`) are pure; the app
// registry is refilled in place with `syncFrom`, the active registry lies over
// it with the project's skills.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

#include "core/skills/skill.h"

namespace q7 {

struct SkillRegistryFromMarkdown;

class SkillRegistry {
 public:
  explicit SkillRegistry(std::shared_ptr<const SkillRegistry> base = nullptr, std::optional<QString> sourceDir = {})
      : base_(std::move(base)), sourceDir_(std::move(sourceDir)) {}

  // Puts the skill under its name; an existing name keeps its place.
  const Skill &registerSkill(Skill skill);

  // Refills the own skills with other's own ones, in their order, so every
  // holder of this registry sees them; base and source folder stay.
  void syncFrom(const SkillRegistry &other);

  // Own skill first, then the base's.
  std::optional<Skill> byName(const QString &name) const;
  bool hasOwn(const QString &name) const;
  // An own skill hides a base skill of that name.
  bool shadowsBase(const QString &name) const;
  // No own skill and no base skill either.
  bool isEmpty() const;

  // Every visible skill once, own ones over the base's, sorted by name in
  // UTF-16 code-unit order. A new list each call.
  QList<Skill> all() const;

  // One "- name: description" line per visible skill, or a note that there
  // is none.
  QString toIndexPrompt() const;

  // Parses every (path, content) in order into a new registry; a later
  // skill of the same name wins. Paths whose content is no skill are listed.
  static SkillRegistryFromMarkdown fromMarkdown(const QList<std::pair<QString, QString>> &texts);

  const std::shared_ptr<const SkillRegistry> &base() const { return base_; }
  const std::optional<QString> &sourceDir() const { return sourceDir_; }

 private:
  QList<Skill> own_;  // insertion order
  std::shared_ptr<const SkillRegistry> base_;
  std::optional<QString> sourceDir_;
};

struct SkillRegistryFromMarkdown {
  QStringList failedPaths;
  std::shared_ptr<SkillRegistry> registry;
};

}  // namespace q7
