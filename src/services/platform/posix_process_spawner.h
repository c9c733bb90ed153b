#pragma once

#include "core/platform/process_spawner.h"

namespace q7 {

// Children through posix_spawn, each the leader of its own process group,
// read through non-blocking pipes on the event loop; the end of a child is
// seen through a pidfd. A failed start throws at once.
class PosixProcessSpawner final : public ProcessSpawner {
 public:
  PosixProcessSpawner();
  std::shared_ptr<ChildProcess> start(const SpawnRequest &request) override;
  // A new session whose standard streams are the null device.
  std::shared_ptr<DetachedProcess> startDetached(const SpawnRequest &request) override;
};

}  // namespace q7
