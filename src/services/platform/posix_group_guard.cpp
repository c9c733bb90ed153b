#include "services/platform/posix_group_guard.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <string>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "group_guard/group_guard_protocol.h"

namespace q7 {

namespace {

namespace proof = group_guard;

void closeFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

QString describeEnd(int status) {
  if (WIFSIGNALED(status)) return QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
  return QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
}

}  // namespace

GroupGuard::GroupGuard(Options options)
    : options_(std::move(options)), groupSignals_(proof::kernelSignalsGroupsByPidfd()) {}

GroupGuard::~GroupGuard() {
  endWatch_.reset();
  closeFd(socket_);
  closeFd(pidfd_);
  for (Held &held : held_) closeFd(held.pidfd);
  // The guard kills what it holds and ends at once.
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void GroupGuard::guard(pid_t leader) {
  // Both proofs are taken now, while the leader is an unreaped child of
  // ours and its number cannot belong to anyone else.
  Held held{leader, 0, -1};
  std::uint64_t startTime = 0;
  const bool timed = proof::startTimeOf(leader, startTime);
  held.start = startTime;
  if (options_.sendPidfds) held.pidfd = proof::pidfdOpen(leader);
  if (held.pidfd < 0 && !timed) return;  // nothing could prove it ours later
  restartsWithoutStart_ = 0;
  dropWhatIsNoLongerOurs();
  held_.push_back(held);
  if (ensureRunning()) {
    if (send(held)) return;
    noticeEnd();  // it died just now
  }
  if (pid_ == 0 && start()) handOverEverything();
}

// A new guard takes over every group the last one held.
void GroupGuard::handOverEverything() {
  for (const Held &each : held_) {
    if (!send(each)) return;
  }
}

bool GroupGuard::ensureRunning() {
  if (pid_ == 0) return false;
  // Ended before the loop told of it.
  if (pidfd_ >= 0 && proof::processEnded(pidfd_)) {
    noticeEnd();  // may have started the next one, which has this group
    return false;
  }
  return true;
}

bool GroupGuard::start() {
  const std::string program = options_.program.toStdString();
  const auto failed = [this](const QString &reason) {
    // Once per reason: every server start would say it again.
    if (reason != lastStartFailure_) qWarning("[process] cannot start the group guard: %s", qUtf8Printable(reason));
    lastStartFailure_ = reason;
    return false;
  };
  if (program.empty() || ::access(program.c_str(), X_OK) != 0)
    return failed(QStringLiteral("%1: %2").arg(options_.program, QString::fromLocal8Bit(std::strerror(errno))));
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    return failed(QString::fromLocal8Bit(std::strerror(errno)));
  // Its end becomes its fd 3; a copy above 3 so the dup2 always happens
  // (and clears close-on-exec).
  int guardEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, proof::kSocketFd + 1);
  ::close(ends[1]);
  if (guardEnd < 0) {
    const int error = errno;
    ::close(ends[0]);
    return failed(QString::fromLocal8Bit(std::strerror(error)));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, guardEnd, proof::kSocketFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, proof::kSocketFd + 1);
  // It holds no folder of the user's busy (a mounted drive, a project).
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // A group of its own: a terminal's Ctrl+C for the application's group
  // must not reach it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // Its own name and arguments, and no environment at all: nothing of the
  // application's (keys, tokens) is readable under its process.
  std::vector<std::string> arguments{"q7-group-guard"};
  for (const QString &argument : options_.arguments) arguments.push_back(argument.toStdString());
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char *envp[] = {nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(guardEnd);
  if (error != 0) {
    ::close(ends[0]);
    return failed(QString::fromLocal8Bit(std::strerror(error)));
  }
  lastStartFailure_.clear();
  pid_ = pid;
  socket_ = ends[0];
  // Its end is seen at once: the process's own pidfd, or (before Linux
  // 5.3) the socket, which the guard never writes and so reads only its
  // end.
  pidfd_ = proof::pidfdOpen(pid_);
  endWatch_ = std::make_unique<QSocketNotifier>(pidfd_ >= 0 ? pidfd_ : socket_, QSocketNotifier::Read);
  QObject::connect(endWatch_.get(), &QSocketNotifier::activated, [this] { noticeEnd(); });
  return true;
}

void GroupGuard::noticeEnd() {
  if (pid_ == 0) return;
  int status = 0;
  pid_t reaped = 0;
  // Its socket closes as it exits: at worst a moment before it can be reaped.
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid_) {
    qWarning("[process] the group guard %d ended (%s); it starts again before the next server or hook",
             static_cast<int>(pid_), qUtf8Printable(describeEnd(status)));
  } else {
    qWarning("[process] the group guard %d is gone; it starts again before the next server or hook",
             static_cast<int>(pid_));
  }
  if (endWatch_) {
    endWatch_->setEnabled(false);
    endWatch_.release()->deleteLater();  // maybe inside its own signal
  }
  closeFd(socket_);
  closeFd(pidfd_);
  pid_ = 0;
  // Groups still running are not left unguarded until the next start; a
  // guard that keeps dying at once waits for that start instead.
  dropWhatIsNoLongerOurs();
  if (held_.empty() || restartsWithoutStart_ >= kRestartsWithoutStart) return;
  ++restartsWithoutStart_;
  if (start()) handOverEverything();
}

bool GroupGuard::send(const Held &held) {
  proof::Record record;
  record.leader = static_cast<std::int32_t>(held.leader);
  record.start = held.start;
  struct iovec part {&record, sizeof record};
  struct msghdr message {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (held.pidfd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &held.pidfd, sizeof(int));
  }
  ssize_t sent = 0;
  do {
    // Never blocks the loop on a guard that stopped reading; never
    // SIGPIPE for one that died.
    sent = ::sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    qWarning("[process] the group guard %d is not reading; group %d is not guarded", static_cast<int>(pid_),
             static_cast<int>(held.leader));
    return true;
  }
  return false;
}

void GroupGuard::dropWhatIsNoLongerOurs() {
  std::erase_if(held_, [this](Held &held) {
    proof::Record record;
    record.leader = static_cast<std::int32_t>(held.leader);
    record.start = held.start;
    if (proof::mayStillBeOurs(record, held.pidfd, groupSignals_)) return false;
    closeFd(held.pidfd);
    return true;
  });
}

QString groupGuardProgram() {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    const QString program = QString::fromLocal8Bit(self, length);
    const QString beside = program.left(program.lastIndexOf(u'/') + 1) + QStringLiteral("q7-group-guard");
    struct stat info {};
    const std::string path = beside.toStdString();
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0)
      return beside;
  }
  return QStringLiteral(Q7_GROUP_GUARD);
}

namespace {

GroupGuard &applicationGuard() {
  // Never destroyed: its socket must close only with the process.
  static auto *guard = new GroupGuard(GroupGuard::Options{groupGuardProgram(), {}, true});
  return *guard;
}

}  // namespace

void guardGroupUntilExit(pid_t group) { applicationGuard().guard(group); }

pid_t groupGuardPid() { return applicationGuard().pid(); }

}  // namespace q7
