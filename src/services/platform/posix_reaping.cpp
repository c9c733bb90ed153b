/*
 * Decides when an ended child is waited for. A table keyed by pid records whether the child has
 * ended, is pinned and how many holds it has; whatever removes an obstacle then calls reapIfFree,
 * which acts only when none is left. The table has no lock, so its users must share one thread.
 */
#include "services/platform/posix_reaping.h"

#include <map>

#include <sys/wait.h>

#include "services/platform/posix_group_guard.h"

namespace q7 {

namespace {

struct Unreaped {
  int holds = 0;
  bool pinned = false;
  bool ended = false;
};

std::map<pid_t, Unreaped> &unreaped() {
  static auto *children = new std::map<pid_t, Unreaped>();
  return *children;
}

void reapIfFree(pid_t pid) {
  const auto it = unreaped().find(pid);
  if (it == unreaped().end() || !it->second.ended || it->second.pinned || it->second.holds > 0) return;
  // Erased before the wait, so a later call for this pid finds no entry and cannot touch a new
  // process with the same number.
  unreaped().erase(it);
  // Its number is free for anyone from the reaping on: the guards stop
  // taking it for its group's first.
  GroupGuard::releaseEverywhere(pid);
  int status = 0;
  ::waitpid(pid, &status, WNOHANG);
}

}  // namespace

void trackUnreaped(pid_t pid, bool pinned) { unreaped()[pid].pinned = pinned; }

void unpinUnreaped(pid_t pid) {
  if (const auto it = unreaped().find(pid); it != unreaped().end()) it->second.pinned = false;
  reapIfFree(pid);
}

void markUnreapedEnded(pid_t pid) {
  // An untracked pid gets a fresh entry here, neither pinned nor held, and is reaped at once.
  unreaped()[pid].ended = true;
  reapIfFree(pid);
}

ReapHold::ReapHold(qint64 pid) : pid_(pid) {
  const auto it = unreaped().find(static_cast<pid_t>(pid));
  held_ = it != unreaped().end();
  if (held_) ++it->second.holds;
}

ReapHold::~ReapHold() {
  if (!held_) return;
  if (const auto it = unreaped().find(static_cast<pid_t>(pid_)); it != unreaped().end()) --it->second.holds;
  reapIfFree(static_cast<pid_t>(pid_));
}

}  // namespace q7
