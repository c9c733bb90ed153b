#pragma once
// What the skills state needs of the application's skills: the registry in
// force, the folders, the project's load failures and a reload. The runtime
// owns all of it; the state object only reads it and asks for reloads.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/skills/skill_registry.h"
#include "services/skills/skill_loader.h"

namespace q7 {

class SkillsSource {
 public:
  virtual ~SkillsSource() = default;
  // Project skills over the application's; may be a new object after a
  // reload when the project folder changed.
  virtual std::shared_ptr<const SkillRegistry> activeSkills() const = 0;
  // The application's skill folder.
  virtual QString skillsDir() const = 0;
  // The current project's skill folder; nothing without a project folder.
  virtual std::optional<QString> projectSkillsDir() const = 0;
  // The project skills that failed to load at the last refresh.
  virtual QList<ProjectSkillFailure> projectSkillFailures() const = 0;
  // Reloads the application's skills (the built-in files rewritten when
  // forceRefresh), then the project's. Throws what the loader throws.
  virtual QCoro::Task<> reloadSkills(bool forceRefresh) = 0;
};

}  // namespace q7
