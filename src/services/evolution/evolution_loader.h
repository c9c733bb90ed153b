#pragma once
// Gathers what the evolution page shows: the skill folders, every memory and
// the audit log's lines. Reads only; each source that fails adds a text to
// the errors and contributes nothing.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/evolution/evolution_timeline.h"
#include "core/memory/memory_store.h"

namespace q7 {

// What the loader reads, taken from the composition root once it exists.
struct EvolutionSources {
  QString skillsDir;        // the skill loader's folder
  QString projectDirText;   // the stored project folder setting; may be blank
  std::shared_ptr<MemoryStore> memories;  // may be null: no memories
  QString auditLogPath;     // "code-audit.log"
};

class EvolutionLoader {
 public:
  explicit EvolutionLoader(EvolutionSources sources) : sources_(std::move(sources)) {}

  // Never throws. Disk reads run on a worker thread.
  QCoro::Task<EvolutionData> load();

 private:
  EvolutionSources sources_;
};

}  // namespace q7
