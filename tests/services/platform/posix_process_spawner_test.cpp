#include "services/platform/posix_process_spawner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <optional>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

#include "core/platform/platform_profile.h"
#include "services/platform/posix_reaping.h"
#include "support/paths.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

QCoro::Task<ProcessExit> finish(std::shared_ptr<ChildProcess> child) {
  const ProcessExit exit = co_await child->exited().wait();
  co_await child->stdoutEnded().wait();
  co_await child->stderrEnded().wait();
  co_return exit;
}

SpawnRequest shell(const QString &script) {
  SpawnRequest request;
  request.program = u"/bin/sh"_s;
  request.arguments = {u"-c"_s, script};
  return request;
}

TEST(PosixProcessSpawner, ExitCodesStreamsAndFolder) {
  PosixProcessSpawner spawner;
  QTemporaryDir folder;
  SpawnRequest request = shell(u"pwd; echo oops >&2; exit 7"_s);
  request.workingDirectory = folder.path();
  auto child = spawner.start(request);
  const ProcessExit exit = test::await(finish(child));
  EXPECT_EQ(exit.code, 7);
  EXPECT_EQ(exit.signal, 0);
  EXPECT_EQ(child->stdoutCollector().bytes(), QFile::encodeName(folder.path()) + "\n");
  EXPECT_EQ(child->stderrCollector().bytes(), "oops\n");

  auto signalled = spawner.start(shell(u"kill -TERM $$"_s));
  const ProcessExit killed = test::await(finish(signalled));
  EXPECT_EQ(killed.signal, 15);
  EXPECT_EQ(killed.code, 143);
}

TEST(PosixProcessSpawner, OwnProcessGroup) {
  PosixProcessSpawner spawner;
  auto child = spawner.start(shell(u"sleep 30"_s));
  EXPECT_EQ(test::processGroup(child->pid()), child->pid());
  EXPECT_NE(test::processGroup(child->pid()), test::processGroup(QCoreApplication::applicationPid()));
  child->killTree();
  EXPECT_EQ(test::await(finish(child)).signal, 9);
}

TEST(PosixProcessSpawner, StartFailuresAreReportedAtOnce) {
  PosixProcessSpawner spawner;
  SpawnRequest missing;
  missing.program = u"q7-no-such-program"_s;
  try {
    spawner.start(missing);
    FAIL() << "started a missing program";
  } catch (const SpawnError &error) {
    EXPECT_EQ(error.message(), u"程序或工作目录不存在（No such file or directory）"_s);
  }
  missing.program = u"/nonexistent/q7_run"_s;
  EXPECT_THROW(spawner.start(missing), SpawnError);

  SpawnRequest noFolder = shell(u"true"_s);
  noFolder.workingDirectory = u"/nonexistent/folder"_s;
  EXPECT_THROW(spawner.start(noFolder), SpawnError);

  QTemporaryDir folder;
  const QString notExecutable = folder.filePath(u"plain.txt"_s);
  QFile file(notExecutable);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  SpawnRequest denied;
  denied.program = notExecutable;
  try {
    spawner.start(denied);
    FAIL() << "started a file without execute rights";
  } catch (const SpawnError &error) {
    EXPECT_EQ(error.message(), u"没有权限运行它或进入工作目录（Permission denied）"_s);
  }
}

