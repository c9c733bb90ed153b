#pragma once

#include "core/platform/process_lookup.h"

namespace q7 {

// Reads /proc: a process is gone when its entry is missing or it is a
// zombie; its command line comes from /proc/<pid>/cmdline (empty when that
// cannot be read, as for another user's hidden process).
ProcessLook lookAtProcess(qint64 pid);

class PosixProcessLookup final : public ProcessLookup {
 public:
  QCoro::Task<ProcessLook> look(qint64 pid) override;
};

}  // namespace q7
