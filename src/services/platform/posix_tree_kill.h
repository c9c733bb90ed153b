#pragma once

#include <QString>

#include "core/platform/tree_killer.h"

namespace q7 {

// Kills the process group `pid` leads and every descendant of pid, also
// those that moved to a group or session of their own. The tree is frozen
// with SIGSTOP first so nothing forks away between the look and the kill.
// Gives an empty text when something was killed, else why not. Reads all of
// /proc, several times: call it off the event loop.
QString posixKillTree(qint64 pid);

// posixKillTree on a worker thread; a child of the spawner under pid is kept
// unreaped until the kill is done.
class PosixTreeKiller final : public TreeKiller {
 public:
  QCoro::Task<QString> killTree(qint64 pid) override;
};

}  // namespace q7
