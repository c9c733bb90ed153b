#pragma once
// Gathers what the evolution page shows: the skill folders, every memory and
// the audit log's lines. Reads only; each source that fails adds a text to
// the errors and contributes nothing.
//
// The evolution page's model: `EvolutionLoader` (`services/evolution/`) reads,
// over `EvolutionSources` (skills folder, stored project folder text,
// `MemoryStore`, the audit log's path), the skill folders and the audit log on
// a worker (skill files and markers through `readBoundedTextFile`, the log
// lossy like its own trimming) and every memory; a failing source becomes a
// Chinese text in `errors`. `buildEvolutionTimeline` (`core/evolution/`) is
// pure over those lists and now; days are `QDate`s, and `evolutionDayLabel`
// counts calendar days, so a DST day does not turn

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
