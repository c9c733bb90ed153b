#include "services/platform/posix_group_guard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "group_guard/group_guard_protocol.h"

#include "core/platform/process_spawner.h"
#include "services/platform/posix_process_spawner.h"
#include "support/outside_programs.h"
#include "support/paths.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

QByteArray readProc(qint64 pid, const char *file) {
  QFile in(u"/proc/%1/%2"_s.arg(pid).arg(QLatin1StringView(file)));
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<unreadable>");
}

QByteArray link(const QString &path) {
  char target[4096];
  const ssize_t length = ::readlink(path.toLocal8Bit().constData(), target, sizeof target);
  return length < 0 ? QByteArray("<unreadable>") : QByteArray(target, length);
}

// No /proc entry at all: not even a zombie waits to be reaped.
bool reaped(qint64 pid) { return !QFile::exists(u"/proc/%1"_s.arg(pid)); }

// The lines logged while it lives.
struct LogLines {
  QStringList lines;
  QtMessageHandler previous;
  LogLines() {
    current() = &lines;
    previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { current()->append(text); });
  }
  ~LogLines() {
    qInstallMessageHandler(previous);
    current() = nullptr;
  }
  static QStringList *&current() {
    static QStringList *lines = nullptr;
    return lines;
  }
};

SpawnRequest shell(const QString &script) {
  SpawnRequest request;
  request.program = u"/bin/sh"_s;
  request.arguments = {u"-c"_s, script};
  return request;
}

// A group whose leader ignores HUP and TERM and keeps a `sleep` in it: the
// leader's handle and the member's id (0 when it never told it).
struct GroupWithMember {
  std::shared_ptr<ChildProcess> leader;
  qint64 member = 0;
};

GroupWithMember startGroupWithMember(ProcessSpawner &spawner, const QTemporaryDir &folder, const char *name) {
  const QString pids = folder.filePath(QString::fromLatin1(name));
  GroupWithMember group;
  group.leader = spawner.start(shell(u"trap '' HUP TERM; sleep 300 & echo $! > '%1'; wait"_s.arg(pids)));
  if (test::pumpUntil([&] { return !test::readPids(pids).empty(); })) group.member = test::readPids(pids).front();
  return group;
}

// What group_guard_scene saw, run as the first process of a pid namespace
// of its own: as root the namespace is made directly, otherwise inside a
// user namespace of its own, where this account is root.
struct Scene {
  bool ran = false;
  QStringList facts;
  QString errors;
};

Scene runScene(const char *mode, const char *stranger) {
  QStringList arguments;
  if (::geteuid() != 0) arguments << u"--user"_s << u"--map-root-user"_s;
  arguments << u"--pid"_s << u"--fork"_s << u"--mount-proc"_s << test::helperProgram(u"group_guard_scene"_s)
            << QString::fromLatin1(mode) << QString::fromLatin1(stranger);
  QProcess process;
  process.start(test::outsideProgram(u"unshare"_s), arguments);
  Scene scene;
  if (!process.waitForStarted(10'000) || !process.waitForFinished(240'000)) {
    scene.errors = u"the scene did not run to its end"_s;
    return scene;
  }
  scene.errors = QString::fromUtf8(process.readAllStandardError());
  scene.ran = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  scene.facts = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  return scene;
}

