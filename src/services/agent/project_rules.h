#pragma once
// The rules the user keeps for a project in its folder, read when a session
// is built.

#include <QString>

#include <optional>

namespace q7 {

struct ProjectRules {
  QString path;  // the file read
  QString text;  // trimmed, cut to 8000 units with a note of the full length

  friend bool operator==(const ProjectRules &, const ProjectRules &) = default;
};

// The first of "AGENTS.md", "TOLVANE.md" and ".tolvane/rules.md" in the
// folder that is a readable UTF-8 file with text. Never fails: unreadable,
// undecodable or blank candidates are passed over; none when no folder is
// given or no candidate has text.
std::optional<ProjectRules> loadProjectRulesSync(const QString &projectDir);

}  // namespace q7
