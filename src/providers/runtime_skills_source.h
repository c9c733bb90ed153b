/*
 * Adapts a shared Q7Runtime to the SkillsSource interface, reading the runtime anew at each call.
 */
#pragma once
// The runtime's skills as the skills state reads them.

#include <memory>

#include "providers/skills_source.h"

namespace q7 {

class Q7Runtime;

class RuntimeSkillsSource : public SkillsSource {
 public:
  explicit RuntimeSkillsSource(std::shared_ptr<Q7Runtime> runtime) : runtime_(std::move(runtime)) {}

  std::shared_ptr<const SkillRegistry> activeSkills() const override;
  QString skillsDir() const override;
  std::optional<QString> projectSkillsDir() const override;
  QList<ProjectSkillFailure> projectSkillFailures() const override;
  QCoro::Task<> reloadSkills(bool forceRefresh) override;

 private:
  // Must not be null: the methods dereference it unchecked. Shared ownership keeps the runtime
  // alive as long as this source.
  std::shared_ptr<Q7Runtime> runtime_;
};

}  // namespace q7
