#include "services/platform/posix_process_spawner.h"

#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/util/errno_clause.h"
#include "core/util/errors.h"

#include "core/util/detached.h"
#include "services/platform/posix_group_guard.h"
#include "services/platform/posix_reaping.h"
#include "services/platform/posix_tree_kill.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// Why a program did not start, in the user's words: the child reports the
// errno of its chdir or its exec, which cannot be told apart here.
QString startFailure(int error) {
  if (error == ENOENT) return withSystemText(QStringLiteral("程序或工作目录不存在"), errnoText(error));
  if (error == EACCES) return withSystemText(QStringLiteral("没有权限运行它或进入工作目录"), errnoText(error));
  return errnoClause(error, u"exec");
}

void closeFd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends close on exec; the child gets its copy through dup2.
struct Pipe {
  int read = -1;
  int write = -1;
  void open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(errnoClause(errno, u"pipe"));
    read = fds[0];
    write = fds[1];
  }
  void close() {
    closeFd(read);
    closeFd(write);
  }
};

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Tells the end of one child through a pidfd, or by asking every 20 ms on
// kernels without one (before 5.3); the reaping itself waits until nothing
// may still signal the child (`posix_reaping.h`).

// The child's message descriptors are dup2'd to 3 and 4 after the standard
// streams; a source that sat at 3 or 4 itself could be overwritten by the
// other dup2 first, so both move above 4.
void moveAboveMessageFds(int &fd) {
  if (fd > 4) return;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
  if (moved < 0) throw SpawnError(errnoClause(errno, u"fcntl"));
  ::close(fd);
  fd = moved;
}

// Bytes for a pipe the child reads, queued and written as the pipe takes
// them without blocking the loop.
class PipeWriter {
 public:
  PipeWriter() = default;
  PipeWriter(const PipeWriter &) = delete;
  PipeWriter &operator=(const PipeWriter &) = delete;
  ~PipeWriter() { close(); }

  void attach(int fd) {
    fd_ = fd;
    setNonBlocking(fd_);
  }

  void write(QByteArrayView bytes) {
    if (fd_ < 0) return;
    queue_.append(bytes);
    flush();
  }

  void close() {
    if (notifier_) {
      notifier_->setEnabled(false);
      notifier_.release()->deleteLater();  // maybe inside its own signal
    }
    closeFd(fd_);
    queue_.clear();
  }

 private:
  void flush() {
    while (fd_ >= 0 && !queue_.isEmpty()) {
      const ssize_t put = ::write(fd_, queue_.constData(), static_cast<size_t>(queue_.size()));
      if (put > 0) {
        queue_.remove(0, put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!notifier_) {
          notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
          QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { flush(); });
        }
        notifier_->setEnabled(true);
        return;
      }
      close();  // the child closed its end: the rest has nowhere to go
      return;
    }
    if (notifier_) notifier_->setEnabled(false);
  }

  int fd_ = -1;
  QByteArray queue_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

class ExitWatch {
 public:
  // pinned: the child stays unreaped until this watch is destroyed.
  ExitWatch(pid_t pid, bool pinned) : pid_(pid) { trackUnreaped(pid_, pinned); }
  ExitWatch(const ExitWatch &) = delete;
  ExitWatch &operator=(const ExitWatch &) = delete;
  ~ExitWatch() {
    stopWatching();
    unpinUnreaped(pid_);
  }

  OneShot<ProcessExit> exited() const { return exited_; }

  // onExit runs once, after exited() is set.
  void start(std::function<void()> onExit) {
    onExit_ = std::move(onExit);
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ >= 0) {
      notifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { reap(); });
    } else {
      poll_ = std::make_unique<QTimer>();
      QObject::connect(poll_.get(), &QTimer::timeout, [this] { reap(); });
      poll_->start(20);
    }
    reap();
  }

 private:
  void reap() {
    if (exited_.isSet()) return;
    siginfo_t info{};
    // WNOWAIT: the status is read, the zombie stays until nothing holds it.
    const int looked = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && info.si_pid == 0) return;
    ProcessExit exit;
    if (looked != 0) {
      exit.code = -1;  // reaped elsewhere: nothing to tell
    } else if (info.si_code == CLD_EXITED) {
      exit.code = info.si_status;
    } else {
      exit.signal = info.si_status;
      exit.code = 128 + exit.signal;
    }
    stopWatching();
    markUnreapedEnded(pid_);
    exited_.set(exit);
    if (onExit_) std::exchange(onExit_, {})();
  }

  // Not from inside the notifier's own signal: deleted later.
  void stopWatching() {
    if (notifier_) {
      notifier_->setEnabled(false);
      notifier_.release()->deleteLater();
    }
    if (poll_) {
      poll_->stop();
      poll_.release()->deleteLater();
    }
    closeFd(pidfd_);
  }

  pid_t pid_;
  int pidfd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> poll_;
  OneShot<ProcessExit> exited_;
  std::function<void()> onExit_;
};

