#pragma once
// Pool threads made at once and kept for good. A QThreadPool makes a thread
// when it first needs one, and a thread that cannot be made (the user's
// process limit reached, a fork bomb in a code run) is not retried: the
// work handed to it never runs, the pool counts the thread as busy for
// ever, and whoever waits for the work or for the pool's end waits for
// ever. A pool whose threads were all made before the window, none ever
// expiring, never needs a new one: work queues for a busy thread instead.

#include <QThreadPool>

namespace q7 {

// Sets pool's threads never to expire and makes all of them
// (maxThreadCount) now. False, with a debug line, when some could not be
// made in a bounded wait.
bool makePoolThreadsNow(QThreadPool &pool);

}  // namespace q7