TEST(PosixProcessSpawner, StandardInputModes) {
  PosixProcessSpawner spawner;
  SpawnRequest closed;
  closed.program = u"cat"_s;
  auto eof = spawner.start(closed);
  EXPECT_EQ(test::await(finish(eof)).code, 0);
  EXPECT_TRUE(eof->stdoutCollector().bytes().isEmpty());

  // More than a pipe holds, so the writes have to wait for the reader.
  const QByteArray big(300'000, 'z');
  SpawnRequest bytes;
  bytes.program = u"cat"_s;
  bytes.stdinMode = StdinMode::bytes;
  bytes.stdinBytes = big;
  auto fed = spawner.start(bytes);
  EXPECT_EQ(test::await(finish(fed)).code, 0);
  EXPECT_EQ(fed->stdoutCollector().bytes(), big);
  EXPECT_FALSE(fed->stdinError());

  // A child that closes its stdin before taking everything: the rest is
  // dropped and the reason kept, and the application is not hurt.
  SpawnRequest refused;
  refused.program = u"sh"_s;
  refused.arguments = {u"-c"_s, u"exec 0<&-; sleep 0.2"_s};
  refused.stdinMode = StdinMode::bytes;
  refused.stdinBytes = big;
  auto deaf = spawner.start(refused);
  EXPECT_EQ(test::await(finish(deaf)).code, 0);
  ASSERT_TRUE(deaf->stdinError());
  EXPECT_FALSE(deaf->stdinError()->isEmpty());

  SpawnRequest open;
  open.program = u"cat"_s;
  open.stdinMode = StdinMode::open;
  QByteArray streamed;
  open.onStdout = [&](QByteArrayView chunk) { streamed.append(chunk); };
  auto talk = spawner.start(open);
  talk->write("line one\n");
  ASSERT_TRUE(test::pumpUntil([&] { return streamed == "line one\n"; }));
  talk->write("line two\n");
  talk->closeStdin();
  EXPECT_EQ(test::await(finish(talk)).code, 0);
  EXPECT_EQ(streamed, "line one\nline two\n");
  EXPECT_EQ(talk->stdoutCollector().bytes(), streamed);
}

TEST(PosixProcessSpawner, EnvironmentInheritedOrGiven) {
  PosixProcessSpawner spawner;
  qputenv("Q7_SPAWNER_PROBE", "inherited");
  SpawnRequest inherited = shell(u"printf '%s|%s' \"$Q7_SPAWNER_PROBE\" \"$Q7_EXTRA\""_s);
  inherited.environment = {{u"Q7_EXTRA"_s, u"中文 value"_s}};
  auto child = spawner.start(inherited);
  test::await(finish(child));
  EXPECT_EQ(QString::fromUtf8(child->stdoutCollector().bytes()), u"inherited|中文 value"_s);

  SpawnRequest bare;
  bare.program = u"/usr/bin/env"_s;
  bare.inheritEnvironment = false;
  bare.environment = {{u"ONLY"_s, u"this"_s}};
  auto env = spawner.start(bare);
  test::await(finish(env));
  EXPECT_EQ(env->stdoutCollector().bytes(), "ONLY=this\n");
  qunsetenv("Q7_SPAWNER_PROBE");
}

TEST(PosixProcessSpawner, CappedCollectorsKeepDraining) {
  PosixProcessSpawner spawner;
  SpawnRequest request = shell(u"head -c 3000000 /dev/zero; head -c 10 /dev/zero >&2"_s);
  request.stdoutCap = 1000;
  request.stderrCap = 4;
  auto child = spawner.start(request);
  // The child would block on a full pipe if the reader stopped at the cap.
  EXPECT_EQ(test::await(finish(child)).code, 0);
  EXPECT_EQ(child->stdoutCollector().bytes(), QByteArray(1000, '\0'));
  EXPECT_EQ(child->stdoutCollector().droppedBytes(), 2'999'000);
  EXPECT_EQ(child->stderrCollector().bytes().size(), 4);
  EXPECT_TRUE(child->stderrCollector().truncated());
}

TEST(PosixProcessSpawner, StopKillsTheWholeGroup) {
  PosixProcessSpawner spawner;
  QTemporaryDir folder;
  const QString pidFile = folder.filePath(u"pid"_s);
  StopSource stop;
  SpawnRequest request = shell(u"sleep 300 & echo $! > '"_s + pidFile + u"'; wait"_s);
  request.stop = stop.token();
  auto child = spawner.start(request);
  ASSERT_TRUE(test::pumpUntil([&] { return QFile(pidFile).size() > 0; }));
  QFile file(pidFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const qint64 sleeper = file.readAll().trimmed().toLongLong();
  ASSERT_GT(sleeper, 0);
  stop.requestStop();
  EXPECT_EQ(test::await(finish(child)).signal, 9);
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(sleeper); }));
}

TEST(PosixProcessSpawner, ShellQuotingSurvivesARealShell) {
  PosixProcessSpawner spawner;
  for (const QString &text : {u"it's"_s, u"$HOME `id` \"q\" \\n"_s, u"中文 & (x) ; *"_s, u""_s}) {
    auto child = spawner.start(shell(u"printf '%s' "_s + shellQuote(text)));
    test::await(finish(child));
    EXPECT_EQ(QString::fromUtf8(child->stdoutCollector().bytes()), text);
  }
}

QCoro::Task<ProcessExit> ended(std::shared_ptr<DetachedProcess> child) { co_return co_await child->exited().wait(); }