class PosixChildProcess;
QCoro::Task<> killWhileHeld(std::shared_ptr<PosixChildProcess> child);

// Children stay here until reaped and read to the end, whoever holds their
// handle; the set is never destroyed so nothing is torn down after the
// event loop is gone.
std::set<std::shared_ptr<PosixChildProcess>> &liveChildren() {
  static auto *live = new std::set<std::shared_ptr<PosixChildProcess>>();
  return *live;
}

class PosixChildProcess final : public ChildProcess, public std::enable_shared_from_this<PosixChildProcess> {
 public:
  struct Stream {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    OutputCollector collector;
    OneShot<bool> ended;
    std::function<void(QByteArrayView)> reader;
  };

  PosixChildProcess(pid_t pid, const SpawnRequest &request) : pid_(pid), exitWatch_(pid, true) {
    out_.collector = OutputCollector(request.stdoutCap);
    err_.collector = OutputCollector(request.stderrCap);
    out_.reader = request.onStdout;
    err_.reader = request.onStderr;
    messages_.collector = OutputCollector(0);
    messages_.reader = request.onMessage;
    if (!request.messagePipe) messages_.ended.set(true);
  }

  ~PosixChildProcess() override {
    closeStream(out_);
    closeStream(err_);
    closeStream(messages_);
    closeStdin();
  }

  void attach(int outFd, int errFd, int stdinFd, int messageInFd, int messageOutFd, const SpawnRequest &request) {
    watchStream(out_, outFd);
    watchStream(err_, errFd);
    if (messageOutFd >= 0) watchStream(messages_, messageOutFd);
    if (messageInFd >= 0) messageIn_.attach(messageInFd);
    stdinFd_ = stdinFd;
    if (stdinFd_ >= 0) {
      setNonBlocking(stdinFd_);
      if (request.stdinMode == StdinMode::bytes) {
        stdinQueue_ = request.stdinBytes;
        closeStdinWhenWritten_ = true;
      }
      flushStdin();
    }
    exitWatch_.start([this] { releaseWhenDone(); });
    if (request.stop.stopPossible()) {
      std::weak_ptr<PosixChildProcess> weak = weak_from_this();
      onStop_ = request.stop.onStop([weak] {
        if (auto self = weak.lock()) self->killTree();
      });
    }
  }

  qint64 pid() const override { return pid_; }
  OneShot<ProcessExit> exited() const override { return exitWatch_.exited(); }
  OneShot<bool> stdoutEnded() const override { return out_.ended; }
  OneShot<bool> stderrEnded() const override { return err_.ended; }
  const OutputCollector &stdoutCollector() const override { return out_.collector; }
  const OutputCollector &stderrCollector() const override { return err_.collector; }

  void write(QByteArrayView bytes) override {
    if (stdinFd_ < 0) return;
    stdinQueue_.append(bytes);
    flushStdin();
  }

  std::optional<QString> stdinError() const override { return stdinError_; }

  void closeStdin() override {
    stdinNotifier_.reset();
    closeFd(stdinFd_);
    stdinQueue_.clear();
  }

  void closeStreams() override {
    closeStream(out_);
    closeStream(err_);
    closeStream(messages_);
    releaseWhenDone();
  }

  // The handle rides along with the kill, so the child stays unreaped (its
  // id and group ours) until the worker is done with them.
  void killTree() override { runDetached(killWhileHeld(shared_from_this())); }

  void writeMessage(QByteArrayView bytes) override { messageIn_.write(bytes); }

  void closeMessagePipe() override {
    messageIn_.close();
    if (messages_.fd >= 0) {
      closeStream(messages_);
      releaseWhenDone();
    }
  }

  OneShot<bool> messagesEnded() const override { return messages_.ended; }

 private:
  void watchStream(Stream &stream, int fd) {
    stream.fd = fd;
    setNonBlocking(fd);
    stream.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(stream.notifier.get(), &QSocketNotifier::activated, [this, &stream] { drain(stream); });
  }

