#include "core/util/held_threads.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/util/debug_log.h"

namespace q7 {

using namespace Qt::StringLiterals;

bool makePoolThreadsNow(QThreadPool &pool) {
  pool.setExpiryTimeout(-1);
  const int count = pool.maxThreadCount();
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  // Each task holds its thread until all have arrived, so the pool has to
  // make a thread for every one of them rather than reuse the first.
  for (int i = 0; i < count; ++i) {
    pool.start([gate, count] {
      std::unique_lock lock(gate->mutex);
      ++gate->arrived;
      gate->changed.notify_all();
      gate->changed.wait_for(lock, std::chrono::seconds(5), [&] { return gate->open || gate->arrived >= count; });
    });
  }
  std::unique_lock lock(gate->mutex);
  const bool all = gate->changed.wait_for(lock, std::chrono::seconds(5), [&] { return gate->arrived >= count; });
  gate->open = true;
  gate->changed.notify_all();
  if (!all) debugLine(u"[threads]", u"pool %1: %2 of %3 threads made"_s.arg(pool.objectName()).arg(gate->arrived).arg(count));
  return all;
}

}  // namespace q7
