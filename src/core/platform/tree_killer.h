#pragma once
// `TreeKiller` (`posixKillTree`) freezes the group and every descendant (also
// those in other sessions) with SIGSTOP, then kills them all; it seeds the scan
// with the group as well as the root, so a member whose parent ended (and that
// member's children) are reached too. The scan reads all of /proc several
// times, so `PosixTreeKiller` runs it on a worker thread.

#include <QString>

#include <memory>

#include <QCoro/QCoroTask>

namespace q7 {

// Ends a process and every process it started.
class TreeKiller {
 public:
  virtual ~TreeKiller() = default;
  // Completes with an empty text when the tree is gone, else with what went
  // wrong (most often: it had already exited).
  virtual QCoro::Task<QString> killTree(qint64 pid) = 0;
};

std::shared_ptr<TreeKiller> defaultTreeKiller();

}  // namespace q7
