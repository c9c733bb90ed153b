/*
 * Applies the held-thread helper to the one pool Qt shares process-wide.
 */
#include "services/app/worker_threads.h"

#include <QThreadPool>

#include "core/util/held_threads.h"

namespace q7 {

bool makeWorkerThreadsNow() { return makePoolThreadsNow(*QThreadPool::globalInstance()); }

}  // namespace q7