// The application's guard is a program of its own: its command line is
// its name alone, it carries none of the application's environment (where
// keys live), holds no folder of the user's and only its socket beyond
// the standard streams and the pidfds it holds.
TEST(GroupGuard, IsAProgramOfItsOwnWithNothingOfTheApplications) {
  qputenv("Q7_GUARD_TEST_SECRET", "sk-secret-123");
  PosixProcessSpawner spawner;
  SpawnRequest request = shell(u"exec sleep 300"_s);
  auto server = spawner.start(request);
  const pid_t guard = groupGuardPid();
  ASSERT_GT(guard, 0);
  const auto descriptorsOfGuard = [guard] {
    return QDir(u"/proc/%1/fd"_s.arg(guard)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  };
  // Looked at once it holds the server's pidfd: before that it may still
  // be starting (its exec may not have laid out its arguments yet).
  ASSERT_TRUE(test::pumpUntil([&] {
    for (const QString &fd : descriptorsOfGuard())
      if (link(u"/proc/%1/fd/%2"_s.arg(guard).arg(fd)) == "anon_inode:[pidfd]") return true;
    return false;
  }));
  EXPECT_EQ(readProc(guard, "cmdline"), QByteArray("q7-group-guard\0", 15));
  EXPECT_EQ(readProc(guard, "environ"), QByteArray());
  EXPECT_EQ(readProc(guard, "comm"), "q7-group-guard\n");
  EXPECT_EQ(link(u"/proc/%1/exe"_s.arg(guard)), QFileInfo(groupGuardProgram()).canonicalFilePath().toLocal8Bit());
  EXPECT_EQ(link(u"/proc/%1/cwd"_s.arg(guard)), "/");
  const QStringList descriptors = descriptorsOfGuard();
  for (const QString &fd : descriptors) {
    const QByteArray target = link(u"/proc/%1/fd/%2"_s.arg(guard).arg(fd));
    SCOPED_TRACE("fd " + fd.toStdString() + ": " + target.toStdString());
    if (fd.toInt() <= 2) EXPECT_EQ(target, "/dev/null");
    if (fd.toInt() == 3) EXPECT_TRUE(target.startsWith("socket:"));
    if (fd.toInt() > 3) EXPECT_EQ(target, "anon_inode:[pidfd]");
  }
  EXPECT_FALSE(readProc(guard, "cmdline").contains("sk-secret"));
  server->killTree();
  ASSERT_TRUE(test::pumpUntil([&] { return server->exited().isSet(); }));
  qunsetenv("Q7_GUARD_TEST_SECRET");
}

// A guard that dies is told of in the log, reaped at once and started
// again; the new one takes over the groups the dead one held, and ends
// them when the application's end comes.
TEST(GroupGuard, ADeadGuardIsLoggedReapedAndReplacedWithTheGroupsItHeld) {
  LogLines log;
  QStringList &lines = log.lines;
  PosixProcessSpawner spawner;
  auto guard = std::make_unique<GroupGuard>(GroupGuard::Options{groupGuardProgram(), {}, true});
  QTemporaryDir folder;
  const auto [server, member] = startGroupWithMember(spawner, folder, "server");
  ASSERT_GT(member, 0);
  guard->guard(static_cast<pid_t>(server->pid()));

  for (int death = 1; death <= 2; ++death) {
    SCOPED_TRACE(death);
    const pid_t first = guard->pid();
    ASSERT_GT(first, 0);
    lines.clear();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(test::pumpUntil([&] { return reaped(first) && guard->pid() != first && guard->pid() > 0; }));
    EXPECT_TRUE(lines.join(u'\n').contains(u"[process] the group guard %1 ended (killed by signal 9)"_s.arg(first)))
        << lines.join(u'\n').toStdString();
  }

  // A second group goes to the new guard; then the application's end.
  auto other = spawner.start(shell(u"exec sleep 302"_s));
  const pid_t before = guard->pid();
  guard->guard(static_cast<pid_t>(other->pid()));
  EXPECT_EQ(guard->pid(), before);
  guard.reset();
  EXPECT_TRUE(test::pumpUntil([&] {
    return server->exited().isSet() && other->exited().isSet() && test::processGone(member);
  }));
}

// A hook whose leader ended and was reaped leaves a process in its group;
// the guard dies and is replaced, once or ten times in a row with no child
// started in between; then the application is killed. The left process
// goes with it, also when the application does not lead its own group
// (the kernel's group signal is found all the same).
TEST(GroupGuard, AHooksLeftoverEndsWithTheApplicationAfterGuardRestarts) {
  for (const int kills : {1, 10}) {
    SCOPED_TRACE(kills);
    QTemporaryDir folder;
    const QString pids = folder.filePath(u"pids"_s);
    QProcess host;
    host.start(test::helperProgram(u"guard_restart_host"_s), {pids, QString::number(kills)});
    ASSERT_TRUE(host.waitForStarted(10'000));
    ASSERT_TRUE(test::pumpUntil([&] { return host.canReadLine() || host.state() == QProcess::NotRunning; }, 120'000));
    ASSERT_EQ(host.readLine().trimmed(), "ready") << host.exitCode() << host.readAllStandardError().toStdString();
    ASSERT_NE(test::processGroup(host.processId()), host.processId());
    ASSERT_FALSE(test::readPids(pids).empty());
    const qint64 leftover = test::readPids(pids).front();
    ASSERT_FALSE(test::processGone(leftover));
    ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
    ASSERT_TRUE(host.waitForFinished(10'000));
    EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(leftover); })) << leftover;
    if (!test::processGone(leftover)) ::kill(static_cast<pid_t>(leftover), SIGKILL);
  }
}

// A guard that keeps dying is started again after a pause that grows with
// each death in a row, up to a bound, so it never spins.
TEST(GroupGuard, TheRestartPauseGrowsWithEachDeathInARowUpToABound) {
  LogLines log;
  PosixProcessSpawner spawner;
  GroupGuard guard(GroupGuard::Options{groupGuardProgram(), {}, true});
  auto server = spawner.start(shell(u"exec sleep 303"_s));
  guard.guard(static_cast<pid_t>(server->pid()));
  QList<int> pauses;
  for (int death = 0; death < 8; ++death) {
    const pid_t running = guard.pid();
    ASSERT_GT(running, 0);
    log.lines.clear();
    ::kill(running, SIGKILL);
    ASSERT_TRUE(test::pumpUntil([&] { return guard.pid() > 0 && guard.pid() != running; }, 60'000));
    const QStringList said = log.lines.filter(u"[process] the group guard %1 ended"_s.arg(running));
    ASSERT_EQ(said.size(), 1) << log.lines.join(u'\n').toStdString();
    const qsizetype in = said.first().indexOf(u"starts again in "_s);
    ASSERT_GE(in, 0) << said.first().toStdString();
    pauses << said.first().mid(in + 16).section(u' ', 0, 0).toInt();
  }
  const int longest = GroupGuard::kFirstPauseMs << GroupGuard::kPauseDoublings;
  EXPECT_EQ(pauses, (QList<int>{0, GroupGuard::kFirstPauseMs, 2 * GroupGuard::kFirstPauseMs,
                                4 * GroupGuard::kFirstPauseMs, 8 * GroupGuard::kFirstPauseMs, longest, longest,
                                longest}));
  server->killTree();
  ASSERT_TRUE(test::pumpUntil([&] { return server->exited().isSet(); }));
}

// A guard that dies holding nothing that may still be ours is replaced
// only by the next start.
TEST(GroupGuard, AGuardThatDiesHoldingNothingIsReplacedByTheNextStart) {
  LogLines log;
  PosixProcessSpawner spawner;
  GroupGuard guard(GroupGuard::Options{groupGuardProgram(), {}, true});
  auto child = spawner.start(shell(u"exit 0"_s));
  const qint64 ended = child->pid();
  guard.guard(static_cast<pid_t>(ended));
  const pid_t first = guard.pid();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(test::pumpUntil([&] { return child->exited().isSet() && child->stdoutEnded().isSet(); }));
  child.reset();
  ASSERT_TRUE(test::pumpUntil([&] { return reaped(ended); }));
  ::kill(first, SIGKILL);
  ASSERT_TRUE(test::pumpUntil([&] { return reaped(first); }));
  EXPECT_EQ(guard.pid(), 0);
  EXPECT_EQ(log.lines.filter(u"[process] the group guard %1 ended"_s.arg(first)).size(), 1);
  auto next = spawner.start(shell(u"exec sleep 300"_s));
  guard.guard(static_cast<pid_t>(next->pid()));
  EXPECT_GT(guard.pid(), 0);
  EXPECT_NE(guard.pid(), first);
  next->killTree();
  ASSERT_TRUE(test::pumpUntil([&] { return next->exited().isSet(); }));
}

// A guard that stops reading (stopped, swapped out) gets the groups
// started meanwhile once it reads again, in order, and ends them.
TEST(GroupGuard, GroupsStartedWhileTheGuardIsStoppedAreSentWhenItReads) {
  LogLines log;
  PosixProcessSpawner spawner;
  auto guard = std::make_unique<GroupGuard>(GroupGuard::Options{groupGuardProgram(), {}, true});
  auto filler = spawner.start(shell(u"exec sleep 300"_s));
  guard->guard(static_cast<pid_t>(filler->pid()));
  const pid_t first = guard->pid();
  ASSERT_GT(first, 0);
  ::kill(first, SIGSTOP);
  // A guard left stopped would never end.
  auto resume = qScopeGuard([first] { ::kill(first, SIGCONT); });
  // The same group told again and again fills the socket's buffer.
  for (int told = 0; told < 2000 && guard->waiting() == 0; ++told) guard->guard(static_cast<pid_t>(filler->pid()));
  ASSERT_GT(guard->waiting(), 0u);
  QTemporaryDir folder;
  const auto [late, member] = startGroupWithMember(spawner, folder, "late");
  ASSERT_GT(member, 0);
  guard->guard(static_cast<pid_t>(late->pid()));
  ::kill(first, SIGCONT);
  ASSERT_TRUE(test::pumpUntil([&] { return guard->waiting() == 0; }));
  EXPECT_EQ(guard->pid(), first);
  guard.reset();
  EXPECT_TRUE(test::pumpUntil([&] { return late->exited().isSet() && test::processGone(member); }));
  EXPECT_TRUE(test::pumpUntil([&] { return filler->exited().isSet(); }));
}

// Without a guard (it cannot start), a normal exit ends the groups the
// application holds pidfds for.
TEST(GroupGuard, WithoutAGuardTheApplicationEndsItsGroupsItself) {
  LogLines log;
  PosixProcessSpawner spawner;
  GroupGuard guard(GroupGuard::Options{u"/nonexistent/q7-group-guard"_s, {}, true});
  QTemporaryDir folder;
  const auto [hook, member] = startGroupWithMember(spawner, folder, "hook");
  ASSERT_GT(member, 0);
  guard.guard(static_cast<pid_t>(hook->pid()));
  ASSERT_EQ(guard.pid(), 0);
  guard.endGroupsWithoutGuard();
  EXPECT_TRUE(test::pumpUntil([&] { return hook->exited().isSet() && test::processGone(member); }));
}

// A guard that cannot start says so once, not at every start.
TEST(GroupGuard, AGuardThatCannotStartSaysSoOnce) {
  LogLines log;
  QStringList &lines = log.lines;
  PosixProcessSpawner spawner;
  GroupGuard guard(GroupGuard::Options{u"/nonexistent/q7-group-guard"_s, {}, true});
  for (int start = 0; start < 3; ++start) {
    auto child = spawner.start(shell(u"exit 0"_s));
    guard.guard(static_cast<pid_t>(child->pid()));
    EXPECT_EQ(guard.pid(), 0);
    ASSERT_TRUE(test::pumpUntil([&] { return child->exited().isSet(); }));
  }
  EXPECT_EQ(lines.filter(u"[process] cannot start the group guard: /nonexistent/q7-group-guard"_s).size(), 1)
      << lines.join(u'\n').toStdString();
}

// The way a stranger was once killed: in a pid namespace of its own, a
// server's number, free again, is handed to a stranger's new session while
// servers start every 0.5 s; then the application is killed. Whichever way
// the guard proves a group ours, the stranger lives, and the groups whose
// leader holds its number (alive, or a zombie not reaped) are ended. A
// group whose leader was reaped is ended only where the kernel names groups
// by pidfd (Linux 6.9); before that nothing proves it ours and it is left.
TEST(GroupGuard, AStrangerGivenAServersNumberOutlivesTheApplicationsEnd) {
  struct Case {
    const char *mode;
    const char *stranger;
    const char *leftover;  // what is left of a group whose leader was reaped
  };
  const Case cases[] = {
      {"group", "leader", "ended"},      {"group", "member", "ended"},
      {"leader", "leader", "alive"},     {"leader", "member", "alive"},
      {"leader-unreleased", "leader", "alive"},
      {"start-time", "leader", "alive"}, {"start-time", "member", "alive"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " / stranger's " + c.stranger);
    const Scene scene = runScene(c.mode, c.stranger);
    ASSERT_TRUE(scene.ran) << scene.errors.toStdString();
    EXPECT_EQ(scene.facts, (QStringList{u"stranger alive"_s, u"server ended"_s,
                                        u"leftover "_s + QLatin1StringView(c.leftover), u"held ended"_s}))
        << scene.errors.toStdString();
  }
}

// A stranger given the number of a leader the application reaped, within
// the clock tick that leader started in (so with its very start time),
// outlives the application's end whichever way the guard proves a group
// ours: the kernel's group signal, the leader's pidfd (told of the reaping,
// or not told and reading it from the pidfd), or start times told of the
// reaping; and whenever the guard first looked at the leader: only once
// the stranger held its number, while it lived (its pidfd said alive), or
// while it was a zombie (its pidfd's "Pid:" line still named it). After a
// kill of the application, a leader it had not reaped is reaped by init and
// its number given on in a later tick before the guard looks: the start
// time tells the stranger where nothing else can.
TEST(GroupGuard, AStrangerGivenAReapedLeadersNumberOutlivesTheApplicationsEnd) {
  struct Case {
    const char *mode;
    const char *when;
  };
  const Case cases[] = {
      {"group", "same-tick"},           {"leader", "same-tick"},
      {"leader-unreleased", "same-tick"}, {"start-time", "same-tick"},
      {"group", "same-tick-alive"},     {"leader", "same-tick-alive"},
      {"leader-unreleased", "same-tick-alive"},
      {"group", "same-tick-zombie"},    {"leader", "same-tick-zombie"},
      {"leader-unreleased", "same-tick-zombie"},
      {"group", "after-end"},           {"leader", "after-end"},
      {"leader-unreleased", "after-end"}, {"start-time", "after-end"},
  };
  int unstaged = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " / " + c.when);
    // A machine too busy to fit a round into one clock tick cannot stage
    // the reuse at all: that row shows nothing either way. Each row tries
    // for a minute, so once one could not, the other rows of the same tick
    // are not tried: ten minutes of rounds would show nothing more.
    const bool sameTick = std::string_view(c.when).starts_with("same-tick");
    if (sameTick && unstaged > 0) {
      ++unstaged;
      continue;
    }
    const Scene scene = runScene(c.mode, c.when);
    if (!scene.ran && scene.errors.contains(u"no stranger started within its leader's tick"_s)) {
      ++unstaged;
      continue;
    }
    ASSERT_TRUE(scene.ran) << scene.errors.toStdString();
    EXPECT_EQ(scene.facts, (QStringList{u"stranger alive"_s, u"member alive"_s})) << scene.errors.toStdString();
  }
  if (unstaged > 0)
    GTEST_SKIP() << unstaged << " of " << std::size(cases)
                 << " rows could not stage a number reused within one clock tick on this machine's load";
}

// What proves a leader's number ours, asked directly: a start time that
// is off by one tick proves nothing; a living pidfd proves it whatever the
// start time; and a pidfd tells a zombie (still holding its number) from
// a reaped leader, whose number anyone may hold.
TEST(GroupGuardProof, OnlyTheLeadersOwnHoldOnItsNumberProvesItsGroupOurs) {
  namespace proof = group_guard;
  std::uint64_t ownStart = 0;
  ASSERT_TRUE(proof::startTimeOf(::getpid(), ownStart));
  const int ownPidfd = proof::pidfdOpen(::getpid());
  ASSERT_GE(ownPidfd, 0);
  struct Case {
    const char *what;
    std::int64_t startOffset;
    bool withPidfd;
    bool holds;
  };
  const Case cases[] = {
      {"its start time, no pidfd", 0, false, true},
      {"a start time one tick later, no pidfd", 1, false, false},
      {"a start time one tick earlier, no pidfd", -1, false, false},
      {"a start time one tick later, alive by its pidfd", 1, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    proof::Record record;
    record.leader = ::getpid();
    record.start = ownStart + static_cast<std::uint64_t>(c.startOffset);
    EXPECT_EQ(proof::leaderHoldsItsNumber(record, c.withPidfd ? ownPidfd : -1), c.holds);
    EXPECT_EQ(proof::mayStillBeOurs(record, c.withPidfd ? ownPidfd : -1, false), c.holds);
  }
  ::close(ownPidfd);

  // A child: alive, a zombie, reaped.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  const int pidfd = proof::pidfdOpen(child);
  ASSERT_GE(pidfd, 0);
  proof::Record record;
  record.leader = child;
  ASSERT_TRUE(test::pumpUntil([&] { return proof::startTimeOf(child, record.start); }));
  EXPECT_EQ(proof::pidLineOf(pidfd, child), proof::PidLine::holds);
  EXPECT_TRUE(proof::leaderHoldsItsNumber(record, pidfd));
  ::kill(child, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(proof::pidLineOf(pidfd, child), proof::PidLine::holds);
  EXPECT_TRUE(proof::leaderHoldsItsNumber(record, pidfd));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(proof::pidLineOf(pidfd, child), proof::PidLine::reaped);
  EXPECT_FALSE(proof::leaderHoldsItsNumber(record, pidfd));
  ::close(pidfd);
}

// The kernel's group signal is found whether or not the asking process
// leads its group (an application started by a script does not).
TEST(GroupGuardProof, TheGroupSignalIsFoundByALeaderAndByAMember) {
  const auto askedBy = [](bool leader) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (leader) ::setpgid(0, 0);
      ::_exit(group_guard::kernelSignalsGroupsByPidfd() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  };
  const bool byLeader = askedBy(true);
  EXPECT_EQ(askedBy(false), byLeader);
  struct utsname system {};
  ASSERT_EQ(::uname(&system), 0);
  int major = 0;
  int minor = 0;
  std::sscanf(system.release, "%d.%d", &major, &minor);
  EXPECT_EQ(byLeader, major > 6 || (major == 6 && minor >= 9)) << system.release;
}

}  // namespace
}  // namespace q7
