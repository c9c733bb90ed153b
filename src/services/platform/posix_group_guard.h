#pragma once
// Ends the process groups of the children the application starts (code runs,
// hooks, servers, the browser) when the application ends, however it ends.
// PR_SET_PDEATHSIG reaches only the child we started; what
// that child starts (a wrapper shell's program, a hook's `sleep &`) would be
// left to init after a kill -9. A small program of its own, the guard
// (q7-group-guard, started by exec with an empty environment), holds one
// end of a socket whose other end only the application holds: when the
// application is gone, the guard reads the end of it and kills every group
// it was told of that is still provably ours.

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

#include <cstdint>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace q7 {

namespace group_guard {
enum class Message : std::uint32_t;
}

// The application's side of one guard. Event-loop thread only: a guard
// that dies is noticed by the loop (logged and reaped at once) and, while
// it held groups that may still be ours, started again (and handed them)
// after any number of deaths: at once after the first death in a row,
// then after a pause that doubles with each further death, from
// kFirstPauseMs up to kFirstPauseMs << kPauseDoublings, so a guard that
// dies at once never makes the loop spin. A guard that ran kSettledMs
// before it died starts the row again. A guard holding nothing is started
// again at the next `guard`, which also starts one at once during a pause.
// While no guard runs (during a pause, or when none can start) a kill -9
// of the application leaves the children's death signal alone to end
// them: the groups' other members, and a child that exec'd a set-user-ID
// program (the kernel clears the death signal then), outlive it.
class GroupGuard {
 public:
  struct Options {
    QString program;          // the guard's executable
    QStringList arguments;    // after its name
    bool sendPidfds = true;   // false: start times only, as on kernels before 5.3
    // false: the guard learns nothing of the reaping and keeps the group
    // until its own proofs drop it (tests of those proofs)
    bool sendReleases = true;
  };

  explicit GroupGuard(Options options);
  GroupGuard(const GroupGuard &) = delete;
  GroupGuard &operator=(const GroupGuard &) = delete;
  // Closes the guard's socket: the guard kills the groups and ends.
  ~GroupGuard();

  // Tells the guard of a new group: the id of its leader, a child just
  // started in a group of its own and not reaped yet. A guard that cannot
  // start is logged; the children still end through their own death signal.
  void guard(pid_t leader);

  // Tells the guard that the leader is about to be reaped (its number is
  // then free for anyone); a group it does not hold is ignored.
  void release(pid_t leader);

  // What `release` does for every guard of this process: the spawner calls
  // it before it reaps a child.
  static void releaseEverywhere(pid_t leader);

  // Kills every group it holds that is still provably ours, when no guard
  // runs to do so at the application's end (it could not start, or died
  // and could not start again) or the running one has not taken them all.
  void endGroupsWithoutGuard();

  // The running guard's process id, or 0.
  pid_t pid() const { return pid_; }

  // Messages waiting for a guard that stopped reading.
  std::size_t waiting() const { return queue_.size(); }

  static constexpr int kFirstPauseMs = 100;
  static constexpr int kPauseDoublings = 4;  // the longest pause: 1.6 s
  static constexpr int kSettledMs = 30'000;

 private:
  struct Held {
    pid_t leader;
    unsigned long long start;
    int pidfd;  // ours, a copy of what the guard holds; -1 without
  };

  enum class Sent { yes, later, guardGone };

  bool ensureRunning();
  bool start();
  void noticeEnd();
  static int restartPauseMs(int deathsInARow);
  void restartAfter(int pauseMs);
  void restart();
  void handOverEverything();
  Sent send(const Held &held, group_guard::Message message);
  void sendOrQueue(const Held &held, group_guard::Message message);
  void flushQueue();
  void dropWhatIsNoLongerOurs();

  Options options_;
  bool groupSignals_ = false;
  pid_t pid_ = 0;
  int socket_ = -1;
  int pidfd_ = -1;  // the guard's own
  std::unique_ptr<QSocketNotifier> endWatch_;
  std::vector<Held> held_;
  // Messages a guard that stopped reading could not take yet, in order;
  // sent as soon as its socket takes them again.
  struct Queued {
    pid_t leader;
    unsigned long long start;
    group_guard::Message message;
  };
  std::vector<Queued> queue_;
  std::unique_ptr<QSocketNotifier> writable_;
  QString lastStartFailure_;
  int restartsInARow_ = 0;  // deaths since the last guard that settled
  std::chrono::steady_clock::time_point startedAt_;
  std::unique_ptr<QTimer> restartTimer_;
};

// Tells the application's guard (q7-group-guard beside the program, or
// where the build put it) of a new group; see GroupGuard::guard.
void guardGroupUntilExit(pid_t group);

// At a normal exit: ends the groups the application's guard would have
// ended, when there is no guard to do it.
void endGuardedGroupsAtExit();

// The application's guard's process id, or 0 before it started (for tests).
pid_t groupGuardPid();

// Where the application's guard is found: beside the running executable,
// else where the build put it.
QString groupGuardProgram();

}  // namespace q7
