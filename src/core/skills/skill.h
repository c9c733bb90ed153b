#pragma once

#include <QString>

#include <optional>

namespace q7 {

struct SkillParseResult;

// A working manual the assistant reads before a certain kind of job: a
// front-matter header with its name and a one-line description, then the
// manual in Markdown.
struct Skill {
  QString name;         // never empty; compared exactly
  QString description;  // one line, never empty
  QString body;         // the manual, trimmed; may be empty

  // The skill, or why the text is no skill file (one of four fixed texts).
  // Never throws.
  static SkillParseResult parseDetailed(const QString &text);
  static std::optional<Skill> parse(const QString &text);

  friend bool operator==(const Skill &, const Skill &) = default;
};

// Exactly one of the two is set.
struct SkillParseResult {
  std::optional<Skill> skill;
  std::optional<QString> error;
};

}  // namespace q7