  void drain(Stream &stream) {
    // Keep the self alive across reader callbacks that may drop the last
    // outside handle.
    auto keep = shared_from_this();
    std::array<char, 65536> buffer;
    // A bounded number of reads per wake so one chatty child cannot starve
    // the loop; the notifier fires again while data is left.
    for (int round = 0; round < 16 && stream.fd >= 0; ++round) {
      const ssize_t got = ::read(stream.fd, buffer.data(), buffer.size());
      if (got > 0) {
        const QByteArrayView chunk(buffer.data(), got);
        if (stream.reader) stream.reader(chunk);
        stream.collector.add(chunk);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of stream, or an error that ends it the same way.
      closeStream(stream);
      releaseWhenDone();
      return;
    }
  }

  void closeStream(Stream &stream) {
    if (stream.notifier) {
      stream.notifier->setEnabled(false);
      stream.notifier.release()->deleteLater();
    }
    closeFd(stream.fd);
    stream.ended.set(true);
  }

  void flushStdin() {
    while (stdinFd_ >= 0 && !stdinQueue_.isEmpty()) {
      const ssize_t put = ::write(stdinFd_, stdinQueue_.constData(), static_cast<size_t>(stdinQueue_.size()));
      if (put > 0) {
        stdinQueue_.remove(0, put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!stdinNotifier_) {
          stdinNotifier_ = std::make_unique<QSocketNotifier>(stdinFd_, QSocketNotifier::Write);
          QObject::connect(stdinNotifier_.get(), &QSocketNotifier::activated, [this] { flushStdin(); });
        }
        stdinNotifier_->setEnabled(true);
        return;
      }
      // The child closed its end: what it did not take is dropped.
      if (put < 0) stdinError_ = errnoClause(errno, u"write");
      closeStdinSoon();
      return;
    }
    if (stdinNotifier_) stdinNotifier_->setEnabled(false);
    if (closeStdinWhenWritten_) closeStdinSoon();
  }

  // Not from inside the write notifier's own signal.
  void closeStdinSoon() {
    if (stdinNotifier_) {
      stdinNotifier_->setEnabled(false);
      stdinNotifier_.release()->deleteLater();
    }
    closeFd(stdinFd_);
    stdinQueue_.clear();
  }

  // Once reaped and read to the end nothing more can happen: drop the
  // registry's hold, from the event loop so no member is running then.
  void releaseWhenDone() {
    if (!exitWatch_.exited().isSet() || out_.fd >= 0 || err_.fd >= 0 || messages_.fd >= 0) return;
    auto self = shared_from_this();
    if (liveChildren().erase(self) == 0) return;
    onStop_.reset();
    QTimer::singleShot(0, [self] {});
  }

  pid_t pid_;
  ExitWatch exitWatch_;
  Stream out_;
  Stream err_;
  Stream messages_;  // the child's fd 4
  PipeWriter messageIn_;  // the child's fd 3
  int stdinFd_ = -1;
  QByteArray stdinQueue_;
  std::optional<QString> stdinError_;
  bool closeStdinWhenWritten_ = false;
  std::unique_ptr<QSocketNotifier> stdinNotifier_;
  StopCallback onStop_;
};

QCoro::Task<> killWhileHeld(std::shared_ptr<PosixChildProcess> child) {
  PosixTreeKiller killer;
  auto killing = killer.killTree(child->pid());
  co_await killing;
}

std::vector<std::string> childEnvironment(const SpawnRequest &request) {
  QProcessEnvironment environment =
      request.inheritEnvironment ? QProcessEnvironment::systemEnvironment() : QProcessEnvironment();
  for (auto it = request.environment.begin(); it != request.environment.end(); ++it)
    environment.insert(it.key(), it.value());
  std::vector<std::string> entries;
  for (const QString &entry : environment.toStringList()) entries.push_back(entry.toStdString());
  return entries;
}

}  // namespace

