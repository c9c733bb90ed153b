/*
 * Supplies the fallbacks for children without a message pipe and spawners without detached starts,
 * and the wait for both output streams.
 */
#include "core/platform/process_spawner.h"

using namespace Qt::StringLiterals;

namespace q7 {

QCoro::Task<> streamsEnded(std::shared_ptr<ChildProcess> child, StopToken stop) {
  co_await child->stdoutEnded().wait(stop);
  co_await child->stderrEnded().wait(stop);
}

void ChildProcess::writeMessage(QByteArrayView) {}

void ChildProcess::closeMessagePipe() {}

OneShot<bool> ChildProcess::messagesEnded() const {
  OneShot<bool> ended;
  // Set before it is returned, so a waiter never hangs on a missing pipe.
  ended.set(true);
  return ended;
}

std::shared_ptr<DetachedProcess> ProcessSpawner::startDetached(const SpawnRequest &) {
  throw SpawnError(u"this spawner starts no detached processes"_s);
}

}  // namespace q7
