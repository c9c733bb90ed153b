#include "services/platform/posix_group_guard.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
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

namespace {

// Every guard of this process, for the spawner's releases. Event-loop
// thread only.
std::vector<GroupGuard *> &liveGuards() {
  static auto *guards = new std::vector<GroupGuard *>();
  return *guards;
}

}  // namespace

GroupGuard::GroupGuard(Options options)
    : options_(std::move(options)),
      groupSignals_(options_.sendPidfds && !options_.arguments.contains(QStringLiteral("--through-leader")) &&
                    proof::kernelSignalsGroupsByPidfd()) {
  liveGuards().push_back(this);
}

GroupGuard::~GroupGuard() {
  std::erase(liveGuards(), this);
  restartTimer_.reset();
  writable_.reset();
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
  dropWhatIsNoLongerOurs();
  held_.push_back(held);
  if (ensureRunning()) {
    sendOrQueue(held, proof::Message::guard);
    if (pid_ != 0) return;
  }
  if (pid_ == 0 && start()) handOverEverything();
}

void GroupGuard::release(pid_t leader) {
  // With the kernel's group signal the pidfd names the group itself, so a
  // reaped leader's group (a hook's leftovers) stays guarded, and is handed
  // to a new guard, until it has no member left.
  if (groupSignals_ || !options_.sendReleases) return;
  const auto it = std::find_if(held_.begin(), held_.end(), [leader](const Held &held) { return held.leader == leader; });
  if (it == held_.end()) return;
  const Held released = *it;
  held_.erase(it);
  int pidfd = released.pidfd;
  closeFd(pidfd);
  // Told before the reaping; a guard that is not running has not got it
  // (a new one is handed only what is still held), nor has one whose
  // record of it still waits in the queue.
  const auto queued = std::find_if(queue_.begin(), queue_.end(), [&released](const Queued &each) {
    return each.leader == released.leader && each.start == released.start;
  });
  if (queued != queue_.end()) return;
  if (pid_ != 0 && ensureRunning()) sendOrQueue(Held{released.leader, released.start, -1}, proof::Message::release);
}

void GroupGuard::releaseEverywhere(pid_t leader) {
  for (GroupGuard *guard : liveGuards()) guard->release(leader);
}

void GroupGuard::endGroupsWithoutGuard() {
  // A guard that still waits for some of them (stopped) may never get them.
  if (pid_ != 0 && ensureRunning() && queue_.empty()) return;
  for (Held &held : held_) {
    proof::Record record;
    record.leader = static_cast<std::int32_t>(held.leader);
    record.start = held.start;
    proof::killIfOurs(record, held.pidfd, groupSignals_);
  }
}

// A new guard takes over every group the last one held; whatever waited
// for the last one is in that.
void GroupGuard::handOverEverything() {
  queue_.clear();
  const pid_t guard = pid_;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    sendOrQueue(held_[i], proof::Message::guard);
    if (pid_ != guard) return;  // it died; the next one was handed everything
  }
}

// A message the guard cannot take now waits, in order, for its socket to
// take it: a guard that was stopped for a while must not come back
// without the groups started meanwhile.
void GroupGuard::sendOrQueue(const Held &held, proof::Message message) {
  if (!queue_.empty()) {
    queue_.push_back({held.leader, held.start, message});
    return;
  }
  switch (send(held, message)) {
    case Sent::yes:
      return;
    case Sent::later:
      qWarning("[process] the group guard %d is not reading; group %d waits to be sent", static_cast<int>(pid_),
               static_cast<int>(held.leader));
      queue_.push_back({held.leader, held.start, message});
      writable_ = std::make_unique<QSocketNotifier>(socket_, QSocketNotifier::Write);
      QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] { flushQueue(); });
      return;
    case Sent::guardGone:
      noticeEnd();  // may start the next one, which is handed everything held
      return;
  }
}

