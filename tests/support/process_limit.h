#pragma once
// Running a program at the user's process limit (RLIMIT_NPROC), where no
// process or thread can be made any more. The kernel counts every process
// and thread of the real user and holds no privileged user (root) to the
// limit, so a test run as root starts the program as a user no account
// uses (setpriv), with a folder of that user's own for its HOME; the
// program itself then lowers its limit to what the user already runs and
// proves the limit holds with a fork that fails.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace q7::test {

// The processes and threads the kernel counts for a real user.
inline rlim_t tasksOfUser(uid_t user) {
  const QByteArray uid = QByteArray::number(user);
  rlim_t tasks = 0;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool numeric = false;
    entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile status(QStringLiteral("/proc/%1/status").arg(entry));
    if (!status.open(QIODevice::ReadOnly)) continue;
    bool ours = false;
    rlim_t threads = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
      if (line.startsWith("Uid:")) ours = line.mid(4).simplified().split(' ').value(0) == uid;
      if (line.startsWith("Threads:")) threads = line.mid(8).trimmed().toULongLong();
    }
    if (ours) tasks += threads;
  }
  return tasks;
}

// The same for this process's real user.
inline rlim_t tasksOfThisUser() { return tasksOfUser(::getuid()); }

// Whether this process can make a child process now.
inline bool canFork() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child < 0) return false;
  int status = 0;
  ::waitpid(child, &status, 0);
  return true;
}

// Lowers this process's soft limit to `above` more than the user runs now;
// with 0, proves that a fork fails then. Empty, or what went wrong.
inline QString lowerProcessLimit(rlim_t above) {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NPROC, &limit);
  // A task that ended between the count and the limit leaves room for one
  // more: counted again until the limit holds.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const rlim_t tasks = tasksOfThisUser();
    limit.rlim_cur = tasks + above - (above == 0 ? static_cast<rlim_t>(attempt) : 0);
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return QStringLiteral("setrlimit: errno %1").arg(errno);
    if (above != 0 || !canFork()) return {};
  }
  return QStringLiteral("a fork still works at the limit (a privileged user?)");
}

// Lowers the soft process limit of pid, a process of user, to soft: from a
// child that takes the user's id, as changing another user's limits takes
// a privilege (CAP_SYS_RESOURCE) a container may not give. False when it
// could not.
inline bool lowerProcessLimitOf(pid_t pid, uid_t user, rlim_t soft) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::geteuid() != user && (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)) ::_exit(1);
    struct rlimit limit {};
    if (::prlimit(pid, RLIMIT_NPROC, nullptr, &limit) != 0) ::_exit(2);
    limit.rlim_cur = soft;
    ::_exit(::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 3);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A user id no account uses, for one test process at a time.
inline uid_t strangerId() { return 200'000 + static_cast<uid_t>(::getpid() % 100'000); }

// What starts `program` as the stranger when this test runs as root (the
// program itself otherwise): the program, then its arguments.
inline QStringList asStranger(const QString &setpriv, const QString &program, const QStringList &arguments) {
  if (::geteuid() != 0) return QStringList{program} + arguments;
  const QString id = QString::number(strangerId());
  return QStringList{setpriv, QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups"),
                     QStringLiteral("--")} +
         QStringList{program} + arguments;
}

// Gives `folder` and everything in it to the stranger (as root).
inline void giveToStranger(const QString &folder) {
  if (::geteuid() != 0) return;
  const auto give = [](const QString &path) {
    [[maybe_unused]] const int given = ::lchown(QFile::encodeName(path).constData(), strangerId(), strangerId());
  };
  give(folder);
  QDirIterator each(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
  while (each.hasNext()) give(each.next());
}

// Kills, each by its own id, whatever still runs as the stranger (what a
// test's program left behind).
inline void endStrangersProcesses() {
  if (::geteuid() != 0) return;
  const QByteArray uid = QByteArray::number(strangerId());
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile status(QStringLiteral("/proc/%1/status").arg(entry));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray &line : status.readAll().split('\n'))
      if (line.startsWith("Uid:") && line.mid(4).simplified().split(' ').value(0) == uid)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

// The environment for a program run as the stranger: HOME and the XDG
// folders in `folder` (made here; give it to the stranger afterwards), and
// no leak check (the sanitizer's check makes a thread at exit, which the
// limit refuses).
inline QProcessEnvironment strangerEnvironment(const QString &folder) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const QDir root(folder);
  for (const auto &[variable, name] : {std::pair{"HOME", "home"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                       std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_DATA_HOME", "data"},
                                       std::pair{"XDG_STATE_HOME", "state"}, std::pair{"XDG_RUNTIME_DIR", "runtime"},
                                       std::pair{"TMPDIR", "tmp"}}) {
    root.mkpath(QString::fromLatin1(name));
    environment.insert(QString::fromLatin1(variable), root.filePath(QString::fromLatin1(name)));
  }
  QFile::setPermissions(root.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  environment.insert(QStringLiteral("ASAN_OPTIONS"),
                     QStringLiteral("detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"));
  return environment;
}

}  // namespace q7::test
