#include "services/platform/posix_group_guard.h"

#include <QtGlobal>

#include <atomic>
#include <cstring>
#include <mutex>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace q7 {

namespace {

// What follows runs in the guard, a forked copy of a threaded program: only
// system calls, no allocation, no locks. Its table lives in static storage,
// which the fork copies.
constexpr int kMaxGroups = 1024;
constexpr int kPruneEveryMs = 2000;

struct Guarded {
  pid_t group;
  unsigned long long start;  // the leader's start time, in clock ticks since boot
};
Guarded guarded[kMaxGroups];
int guardedCount = 0;

// One number of /proc/<pid>/stat (fields counted from 1; the pid 0 reads
// the calling process's own).
bool statField(pid_t pid, int wanted, unsigned long long &out) {
  char path[40] = "/proc/";
  int at = 6;
  if (pid == 0) {
    for (const char c : "self") path[at++] = c;
    --at;
  } else {
    char digits[16];
    int count = 0;
    for (unsigned long value = static_cast<unsigned long>(pid); value > 0; value /= 10) {
      digits[count++] = static_cast<char>('0' + value % 10);
    }
    while (count > 0) path[at++] = digits[--count];
  }
  for (const char c : "/stat") path[at++] = c;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  // The command name may hold spaces and parentheses: fields are counted
  // from its last closing parenthesis, which is field 2's end.
  ssize_t i = got - 1;
  while (i >= 0 && text[i] != ')') --i;
  if (i < 0) return false;
  int field = 2;
  for (++i; i < got;) {
    while (i < got && text[i] == ' ') ++i;
    if (++field == wanted) {
      unsigned long long value = 0;
      while (i < got && text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<unsigned>(text[i++] - '0');
      out = value;
      return true;
    }
    while (i < got && text[i] != ' ') ++i;
  }
  return false;
}

// When the process started, in clock ticks since boot: a number reused by a
// stranger has a later one.
bool startTimeOf(pid_t pid, unsigned long long &start) { return statField(pid, 22, start); }

// The guard is a copy of the application and would list with its command
// line: anything that looks for the application (or a server named in its
// arguments) by command line must not take the guard for it.
void renameCommandLine() {
  unsigned long long start = 0;
  unsigned long long end = 0;
  if (!statField(0, 48, start) || !statField(0, 49, end) || end <= start) return;
  char *arguments = reinterpret_cast<char *>(start);
  const size_t room = static_cast<size_t>(end - start);
  static constexpr char kName[] = "q7-group-guard";
  for (size_t i = 0; i < room; ++i) arguments[i] = i < sizeof kName ? kName[i] : '\0';
}

void forget(int index) { guarded[index] = guarded[--guardedCount]; }

// Drops the groups that no longer have a member, so that their numbers,
// free again, are never killed for them.
void prune() {
  for (int i = guardedCount - 1; i >= 0; --i) {
    if (::kill(-guarded[i].group, 0) != 0 && errno == ESRCH) forget(i);
  }
}

void remember(const Guarded &entry) {
  if (guardedCount == kMaxGroups) prune();
  if (guardedCount == kMaxGroups) forget(0);
  guarded[guardedCount++] = entry;
}

// While its leader lives the group is ours when the leader is the process
// we were told of; once the leader is gone, no new process can take its
// number while members of the group remain.
bool stillOurs(const Guarded &entry) {
  unsigned long long start = 0;
  if (startTimeOf(entry.group, start)) return start == entry.start;
  return true;
}

[[noreturn]] void runGuard(int lifeline) {
  // A group of its own: a terminal's Ctrl+C meant for the application must
  // not end the guard before the application's own exit.
  ::setpgid(0, 0);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(number, &action, nullptr);
  }
  for (const int number : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigaction(number, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Above all, no copy of the application's end: its closing is the signal.
  if (lifeline > 0) ::close_range(0, static_cast<unsigned>(lifeline - 1), 0);
  ::close_range(static_cast<unsigned>(lifeline + 1), ~0U, 0);
  ::prctl(PR_SET_NAME, "q7-group-guard");
  renameCommandLine();

  for (;;) {
    struct pollfd wait {lifeline, POLLIN, 0};
    const int ready = ::poll(&wait, 1, kPruneEveryMs);
    if (ready == 0) {
      prune();
      continue;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    Guarded entry{};
    const ssize_t got = ::recv(lifeline, &entry, sizeof entry, 0);
    if (got == static_cast<ssize_t>(sizeof entry)) {
      remember(entry);
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // the end: the application is gone
  }
  for (int i = 0; i < guardedCount; ++i) {
    if (stillOurs(guarded[i])) ::kill(-guarded[i].group, SIGKILL);
  }
  ::_exit(0);
}

std::once_flag started;
int lifelineEnd = -1;
std::atomic<pid_t> guardPid{0};

void startGuard() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    qWarning("[process] cannot start the group guard: %s", strerror(errno));
    return;
  }
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) runGuard(ends[1]);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    qWarning("[process] cannot start the group guard: %s", strerror(forkError));
    return;
  }
  lifelineEnd = ends[0];
  guardPid = pid;
}

}  // namespace

void guardGroupUntilExit(pid_t group) {
  std::call_once(started, startGuard);
  if (lifelineEnd < 0) return;
  // Read here, while the leader is an unreaped child of ours and its number
  // cannot have been given to anyone else.
  Guarded entry{group, 0};
  if (!startTimeOf(group, entry.start)) return;
  // One record a message; a guard that died must not take the application
  // with it through SIGPIPE.
  ssize_t sent = 0;
  do {
    sent = ::send(lifelineEnd, &entry, sizeof entry, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
}

pid_t groupGuardPid() { return guardPid; }

}  // namespace q7
