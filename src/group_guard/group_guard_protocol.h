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
// pidfds (5.3); without one the start time is the only proof.
struct Record {
  std::int32_t leader = 0;
  std::uint32_t unused = 0;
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
// a pidfd of our own process (signal 0 sends nothing).
inline bool kernelSignalsGroupsByPidfd() {
  const int self = pidfdOpen(::getpid());
  if (self < 0) return false;
  const bool known = pidfdSignal(self, 0, kSignalProcessGroup) == 0;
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

// Whether the leader still holds its number (and so its group's): alive by
// its pidfd, or a process under its number has its start time, which only
// the leader itself has, alive or a zombie not reaped yet (a number reused
// by a stranger has a later one).
inline bool leaderHoldsItsNumber(const Record &record, int pidfd) {
  if (pidfd >= 0 && !processEnded(pidfd)) return true;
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
