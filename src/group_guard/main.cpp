// q7-group-guard: ends the process groups of the application's children
// (code runs, hooks, servers, the browser) once the application has ended,
// however it ended. The application
// starts it (by exec, with an empty environment) and keeps the other end of
// its socket on fd 3; each record on it names a group and brings the
// leader's pidfd. When the socket reads its end the application is gone,
// and every group still provably ours is killed.
//   q7-group-guard [--through-leader]
// --through-leader proves groups as kernels before 6.9 allow (through a
// living leader) even where the kernel could do better, so that this way
// can be tested here too.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "group_guard/group_guard_protocol.h"

namespace {

using q7::group_guard::Record;

constexpr int kMaxGroups = 1024;
// Groups that cannot wake the guard when they end (no pidfd, or a leader
// gone while members remain) are looked at this often; a stale one is
// never killed, so the delay costs only a table entry.
constexpr int kLookAgainMs = 2000;

struct Guarded {
  Record record;
  int pidfd;
  bool leaderEnded;  // its pidfd no longer wakes the guard
};

Guarded guarded[kMaxGroups];
int guardedCount = 0;
bool groupSignals = false;

void forget(int index) {
  if (guarded[index].pidfd >= 0) ::close(guarded[index].pidfd);
  guarded[index] = guarded[--guardedCount];
}

void forgetWhatIsNoLongerOurs() {
  for (int i = guardedCount - 1; i >= 0; --i) {
    if (!q7::group_guard::mayStillBeOurs(guarded[i].record, guarded[i].pidfd, groupSignals)) forget(i);
  }
}

// The application is about to reap the leader: its number stops being
// proof. With the kernel's group signal a pidfd still names the group
// itself, so what it left behind stays guarded.
void release(const Record &record) {
  for (int i = guardedCount - 1; i >= 0; --i) {
    const Guarded &each = guarded[i];
    if (each.record.leader != record.leader || each.record.start != record.start) continue;
    if (!(groupSignals && each.pidfd >= 0)) forget(i);
  }
}

// A record and the pidfd that came with it; anything else that came along
// is closed.
void receive(const Record &record, int pidfd) {
  if (record.leader <= 0 || record.message != q7::group_guard::Message::guard) {
    if (pidfd >= 0) ::close(pidfd);
    if (record.leader > 0 && record.message == q7::group_guard::Message::release) release(record);
    return;
  }
  if (guardedCount == kMaxGroups) forgetWhatIsNoLongerOurs();
  if (guardedCount == kMaxGroups) forget(0);
  guarded[guardedCount++] = Guarded{record, pidfd, false};
  // Ended before it got here: decided now, as if it had woken the guard.
  if (pidfd >= 0 && q7::group_guard::processEnded(pidfd)) {
    if (!q7::group_guard::mayStillBeOurs(record, pidfd, groupSignals)) {
      forget(guardedCount - 1);
    } else {
      guarded[guardedCount - 1].leaderEnded = true;
    }
  }
}

// Reads one message; false once the application's end is closed.
bool readMessage() {
  Record record;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  struct iovec part {&record, sizeof record};
  struct msghdr message {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(q7::group_guard::kSocketFd, &message, MSG_CMSG_CLOEXEC);
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  int pidfd = -1;
  for (struct cmsghdr *header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      if (pidfd < 0) {
        pidfd = fd;
      } else {
        ::close(fd);
      }
    }
  }
  if (got != static_cast<ssize_t>(sizeof record) || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    if (pidfd >= 0) ::close(pidfd);
    return true;
  }
  receive(record, pidfd);
  return true;
}

void ignoreTheTerminalsSignals() {
  // A terminal's Ctrl+C or hang-up meant for the application must not end
  // the guard before the application's own end.
  static constexpr int kIgnored[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE};
  for (const int number : kIgnored) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigaction(number, &action, nullptr);
  }
}

// One pidfd per group is held: as many as the hard limit allows.
void raiseDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char **argv) {
  const bool throughLeader = argc > 1 && std::strcmp(argv[1], "--through-leader") == 0;
  ignoreTheTerminalsSignals();
  raiseDescriptorLimit();
  groupSignals = !throughLeader && q7::group_guard::kernelSignalsGroupsByPidfd();

  static struct pollfd waits[kMaxGroups + 1];
  static int owners[kMaxGroups + 1];
  for (;;) {
    int count = 0;
    waits[count++] = {q7::group_guard::kSocketFd, POLLIN, 0};
    bool lookAgain = false;
    for (int i = 0; i < guardedCount; ++i) {
      if (guarded[i].pidfd < 0 || guarded[i].leaderEnded) {
        lookAgain = true;
        continue;
      }
      owners[count] = i;
      waits[count++] = {guarded[i].pidfd, POLLIN, 0};
    }
    const int ready = ::poll(waits, static_cast<nfds_t>(count), lookAgain ? kLookAgainMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Ended leaders first (from the last, as forgetting moves the table's
    // last entry into the freed place), so a group that ended just before
    // the application is not killed for it.
    for (int k = count - 1; k >= 1; --k) {
      if (waits[k].revents == 0) continue;
      const int i = owners[k];
      if (!q7::group_guard::mayStillBeOurs(guarded[i].record, guarded[i].pidfd, groupSignals)) {
        forget(i);
      } else {
        guarded[i].leaderEnded = true;
      }
    }
    if (lookAgain) forgetWhatIsNoLongerOurs();
    if (waits[0].revents != 0 && !readMessage()) break;
  }
  for (int i = 0; i < guardedCount; ++i) q7::group_guard::killIfOurs(guarded[i].record, guarded[i].pidfd, groupSignals);
  return 0;
}