PosixProcessSpawner::PosixProcessSpawner(GroupGuard *guard) : guard_(guard) {
  // A child that closes its stdin early must not take the application down
  // with SIGPIPE on our next write; children get the default back.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// The argument and environment vectors of an exec, built before the
// child exists.
struct ExecVectors {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::vector<char *> argv;
  std::vector<char *> envp;

  explicit ExecVectors(const SpawnRequest &request) {
    arguments.push_back(request.program.toStdString());
    for (const QString &argument : request.arguments) arguments.push_back(argument.toStdString());
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    environment = childEnvironment(request);
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
};

// posix_spawn with everything but the standard streams, which `streams`
// sets up, in a session of its own. Throws SpawnError.
pid_t spawnDetached(const SpawnRequest &request, const std::function<void(posix_spawn_file_actions_t *)> &streams) {
  if (request.program.isEmpty()) throw SpawnError(startFailure(ENOENT));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  auto cleanup = qScopeGuard([&] {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  });
  streams(&actions);
  // Descriptors the application opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string folder = request.workingDirectory.toStdString();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  const std::string program = request.program.toStdString();
  ExecVectors vectors(request);

  // glibc's posix_spawn reports a failed exec (missing program, no rights,
  // missing folder) as its result, before returning.
  pid_t pid = 0;
  const bool searchPath = !request.program.contains(u'/');
  const int failed =
      searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, vectors.argv.data(), vectors.envp.data())
                 : posix_spawn(&pid, program.c_str(), &actions, &attributes, vectors.argv.data(), vectors.envp.data());
  if (failed != 0) throw SpawnError(startFailure(failed));
  return pid;
}

// A standard stream or message descriptor of the child: a copy of `from`,
// or the null device read-only when `from` is negative.
struct Redirect {
  int from;
  int to;
};

// The program as posix_spawnp finds it: a name without a slash is looked up
// on this process's PATH.
std::string programPath(const QString &program) {
  const std::string name = program.toStdString();
  if (program.contains(u'/')) return name;
  const char *variable = ::getenv("PATH");
  const QString path = QString::fromLocal8Bit(variable ? variable : "/bin:/usr/bin");
  int refusal = ENOENT;
  for (const QString &folder : path.split(u':')) {
    const std::string candidate = (folder.isEmpty() ? std::string(".") : folder.toStdString()) + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    refusal = EACCES;
  }
  throw SpawnError(startFailure(refusal));
}

}  // namespace

std::optional<rlim_t> processLimitBelow(rlim_t own) {
  if (own == RLIM_INFINITY) return std::nullopt;
  const rlim_t headroom = std::min(std::clamp<rlim_t>(own / 8, kProcessHeadroomLeast, kProcessHeadroomMost), own / 2);
  return own - headroom;
}

std::optional<struct rlimit> childProcessLimit(ChildKind kind) {
  if (kind != ChildKind::codeRun) return std::nullopt;
  struct rlimit own {};
  if (::getrlimit(RLIMIT_NPROC, &own) != 0) return std::nullopt;
  const std::optional<rlim_t> limit = processLimitBelow(own.rlim_cur);
  if (!limit) return std::nullopt;
  // The hard limit too: the run may not raise it back.
  return rlimit{*limit, *limit};
}

namespace {

// A start by hand rather than by posix_spawn, so that the child can ask to
// be killed with its parent before it runs the program (posix_spawn has no
// such step).
// `registered` runs in the parent once the child exists and before it may
// run the program: whatever the program does from its first instruction on
// (a `sleep &` of a script) is in a group the guard already holds.
pid_t forkEndingWithParent(const SpawnRequest &request, const std::vector<Redirect> &redirects,
                           const std::function<void(pid_t)> &registered) {
  if (request.program.isEmpty()) throw SpawnError(startFailure(ENOENT));
  const std::string program = programPath(request.program);
  ExecVectors vectors(request);
  const std::string folder = request.workingDirectory.toStdString();
  const int keepBelow = request.messagePipe ? 5 : 3;
  const std::optional<struct rlimit> processLimit = childProcessLimit(request.kind);
  // The child reports a failure before its exec through this pipe; a
  // successful exec closes it.
  Pipe report;
  // The child waits on this one for the parent's go; its end (a parent
  // that died) means no go.
  Pipe go;
  report.open();
  go.open();
  auto cleanup = qScopeGuard([&] {
    report.close();
    go.close();
  });
  moveAboveMessageFds(report.write);
  moveAboveMessageFds(go.read);

  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  // No handler of ours may run in the child before its exec.
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    const auto fail = [&report](int error) {
      [[maybe_unused]] const ssize_t sent = ::write(report.write, &error, sizeof error);
      ::_exit(127);
    };
    for (int number = 1; number < NSIG; ++number) {
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      ::sigaction(number, &action, nullptr);
    }
    ::close(go.write);
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The parent may have died before the request took hold.
    if (::getppid() != parent) ::_exit(127);
    char granted = 0;
    if (::read(go.read, &granted, 1) != 1) ::_exit(127);
    for (const Redirect &redirect : redirects) {
      int from = redirect.from;
      if (from < 0 && (from = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) fail(errno);
      if (from == redirect.to) {
        if (::fcntl(from, F_SETFD, 0) != 0) fail(errno);
      } else if (::dup2(from, redirect.to) < 0) {
        fail(errno);
      }
    }
    if (report.write > keepBelow) ::close_range(static_cast<unsigned>(keepBelow), static_cast<unsigned>(report.write - 1), 0);
    ::close_range(static_cast<unsigned>(report.write + 1), ~0U, 0);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) fail(errno);
    if (processLimit && ::setrlimit(RLIMIT_NPROC, &*processLimit) != 0) fail(errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), vectors.argv.data(), vectors.envp.data());
    fail(errno);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  closeFd(report.write);
  closeFd(go.read);
  if (pid < 0) throw SpawnError(errnoClause(forkError, u"fork"));
  registered(pid);
  const char granted = 1;
  [[maybe_unused]] const ssize_t sent = ::write(go.write, &granted, 1);
  closeFd(go.write);
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    GroupGuard::releaseEverywhere(pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    throw SpawnError(startFailure(error));
  }
  return pid;
}