TEST(PosixProcessSpawner, DetachedChildrenHaveNoPipesAndASessionOfTheirOwn) {
  PosixProcessSpawner spawner;
  QTemporaryDir folder;
  SpawnRequest request = shell(u"cut -d' ' -f6 /proc/$$/stat > sid; fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > fds; "
                               u"printf '%s' \"$Q7_SEEN\" > env; exit 5"_s);
  request.workingDirectory = folder.path();
  request.environment = {{u"Q7_SEEN"_s, u"值"_s}};
  request.stdinMode = StdinMode::open;  // not for a detached child
  auto child = spawner.startDetached(request);
  const ProcessExit exit = test::await(ended(child));
  EXPECT_EQ(exit.code, 5);
  auto read = [&](const QString &name) {
    QFile file(folder.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  EXPECT_EQ(read(u"sid"_s).trimmed().toLongLong(), child->pid());
  EXPECT_EQ(read(u"fds"_s), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(read(u"env"_s), "值");
  // Reaped: no zombie left behind.
  EXPECT_TRUE(test::pumpUntil([&] { return !QFile::exists(u"/proc/%1"_s.arg(child->pid())); }));

  SpawnRequest missing;
  missing.program = u"q7-no-such-program"_s;
  try {
    spawner.startDetached(missing);
    ADD_FAILURE() << "started";
  } catch (const SpawnError &error) {
    EXPECT_EQ(error.message(), u"程序或工作目录不存在（No such file or directory）"_s);
  }
}

// A code run's limit leaves the application an eighth of its own, between
// a least and a most headroom and never more than half; none without one.
TEST(PosixProcessSpawner, ACodeRunsProcessLimitLeavesTheApplicationHeadroom) {
  const struct {
    rlim_t own;
    std::optional<rlim_t> run;
  } cases[] = {
      {150, 150 - kProcessHeadroomLeast},
      {4096, 4096 - 512},
      {63'000, 63'000 - kProcessHeadroomMost},
      {40, 20},
      {1, 1},
      {RLIM_INFINITY, std::nullopt},
  };
  for (const auto &each : cases) {
    SCOPED_TRACE(each.own);
    EXPECT_EQ(processLimitBelow(each.own), each.run);
  }
}

// Whatever the kind, a child's limits are what the kernel shows in
// /proc/self/limits; only a code run's process limit, soft and hard, is
// lowered, started with pipes or detached.
TEST(PosixProcessSpawner, OnlyACodeRunStartsWithALowerProcessLimit) {
  struct rlimit own {};
  ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &own), 0);
  ASSERT_NE(own.rlim_cur, RLIM_INFINITY) << "the test needs a process limit";
  const auto shown = [](rlim_t limit) {
    return limit == RLIM_INFINITY ? u"unlimited"_s : QString::number(limit);
  };
  const QString lowered = shown(*processLimitBelow(own.rlim_cur));
  PosixProcessSpawner spawner;
  QTemporaryDir folder;
  for (const auto &[kind, detached, soft, hard] :
       {std::tuple{ChildKind::codeRun, false, lowered, lowered}, std::tuple{ChildKind::codeRun, true, lowered, lowered},
        std::tuple{ChildKind::hook, false, shown(own.rlim_cur), shown(own.rlim_max)},
        std::tuple{ChildKind::server, false, shown(own.rlim_cur), shown(own.rlim_max)},
        std::tuple{ChildKind::unnamed, true, shown(own.rlim_cur), shown(own.rlim_max)}}) {
    SCOPED_TRACE(static_cast<int>(kind) * 10 + (detached ? 1 : 0));
    const QString file = folder.filePath(u"limits-%1-%2"_s.arg(static_cast<int>(kind)).arg(detached));
    // Read by the command itself, once it runs: a detached child's limit is
    // set right after its start.
    SpawnRequest request = shell(u"sleep 0.2; grep '^Max processes' /proc/self/limits > '%1'"_s.arg(file));
    request.kind = kind;
    if (detached) {
      auto child = spawner.startDetached(request);
      test::await(ended(child));
    } else {
      test::await(finish(spawner.start(request)));
    }
    QFile limits(file);
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QStringList fields = QString::fromLatin1(limits.readAll()).simplified().split(u' ');
    ASSERT_GE(fields.size(), 4);
    EXPECT_EQ(fields[2], soft);
    EXPECT_EQ(fields[3], hard);
  }
}

bool isZombie(qint64 pid) { return QFile::exists(u"/proc/%1"_s.arg(pid)) && test::processGone(pid); }

// A zombie keeps its process id and group id from every new process. An
// ended child stays one while a handle to it lives, a detached one while a
// kill holds it: a late kill can never reach a stranger given that number.
TEST(PosixProcessSpawner, AnEndedChildKeepsItsNumberWhileAHandleOrAKillHoldsIt) {
  PosixProcessSpawner spawner;
  auto child = spawner.start(shell(u"exit 3"_s));
  const qint64 pid = child->pid();
  EXPECT_EQ(test::await(finish(child)).code, 3);
  test::pump(50);
  EXPECT_TRUE(isZombie(pid));
  child->killTree();  // reaches nothing but the zombie's own group
  child.reset();
  EXPECT_TRUE(test::pumpUntil([&] { return !QFile::exists(u"/proc/%1"_s.arg(pid)); }));

  auto detached = spawner.startDetached(shell(u"sleep 0.2"_s));
  const qint64 detachedPid = detached->pid();
  {
    const ReapHold hold(detachedPid);
    EXPECT_EQ(test::await(ended(detached)).code, 0);
    test::pump(50);
    EXPECT_TRUE(isZombie(detachedPid));
  }
  EXPECT_TRUE(test::pumpUntil([&] { return !QFile::exists(u"/proc/%1"_s.arg(detachedPid)); }));
  // A number the spawner never started is not held (nor touched).
  const ReapHold stranger(QCoreApplication::applicationPid());
}

// A message pipe beside the standard streams: fds 3 and 4 reach the child,
// every other descriptor of ours still does not.
TEST(PosixProcessSpawner, MessagePipeOnThreeAndFour) {
  PosixProcessSpawner spawner;
  // Inheritable on purpose, and above 4 (the low ones may be free).
  std::vector<int> opened{::open("/dev/null", O_RDONLY)};
  while (opened.back() >= 0 && opened.back() <= 4) opened.push_back(::open("/dev/null", O_RDONLY));
  const int stray = opened.back();
  ASSERT_GT(stray, 4);
  SpawnRequest request = shell(
      u"for fd in 3 4 %1; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd >&2; done; cat <&3 >&4"_s.arg(stray));
  request.messagePipe = true;
  QByteArray messages;
  request.onMessage = [&](QByteArrayView chunk) { messages.append(chunk); };
  auto child = spawner.start(request);
  for (int fd : opened) ::close(fd);
  child->writeMessage(QByteArray("hello\0", 6));
  ASSERT_TRUE(test::pumpUntil([&] { return messages == QByteArray("hello\0", 6); }));
  EXPECT_FALSE(child->messagesEnded().isSet());
  child->closeMessagePipe();  // the child reads the end of its input
  EXPECT_EQ(test::await(finish(child)).code, 0);
  EXPECT_TRUE(child->messagesEnded().isSet());
  EXPECT_EQ(child->stderrCollector().bytes(), "3 4 ");
  EXPECT_TRUE(child->stdoutCollector().bytes().isEmpty());

  // Without one, the child gets neither, and nothing waits for it.
  auto plain = spawner.start(shell(u"[ -e /proc/$$/fd/3 ] || [ -e /proc/$$/fd/4 ] || printf none"_s));
  EXPECT_EQ(test::await(finish(plain)).code, 0);
  EXPECT_EQ(plain->stdoutCollector().bytes(), "none");
  EXPECT_TRUE(plain->messagesEnded().isSet());
}

// A child (which ends with the application) starts, talks and fails as a
// program expects.
TEST(PosixProcessSpawner, ChildrenStartTalkAndFailAsExpected) {
  PosixProcessSpawner spawner;
  QTemporaryDir folder;
  const QString notExecutable = folder.filePath(u"plain.txt"_s);
  QFile plain(notExecutable);
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  {
    const auto request = [](SpawnRequest base) {
      base.kind = ChildKind::codeRun;
      return base;
    };
    // Streams, exit code, folder, environment, a group of its own and no
    // descriptor of ours beyond the standard ones.
    SpawnRequest talk = request(shell(
        u"pwd; printf '%s|' \"$Q7_EXTRA\"; for fd in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$fd ] && printf 'fd%s ' $fd; "
        u"done; echo oops >&2; cat; exit 7"_s));
    talk.workingDirectory = folder.path();
    talk.environment = {{u"Q7_EXTRA"_s, u"中文"_s}};
    talk.stdinMode = StdinMode::open;
    auto child = spawner.start(talk);
    EXPECT_EQ(test::processGroup(child->pid()), child->pid());
    child->write("typed");
    child->closeStdin();
    EXPECT_EQ(test::await(finish(child)).code, 7);
    EXPECT_EQ(QString::fromUtf8(child->stdoutCollector().bytes()), folder.path() + u"\n中文|typed"_s);
    EXPECT_EQ(child->stderrCollector().bytes(), "oops\n");

    // A bare name is looked up on PATH.
    SpawnRequest named = request(SpawnRequest{});
    named.program = u"printf"_s;
    named.arguments = {u"found"_s};
    auto found = spawner.start(named);
    test::await(finish(found));
    EXPECT_EQ(found->stdoutCollector().bytes(), "found");

    // Failures are thrown at once with the system's words.
    const auto failure = [&spawner](const SpawnRequest &failing) -> QString {
      try {
        spawner.start(failing);
      } catch (const SpawnError &error) {
        return error.message();
      }
      return u"started"_s;
    };
    SpawnRequest missing = request(SpawnRequest{});
    missing.program = u"q7-no-such-program"_s;
    EXPECT_EQ(failure(missing), u"程序或工作目录不存在（No such file or directory）"_s);
    missing.program = u"/nonexistent/q7_run"_s;
    EXPECT_EQ(failure(missing), u"程序或工作目录不存在（No such file or directory）"_s);
    SpawnRequest noFolder = request(shell(u"true"_s));
    noFolder.workingDirectory = u"/nonexistent/folder"_s;
    EXPECT_EQ(failure(noFolder), u"程序或工作目录不存在（No such file or directory）"_s);
    SpawnRequest denied = request(SpawnRequest{});
    denied.program = notExecutable;
    EXPECT_EQ(failure(denied), u"没有权限运行它或进入工作目录（Permission denied）"_s);

    // The message pipe still arrives on 3 and 4.
    SpawnRequest piped = request(shell(u"cat <&3 >&4"_s));
    piped.messagePipe = true;
    QByteArray messages;
    piped.onMessage = [&](QByteArrayView chunk) { messages.append(chunk); };
    auto echo = spawner.start(piped);
    echo->writeMessage("ping");
    ASSERT_TRUE(test::pumpUntil([&] { return messages == "ping"; }));
    echo->closeMessagePipe();
    EXPECT_EQ(test::await(finish(echo)).code, 0);
  }
}

// After kill -9 of the application a child asked to end with it is gone,
// even one that ignores its closed input, and so is all it started: a
// program behind a wrapper shell, a hook's background `sleep`. Any other
// child (a background command) lives on with what it started.
TEST(PosixProcessSpawner, AKilledApplicationTakesItsServersAndTheirChildrenButNotItsOtherChildren) {
  struct Case {
    const char *what;
    bool attached;
    QString script;  // writes the process ids it started to the file $1
  };
  const Case cases[] = {
      {"a server that started a child", true, u"trap '' HUP TERM PIPE; sleep 300 & echo $! > \"$1\"; wait"_s},
      // sh stays between us and the program: the program is a grandchild.
      {"a server behind a wrapper shell", true,
       u"trap '' HUP TERM PIPE; /bin/sh -c 'sleep 301 & echo $! > \"$1\"; wait' sh \"$1\"; true"_s},
      {"a background command", false, u"trap '' HUP TERM PIPE; sleep 302 & echo $! > \"$1\"; wait"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pids = dir.filePath(u"pids"_s);
    QProcess host;
    host.start(test::helperProgram(u"spawn_host"_s),
               {c.attached ? u"1"_s : u"0"_s, u"/bin/sh"_s, u"-c"_s, c.script, u"sh"_s, pids});
    ASSERT_TRUE(host.waitForStarted(10'000));
    ASSERT_TRUE(test::pumpUntil([&] { return host.canReadLine(); }, 20'000)) << host.readAllStandardError().toStdString();
    const qint64 child = host.readLine().trimmed().toLongLong();
    ASSERT_GT(child, 0);
    EXPECT_EQ(test::parentOf(child), host.processId());
    qint64 grandchild = 0;
    ASSERT_TRUE(test::pumpUntil(
        [&] {
          QFile file(pids);
          grandchild = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
          return grandchild > 0;
        },
        20'000));
    ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
    host.waitForFinished(10'000);
    if (c.attached) {
      EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(child) && test::processGone(grandchild); }, 20'000));
    } else {
      test::pump(300);
      EXPECT_FALSE(test::processGone(child));
      EXPECT_FALSE(test::processGone(grandchild));
      ::kill(static_cast<pid_t>(-child), SIGKILL);
      EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(child) && test::processGone(grandchild); }, 20'000));
    }
  }
}

}  // namespace
}  // namespace q7
