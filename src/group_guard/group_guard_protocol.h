#pragma once
// What the application and its group guard (q7-group-guard) share: the
// record the application sends for each process group it starts, and the
// few kernel calls both sides make to tell whether a group can still be
// the one it started. Plain system calls only: the guard links nothing
// but the C library.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace q7::group_guard {

// The guard's end of its socket (SOCK_SEQPACKET), as the guard sees it.
inline constexpr int kSocketFd = 3;

// One group: the id of its leader, a child of the application that was
// not yet reaped when the record was made (so its number was its own).
// The leader's pidfd rides along as SCM_RIGHTS where the kernel has
// pidfds (5.3); without one the start time is the only proof. A release
// comes before the application reaps the leader: from then on its number
// may be anyone's, which a start time cannot tell within one clock tick.
enum class Message : std::uint32_t { guard = 0, release = 1 };

struct Record {
  std::int32_t leader = 0;
  Message message = Message::guard;
  std::uint64_t start = 0;  // the leader's start time, in clock ticks since boot
};

// pidfd_send_signal's flag that signals the process group whose id is
// the pidfd's process itself (not the number: a group made later under
// the same number is another one). Linux 6.9.
inline constexpr unsigned kSignalProcessGroup = 4;

inline int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

inline int pidfdSignal(int pidfd, int signal, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, flags));
}

// Whether the kernel signals a group through its leader's pidfd, asked of
// a pidfd of our own process (signal 0 sends nothing). Only EINVAL says the
// flag is unknown: a kernel that knows it answers ESRCH for a process that
// leads no group (an application started by a script or a launcher).
inline bool kernelSignalsGroupsByPidfd() {
  const int self = pidfdOpen(::getpid());
  if (self < 0) return false;
  const bool known = pidfdSignal(self, 0, kSignalProcessGroup) == 0 || (errno != EINVAL && errno != ENOSYS);
  ::close(self);
  return known;
}

// A pidfd reads as ready once its process has ended.
inline bool processEnded(int pidfd) {
  struct pollfd ended {pidfd, POLLIN, 0};
  return ::poll(&ended, 1, 0) == 1;
}

// One number of /proc/<pid>/stat (fields counted from 1).
inline bool statField(pid_t pid, int wanted, unsigned long long &out) {
  char path[40] = "/proc/";
  int at = 6;
  char digits[16];
  int count = 0;
  for (unsigned long value = static_cast<unsigned long>(pid); value > 0; value /= 10)
    digits[count++] = static_cast<char>('0' + value % 10);
  while (count > 0) path[at++] = digits[--count];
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

inline bool startTimeOf(pid_t pid, std::uint64_t &start) {
  unsigned long long value = 0;
  if (!statField(pid, 22, value)) return false;
  start = value;
  return true;
}

// What a pidfd's own fdinfo says of its process's number: its "Pid:" line
// names the number while the process holds it (alive or a zombie) and
// reads -1 once it was reaped (Linux 5.14; before that it kept the number).
enum class PidLine { holds, reaped, unknown };

inline PidLine pidLineOf(int pidfd, pid_t leader) {
  char path[48] = "/proc/self/fdinfo/";
  int at = 18;
  char digits[16];
  int count = 0;
  for (unsigned value = static_cast<unsigned>(pidfd); value > 0 || count == 0; value /= 10)
    digits[count++] = static_cast<char>('0' + value % 10);
  while (count > 0) path[at++] = digits[--count];
  path[at] = 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PidLine::unknown;
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return PidLine::unknown;
  text[got] = 0;
  for (ssize_t i = 0; i + 4 <= got; ++i) {
    if ((i > 0 && text[i - 1] != '\n') || text[i] != 'P' || text[i + 1] != 'i' || text[i + 2] != 'd' ||
        text[i + 3] != ':')
      continue;
    i += 4;
    while (i < got && (text[i] == ' ' || text[i] == '\t')) ++i;
    const bool negative = i < got && text[i] == '-';
    if (negative) ++i;
    long long value = 0;
    while (i < got && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    if (negative) return PidLine::reaped;
    return value == leader ? PidLine::holds : PidLine::unknown;
  }
  return PidLine::unknown;
}

// Whether the leader still holds its number (and so its group's): alive by
// its pidfd, or a zombie not reaped yet. The pidfd's fdinfo tells a reaped
// leader, which no start time can: a stranger given the number within the
// same clock tick has the same one. The start time still has to agree
// (kernels before 5.14 keep naming the number after the reaping); without
// a pidfd it is all there is.
inline bool leaderHoldsItsNumber(const Record &record, int pidfd) {
  if (pidfd >= 0) {
    if (!processEnded(pidfd)) return true;
    if (pidLineOf(pidfd, record.leader) == PidLine::reaped) return false;
  }
  std::uint64_t start = 0;
  return startTimeOf(record.leader, start) && start == record.start;
}

// Whether the group can still be the one started. With the kernel's group
// signal the pidfd names the group itself, which is over once it has no
// member left; without it only the leader's hold on its number proves it:
// once the leader is reaped, nothing proves who holds the number.
inline bool mayStillBeOurs(const Record &record, int pidfd, bool groupSignals) {
  if (pidfd >= 0 && groupSignals) {
    if (!processEnded(pidfd)) return true;
    return !(pidfdSignal(pidfd, 0, kSignalProcessGroup) != 0 && errno == ESRCH);
  }
  return leaderHoldsItsNumber(record, pidfd);
}

// Kills the group if it is provably ours; a group that cannot be proven is
// left alone.
inline void killIfOurs(const Record &record, int pidfd, bool groupSignals) {
  if (pidfd >= 0 && groupSignals) {
    pidfdSignal(pidfd, SIGKILL, kSignalProcessGroup);
    return;
  }
  // The hold checked, then the group killed: between the two the number
  // could only change hands if the leader was reaped and every pid number
  // was used up meanwhile.
  if (leaderHoldsItsNumber(record, pidfd)) ::kill(-record.leader, SIGKILL);
}

}  // namespace q7::group_guard
