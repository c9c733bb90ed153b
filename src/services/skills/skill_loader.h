#pragma once
// The application's skills: the built-in ones released from the assets into
// the skills folder (where the user may edit them), then every skill folder
// there read into a registry. And the skills of a project folder, with the
// files that failed.
//
// `SkillLoader` (`services/skills/`) releases the 20 built-in skills
// (`builtinSkillIds`) into "skills" in the data folder through
// `writeFileAtomically` (never over a user's edit unless forced), then reads
// every skill folder on a worker; loads of one loader run one at a time.
// `loadProjectSkillsSync` reads "<project>/.tolvane/skills". Every skill file
// goes through `readBoundedTextFile` (`core/platform/bounded_text_file`): only
// regular files (links followed), at most 1 MiB, strict UTF-8, opened
// non-blocking, so a cloned project cannot hang or flood the reader.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/skills/builtin_skills.h"
#include "core/skills/skill_registry.h"
#include "core/util/async.h"
#include "services/assets/asset_bundle.h"

namespace q7 {

struct ProjectSkillFailure {
  QString path;     // the SKILL.md that failed
  QString message;  // why, for display

  friend bool operator==(const ProjectSkillFailure &, const ProjectSkillFailure &) = default;
};

struct ProjectSkills {
  QList<ProjectSkillFailure> failures;
  std::shared_ptr<SkillRegistry> registry;
};

// "<project>/.tolvane/skills" of the trimmed folder; nothing for a blank one.
std::optional<QString> projectSkillsDirOf(const std::optional<QString> &projectDir);

// Reads at once (a handful of small files, each bounded); never throws.
ProjectSkills loadProjectSkillsSync(const std::optional<QString> &projectDir);

class SkillLoader {
 public:
  SkillLoader(QString dir, std::shared_ptr<AssetBundle> assets);

  // "skills" in the data folder, over the application's assets. Creates
  // nothing.
  static QCoro::Task<SkillLoader> forApp();

  const QString &dir() const { return dir_; }
  const std::shared_ptr<AssetBundle> &assets() const { return assets_; }
  // "<dir>/<name>/SKILL.md", unchecked.
  QString fileFor(const QString &name) const;

  // A new registry without base. Built-in files already there are kept (the
  // user's edits survive) unless forceRefresh. A bad skill is skipped with a
  // debug line. Loads of one loader (and its copies) run one at a time, in
  // the order they were started, so an older load never lands last.
  QCoro::Task<std::shared_ptr<SkillRegistry>> load(bool forceRefresh = false);

 private:
  QString dir_;
  std::shared_ptr<AssetBundle> assets_;
  std::shared_ptr<AsyncSemaphore> gate_;
};

}  // namespace q7