void GroupGuard::flushQueue() {
  while (!queue_.empty()) {
    const Queued next = queue_.front();
    // A queued group carries the pidfd it holds now; one dropped meanwhile
    // is not sent at all.
    Held held{next.leader, next.start, -1};
    if (next.message == proof::Message::guard) {
      const auto it = std::find_if(held_.begin(), held_.end(), [&next](const Held &each) {
        return each.leader == next.leader && each.start == next.start;
      });
      if (it == held_.end()) {
        queue_.erase(queue_.begin());
        continue;
      }
      held = *it;
    }
    const Sent sent = send(held, next.message);
    if (sent == Sent::later) return;
    if (sent == Sent::guardGone) {
      noticeEnd();
      return;
    }
    queue_.erase(queue_.begin());
  }
  if (writable_) {
    writable_->setEnabled(false);
    writable_.release()->deleteLater();  // maybe inside its own signal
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
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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
  startedAt_ = std::chrono::steady_clock::now();
  if (restartTimer_) restartTimer_->stop();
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
  const pid_t ended = pid_;
  const bool lived = std::chrono::steady_clock::now() - startedAt_ >= std::chrono::milliseconds(kSettledMs);
  if (endWatch_) {
    endWatch_->setEnabled(false);
    endWatch_.release()->deleteLater();  // maybe inside its own signal
  }
  if (writable_) {
    writable_->setEnabled(false);
    writable_.release()->deleteLater();
  }
  queue_.clear();
  closeFd(socket_);
  closeFd(pidfd_);
  pid_ = 0;
  // Groups still running are never left unguarded for good, however often
  // the guard dies; one that dies at once is started again after a pause
  // that grows with each death in a row, so it cannot make the loop spin.
  dropWhatIsNoLongerOurs();
  if (lived) restartsInARow_ = 0;
  const QString what = reaped == ended ? QStringLiteral("ended (%1)").arg(describeEnd(status)) : QStringLiteral("is gone");
  if (held_.empty()) {
    qWarning("[process] the group guard %d %s; it starts again with the next child", static_cast<int>(ended),
             qUtf8Printable(what));
    return;
  }
  const int pause = restartPauseMs(restartsInARow_);
  if (restartsInARow_ < kPauseDoublings + 1) ++restartsInARow_;
  qWarning("[process] the group guard %d %s; it starts again in %d ms", static_cast<int>(ended), qUtf8Printable(what),
           pause);
  restartAfter(pause);
}

int GroupGuard::restartPauseMs(int deathsInARow) {
  if (deathsInARow <= 0) return 0;
  return kFirstPauseMs << std::min(deathsInARow - 1, kPauseDoublings);
}

void GroupGuard::restartAfter(int pauseMs) {
  if (pauseMs <= 0) {
    restart();
    return;
  }
  if (!restartTimer_) {
    restartTimer_ = std::make_unique<QTimer>();
    restartTimer_->setSingleShot(true);
    QObject::connect(restartTimer_.get(), &QTimer::timeout, [this] { restart(); });
  }
  restartTimer_->start(pauseMs);
}

void GroupGuard::restart() {
  // A child started meanwhile may have started one already.
  if (pid_ != 0) return;
  dropWhatIsNoLongerOurs();
  if (held_.empty()) return;
  if (start()) {
    handOverEverything();
    return;
  }
  // One that cannot start (said once per reason) is tried again as one
  // that died at once.
  const int pause = restartPauseMs(std::max(restartsInARow_, 1));
  if (restartsInARow_ < kPauseDoublings + 1) ++restartsInARow_;
  restartAfter(pause);
}

GroupGuard::Sent GroupGuard::send(const Held &held, proof::Message kind) {
  proof::Record record;
  record.leader = static_cast<std::int32_t>(held.leader);
  record.message = kind;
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
  if (sent >= 0) return Sent::yes;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::later;
  return Sent::guardGone;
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

GroupGuard *&applicationGuardMade() {
  static GroupGuard *guard = nullptr;
  return guard;
}

GroupGuard &applicationGuard() {
  // Never destroyed: its socket must close only with the process.
  GroupGuard *&guard = applicationGuardMade();
  if (!guard) guard = new GroupGuard(GroupGuard::Options{groupGuardProgram(), {}, true});
  return *guard;
}

}  // namespace

void guardGroupUntilExit(pid_t group) { applicationGuard().guard(group); }

void endGuardedGroupsAtExit() {
  if (GroupGuard *guard = applicationGuardMade()) guard->endGroupsWithoutGuard();
}

pid_t groupGuardPid() { return applicationGuard().pid(); }

}  // namespace q7
