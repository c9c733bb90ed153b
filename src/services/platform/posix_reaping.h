#pragma once
// When a child of the spawner is reaped. A zombie keeps its process id and
// its group id from every new process, so a child stays unreaped while a
// handle to it lives (pinned) or a kill is under way (a `ReapHold`): no
// signal meant for it can reach a stranger given the same number. The
// spawner tells each child's life here; the tree killer holds the child it
// kills. Event-loop thread only.

#include <QtGlobal>

#include <sys/types.h>

namespace q7 {

// A child the spawner started; pinned: it stays unreaped until unpinned.
void trackUnreaped(pid_t pid, bool pinned);
void unpinUnreaped(pid_t pid);
// Its end is seen (its status read and left in place): it is reaped as soon
// as nothing pins or holds it.
void markUnreapedEnded(pid_t pid);

// Keeps a child of the spawner unreaped (a zombie at worst) while it lives,
// so neither its process id nor its group id can pass to another process
// during a kill; any other pid is left alone.
class ReapHold {
 public:
  explicit ReapHold(qint64 pid);
  ReapHold(const ReapHold &) = delete;
  ReapHold &operator=(const ReapHold &) = delete;
  ~ReapHold();

 private:
  qint64 pid_;
  bool held_ = false;
};

}  // namespace q7
