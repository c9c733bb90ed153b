#pragma once
// What a child that stopped answering was doing, for the failure message of
// the test that waited for it: taken while it still hangs, before anything
// kills it, so a hang that comes once in many loaded runs can be read from
// that one run's output.

#include <QString>

namespace q7::test {

// Each thread of pid: its name, state and kernel wait channel, then every
// thread's stack as gdb reads it (gdb attaches for a moment and leaves the
// process as it was). Where gdb cannot attach, what it said instead.
QString hangReport(qint64 pid);

}  // namespace q7::test
