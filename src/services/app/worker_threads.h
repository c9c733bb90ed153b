#pragma once
// The shared worker pool's threads, made at the start and kept for good.
// Qt hands work to QThreadPool::globalInstance() from places that then
// wait for it: the raster paint engine splits a large fill across the pool
// and waits on a semaphore for the parts, the tree killer and every file
// worker run there. The pool makes a thread when it first needs one, and a
// thread that cannot be made (the user's process limit reached, a fork bomb
// in a code run) is not retried: the work handed to it never runs, and a
// paint waiting for it waits for ever. With every thread the pool may use
// made before the window exists, and none ever expiring, the pool never
// needs a new one: work queues for a busy thread instead.

namespace q7 {

// Sets the global pool's threads never to expire and makes all of them
// (maxThreadCount) now, before the window. False, with a debug line, when
// some could not be made in a bounded wait.
bool makeWorkerThreadsNow();

}  // namespace q7
