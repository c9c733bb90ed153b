#pragma once
// Ends the process groups of servers and hooks when the application ends,
// however it ends. PR_SET_PDEATHSIG reaches only the child we started; what
// that child starts (a wrapper shell's program, a hook's `sleep &`) would be
// left to init after a kill -9. A small process forked once, the guard,
// holds one end of a socket whose other end only the application holds:
// when the application is gone, the guard reads the end of it and kills
// every group it was told of.

#include <sys/types.h>

namespace q7 {

// Tells the guard of a new group (the id of its leader, a child just
// started in a group of its own), starting the guard the first time. A
// guard that cannot start is logged once; the children still end through
// their own death signal.
void guardGroupUntilExit(pid_t group);

// The guard's process id, or 0 before it started (for tests).
pid_t groupGuardPid();

}  // namespace q7
