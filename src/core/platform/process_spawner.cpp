#include "core/platform/process_spawner.h"

using namespace Qt::StringLiterals;

namespace q7 {

std::shared_ptr<DetachedProcess> ProcessSpawner::startDetached(const SpawnRequest &) {
  throw SpawnError(u"this spawner starts no detached processes"_s);
}

}  // namespace q7
