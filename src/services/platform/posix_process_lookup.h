#pragma once

#include "core/platform/process_lookup.h"

namespace q7 {

// Reads /proc: a process is gone when its entry is missing or it is a
// zombie; its command line comes from /proc/<pid>/cmdline (empty when that
// cannot be read, as for another user's hidden process).
ProcessLook lookAtProcess(qint64 pid);

// Scans /proc for a live process that runs imageName (processRunsImage over
// its comm and argv[0]).
bool anyProcessRunsImage(const QString &imageName);

class PosixProcessLookup final : public ProcessLookup {
 public:
  QCoro::Task<ProcessLook> look(qint64 pid) override;
  // The scan reads every process's entry, so it runs on a worker.
  QCoro::Task<bool> isImageRunning(QString imageName) override;
};

}  // namespace q7
