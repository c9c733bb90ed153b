/*
 * Answers the skills state's questions by passing each one on to the shared runtime, so nothing is
 * cached here.
 */
#include "providers/runtime_skills_source.h"

#include "services/runtime/q7_runtime.h"

namespace q7 {

std::shared_ptr<const SkillRegistry> RuntimeSkillsSource::activeSkills() const { return runtime_->activeSkills(); }
QString RuntimeSkillsSource::skillsDir() const { return runtime_->skillLoader().dir(); }
std::optional<QString> RuntimeSkillsSource::projectSkillsDir() const { return runtime_->projectSkillsDir(); }
QList<ProjectSkillFailure> RuntimeSkillsSource::projectSkillFailures() const {
  return runtime_->projectSkillFailures();
}

QCoro::Task<> RuntimeSkillsSource::reloadSkills(bool forceRefresh) {
  // A local owner keeps the runtime alive while the reload is suspended, even if this source is
  // destroyed meanwhile.
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  QCoro::Task<> reload = runtime->reloadSkills(forceRefresh);
  co_await reload;
}

}  // namespace q7
