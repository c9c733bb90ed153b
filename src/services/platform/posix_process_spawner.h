#pragma once

#include <optional>

#include <sys/resource.h>

#include "core/platform/process_spawner.h"

namespace q7 {

class GroupGuard;

// Children by fork and exec, each the leader of its own process group with
// the death signal asked for before its exec and its group told to the
// group guard, read through non-blocking pipes on the event loop; the end
// of a child is seen through a pidfd. A failed start throws at once. A
// child is reaped only once its last handle is gone (a detached one: at
// once), so a kill through a handle never reaches a process that inherited
// its number; every guard hears of the reaping first.
class PosixProcessSpawner final : public ProcessSpawner {
 public:
  // guard: where its children's groups are told (tests); none: the
  // application's own guard.
  explicit PosixProcessSpawner(GroupGuard *guard = nullptr);
  std::shared_ptr<ChildProcess> start(const SpawnRequest &request) override;
  // A new session whose standard streams are the null device.
  std::shared_ptr<DetachedProcess> startDetached(const SpawnRequest &request) override;

 private:
  GroupGuard *guard_;
};

// The process limit (RLIMIT_NPROC, soft and hard) a child of that kind
// starts with, set between its fork and its exec; none: it keeps the
// application's. The limit counts every process and thread of the user, so
// a code run that forks without end (a fork bomb, a loop of `sleep &`)
// would otherwise take the last of them from the application itself, whose
// window, shutdown and time-outs then fail. A code run's limit sits a
// headroom below the application's soft limit (an eighth of it, at least
// kProcessHeadroomLeast and at most kProcessHeadroomMost, never more than
// half): its forks fail first, inside the run, and the run's time-out ends
// it. The hard limit is lowered with it, so the run cannot raise it back.
// No limit when the application has none; a privileged user (root) is not
// held to it by the kernel at all.
inline constexpr rlim_t kProcessHeadroomLeast = 32;
inline constexpr rlim_t kProcessHeadroomMost = 1024;
std::optional<struct rlimit> childProcessLimit(ChildKind kind);
// The limit a code run gets below the application's soft limit `own`.
std::optional<rlim_t> processLimitBelow(rlim_t own);

}  // namespace q7