class PosixDetachedProcess final : public DetachedProcess {
 public:
  explicit PosixDetachedProcess(pid_t pid) : pid_(pid), exitWatch_(pid, false) {}
  qint64 pid() const override { return pid_; }
  OneShot<ProcessExit> exited() const override { return exitWatch_.exited(); }
  ExitWatch &exitWatch() { return exitWatch_; }

 private:
  pid_t pid_;
  ExitWatch exitWatch_;
};

// Detached children are still ours to reap while the application runs (or
// they would linger as zombies); the set holds them until then.
std::set<std::shared_ptr<PosixDetachedProcess>> &liveDetached() {
  static auto *live = new std::set<std::shared_ptr<PosixDetachedProcess>>();
  return *live;
}

}  // namespace

std::shared_ptr<ChildProcess> PosixProcessSpawner::start(const SpawnRequest &request) {
  Pipe out, err, in, messageIn, messageOut;
  auto cleanup = qScopeGuard([&] {
    out.close();
    err.close();
    in.close();
    messageIn.close();
    messageOut.close();
  });
  out.open();
  err.open();
  if (request.stdinMode != StdinMode::closed) in.open();
  if (request.messagePipe) {
    messageIn.open();
    messageOut.open();
    moveAboveMessageFds(messageIn.read);
    moveAboveMessageFds(messageOut.write);
  }
  std::vector<Redirect> redirects{{in.read, STDIN_FILENO}, {out.write, STDOUT_FILENO}, {err.write, STDERR_FILENO}};
  if (request.messagePipe) {
    redirects.push_back({messageIn.read, 3});
    redirects.push_back({messageOut.write, 4});
  }
  const pid_t pid = forkEndingWithParent(request, redirects, [this](pid_t child) {
    if (guard_) {
      guard_->guard(child);
    } else {
      guardGroupUntilExit(child);
    }
  });
  const int outFd = std::exchange(out.read, -1);
  const int errFd = std::exchange(err.read, -1);
  const int inFd = std::exchange(in.write, -1);
  const int messageInFd = std::exchange(messageIn.write, -1);
  const int messageOutFd = std::exchange(messageOut.read, -1);
  auto child = std::make_shared<PosixChildProcess>(pid, request);
  liveChildren().insert(child);
  child->attach(outFd, errFd, inFd, messageInFd, messageOutFd, request);
  return child;
}

std::shared_ptr<DetachedProcess> PosixProcessSpawner::startDetached(const SpawnRequest &request) {
  // A session of its own: no controlling terminal, so closing the terminal
  // or the application's group does not reach it.
  const pid_t pid = spawnDetached(request, [](posix_spawn_file_actions_t *actions) {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  });
  // posix_spawn has no step for it: set from here as soon as it runs. The
  // program runs meanwhile, but a command of a background wrapper starts
  // only once its shell has read the wrapper and opened its log.
  if (const std::optional<struct rlimit> limit = childProcessLimit(request.kind))
    ::prlimit(pid, RLIMIT_NPROC, &*limit, nullptr);
  auto child = std::make_shared<PosixDetachedProcess>(pid);
  liveDetached().insert(child);
  std::weak_ptr<PosixDetachedProcess> weak = child;
  child->exitWatch().start([weak] {
    auto self = weak.lock();
    if (!self || liveDetached().erase(self) == 0) return;
    // Freed from the event loop, not inside its own watcher.
    QTimer::singleShot(0, [self] {});
  });
  return child;
}

#ifndef Q_OS_WIN
std::shared_ptr<ProcessSpawner> defaultProcessSpawner() {
  static const auto spawner = std::make_shared<PosixProcessSpawner>();
  return spawner;
}
#endif

}  // namespace q7
