#pragma once
// The base system prompt of a run: persona, project section, guidance on
// tools and on code and files, the skill index and the memory index. The
// agent loop builds it once per run and adds the per-turn sections itself.
//
// `PromptBuilder` reads the memory index (`MemoryStore::index`) and the skill
// index (`SkillRegistry::toIndexPrompt`, `core/skills/`);
// `loadProjectRulesSync` (`services/agent/project_rules`) never fails a
// session.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace q7 {

class MemoryStore;
class SkillRegistry;

class PromptBuilder {
 public:
  struct Config {
    QString persona;
    std::shared_ptr<const SkillRegistry> skills;  // none reads as no skills
    std::shared_ptr<MemoryStore> memory;          // none reads as no memories
    int memoryIndexSize = 0;
    std::optional<QString> projectDir;
    std::optional<QString> projectRules;
  };

  explicit PromptBuilder(Config config) : config_(std::move(config)) {}
  virtual ~PromptBuilder() = default;

  const Config &config() const { return config_; }

  // toolNames: the wire names of the tools offered in this run. Errors of
  // the memory index reach the caller.
  virtual QCoro::Task<QString> build(QStringList toolNames) const;

 private:
  Config config_;
};

}  // namespace q7
