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
//
// Every `start` ends with the application, however it ends, and one way for all
// kinds: the child is started by `fork` and `execve` rather than `posix_spawn`,
// so that it can ask for `PR_SET_PDEATHSIG` (SIGKILL) before its exec, and it
// waits (on a pipe whose end, a parent gone, means no) until its group has been
// told to the group guard: nothing the program does, from its first instruction
// on, is outside a guarded group. The signal follows the starting thread, so
// every start belongs on the event loop (all owners start from there). Only
// `startDetached` children outlive the application, by design: background
// commands (re-attached at the next start) and files opened with their program.
// The death signal reaches only the child; what it starts (the program behind a
// wrapper shell, a hook's `sleep &`, a script's children) stays in its group,
// and the group guard ends those groups. The guard is a program of its own,
// `q7-group-guard` (`src/group_guard/`, linking only the C library, statically
// where no sanitizer needs the shared one): about 100 KB private whatever the
// application's heap does, where a fork of the application kept a copy of every
// page written after it. `GroupGuard` (`services/platform/posix_group_guard`)
// starts it on the first child start of any kind (at boot that is the code
// runner's interpreter probes) by `posix_spawn` with an empty environment, its
// own argument vector, the folder `/`, a group of its own, the null device as
// its three standard streams and one end of a SOCK_SEQPACKET socket as fd 3;
// the application holds the other end. It is found beside the running
// executable (an installed q7), else where the build put it (`Q7_GROUP_GUARD`;
// tests, benchmarks and a copied q7 run from the build tree). Each start sends
// one record (the leader's id and start time, `group_guard_protocol.h`) with a
// pidfd of the leader attached (SCM_RIGHTS), opened while the leader is our
// unreaped child; before the spawner reaps a leader it sends a release for it
// (`GroupGuard::release`, through every live guard), since from the reaping on
// the number may be anyone's. A message the guard does not take at once (it was
// stopped, its socket buffer is full) waits in order and is sent as soon as its
// socket takes writes again (a guard that dies meanwhile is replaced and handed
// everything held). When the application ends, however it ends, the guard reads
// the socket's end and kills every group it can still prove ours, and nothing
// else:
//
// Linux 6.9 and later: `pidfd_send_signal` with PIDFD_SIGNAL_PROCESS_GROUP
// names the group by the leader's pid itself, not its number, so the group is
// reached even after its leader ended (a wrapper's program) and was reaped
// (releases are ignored then), and a group made later under the same number
// never is. Whether the kernel has it is asked by sending signal 0 with the
// flag through a pidfd of the asking process: only EINVAL means no (a process
// that leads no group, as an application started by a script, hears ESRCH).
//
// With pidfds but not that flag (Debian 12's 6.1): only while the leader holds
// its number, alive by its pidfd or a zombie not reaped yet. A zombie is told
// from a reaped leader by the pidfd's own `Pid:` line in `/proc/self/fdinfo`
// (the number while it is held, -1 once reaped, Linux 5.14), never by start
// time alone: start times count clock ticks, and a stranger given the number
// within the tick the leader started in has the same one. The start time still
// has to agree, for kernels before 5.14 whose `Pid:` line keeps the number.
// Once the leader is reaped nothing proves who holds the number, and what the
// group still holds is left alone (after a kill -9 of the application, init may
// reap a leader its death signal ended before the guard looks).
//
// Without pidfds (before 5.3): the same by the start time, with the
// application's releases. What is left: after the application's end, a leader
// reaped by init and its number given to a stranger within the same clock tick
// before the guard looks; on 5.3–5.13 the same once the application is gone.
// Both need a number reused within 10 ms.
//
// A group that has ended is forgotten as soon as the guard sees it: a leader's
// pidfd wakes it, and groups whose leader has ended (or that have no pidfd) are
// looked at every 2 s; the check at the end is the same, so a group forgotten
// late is never killed for that. `q7-group-guard --through-leader` keeps to the
// second way where the kernel has the first, for its tests. A guard that dies
// is noticed by the event loop through its pidfd: logged ("[process] the group
// guard N ended (…)"), reaped at once, and started again whenever it held
// groups (which it hands to the new one), however often it has died, with a
// pause between restarts that grows while the deaths go on; a guard that held
// nothing is started again with the next child start. A guard that cannot start
// says so once per reason. The guard is what ends a child that execs a setuid
// program: the kernel clears the death signal at a setuid exec, so without a
// guard such a child can outlive a kill -9 of the application. Without a
// running guard, a normal exit (`q7AppMain`, after the runtime) kills the held
// groups itself by the same proofs (`endGuardedGroupsAtExit`). The
// application's memory figures (`app_bench`) count the guard wherever one runs.
// The engine-linked hosts (`tests/support/hosts/code_run_host`,
// `guard_restart_host`) prove each piece; `tests/program/program_lifetime_test`
// proves the whole with the real `q7`, started so that it leads no group (as a
// launcher or a script starts it): its model (a scripted server, the key in a
// private gnome-keyring) asks for a quick command, after which a hook leaves a
// `sleep &` behind, and then for a script that never ends; with the
// "everything" MCP server up, the guard is killed and started again, and after
// SIGTERM or kill -9 of `q7` nothing it started (recorded from /proc
// beforehand) lives 2 s later.
//
// Invariants: the guard kills only groups it can still prove ours (a leader's
// pidfd, or a leader not yet reaped whose start time agrees), never a number
// alone; a release reaches every live guard before the spawner reaps a leader;
// messages to a stopped or full guard wait in order and are handed to its
// replacement; the engine includes of the guard only `group_guard_protocol.h`.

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
  // start is logged and tried again on the restart schedule; meanwhile the
  // children still end through their own death signal (all but one that
  // exec'd a set-user-ID program, whose death signal the kernel clears).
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
