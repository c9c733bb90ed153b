#include "services/platform/posix_process_lookup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "services/platform/posix_process_spawner.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(PosixProcessLookup, RunningProcessesAndTheirCommandLines) {
  PosixProcessSpawner spawner;
  SpawnRequest request;
  request.program = u"sh"_s;
  request.arguments = {u"-c"_s, u"sleep 30; :"_s, u"中文 参数"_s};
  auto child = spawner.start(request);
  // Until the child has executed its program, /proc shows an empty or the
  // parent's command line; on a loaded machine that window is visible.
  ProcessLook look;
  ASSERT_TRUE(test::pumpUntil([&] {
    look = test::await(PosixProcessLookup().look(child->pid()));
    return look.commandLine && !look.commandLine->isEmpty() && look.commandLine->first() == u"sh"_s;
  }));
  EXPECT_EQ(look.state, ProcessLook::State::running);
  EXPECT_EQ(look.commandLine, (QStringList{u"sh"_s, u"-c"_s, u"sleep 30; :"_s, u"中文 参数"_s}));
  child->killTree();
  ASSERT_TRUE(test::pumpUntil([&] { return child->exited().isSet(); }));
  EXPECT_EQ(lookAtProcess(child->pid()).state, ProcessLook::State::gone);
  EXPECT_EQ(lookAtProcess(-1).state, ProcessLook::State::gone);
  EXPECT_EQ(lookAtProcess(0).state, ProcessLook::State::gone);
}

TEST(PosixProcessLookup, AZombieIsGone) {
  // A child nobody has reaped yet is dead all the same.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(test::pumpUntil([&] { return test::processGone(pid); }));
  EXPECT_EQ(lookAtProcess(pid).state, ProcessLook::State::gone);
  ::waitpid(pid, nullptr, 0);
}

TEST(ProcessImageName, KernelNameOrFirstArgument) {
  struct Case {
    QString comm;
    QString argv0;
    bool runs;
  };
  const Case cases[] = {
      {u"JianyingPro.exe"_s, u"/opt/x/JianyingPro.exe"_s, true},
      {u"jianyingpro.EXE"_s, QString(), true},
      {u"sleep"_s, u"C:\\Program Files\\JianyingPro.exe"_s, true},
      {u"sleep"_s, u"./JIANYINGPRO.exe"_s, true},
      {u"sleep"_s, u"JianyingPro.exe.bak"_s, false},
      {u"JianyingPro.ex"_s, u"sleep"_s, false},
      {u"sleep"_s, u"/JianyingPro.exe/sleep"_s, false},
  };
  for (const Case &c : cases) EXPECT_EQ(processRunsImage(c.comm, c.argv0, u"JianyingPro.exe"_s), c.runs) << c.argv0.toStdString();
  EXPECT_FALSE(processRunsImage(QString(), QString(), QString()));
}

TEST(ProcessImageName, WindowsAsksTasklist) {
  EXPECT_EQ(tasklistImageArguments(u"JianyingPro.exe"_s), (QStringList{u"/FI"_s, u"IMAGENAME eq JianyingPro.exe"_s}));
  EXPECT_TRUE(tasklistShowsImage(u"JianyingPro.exe              4242 Console    1    312,004 K\r\n"_s,
                                 u"JianyingPro.exe"_s));
  EXPECT_FALSE(tasklistShowsImage(u"信息: 没有运行的任务匹配指定标准。\r\n"_s, u"JianyingPro.exe"_s));
}

// Both ways a program shows its name here: a copy of sleep under the
// editor's name (the kernel's comm) and a sleep started with that name as
// argv[0] in Windows form. One test, so no other case runs such a process
// while this one waits for its end.
TEST(PosixProcessLookup, FindsProcessesByImageName) {
  QTemporaryDir folder;
  const QString copy = folder.path() + u"/JianyingPro.exe"_s;
  ASSERT_TRUE(QFile::copy(u"/bin/sleep"_s, copy));
  PosixProcessSpawner spawner;
  PosixProcessLookup lookup;
  const QString image = u"JianyingPro.exe"_s;
  ASSERT_FALSE(test::await(lookup.isImageRunning(image)));

  SpawnRequest named;
  named.program = copy;
  named.arguments = {u"30"_s};
  SpawnRequest renamed;
  renamed.program = u"bash"_s;
  renamed.arguments = {u"-c"_s, u"exec -a 'C:\\x\\JianyingPro.exe' sleep 30"_s};
  for (const SpawnRequest &request : {named, renamed}) {
    auto child = spawner.start(request);
    ASSERT_TRUE(test::pumpUntil([&] { return test::await(lookup.isImageRunning(u"jianyingpro.EXE"_s)); }));
    child->killTree();
    ASSERT_TRUE(test::pumpUntil([&] { return child->exited().isSet(); }));
    EXPECT_FALSE(test::await(lookup.isImageRunning(image)));
  }
}

}  // namespace
}  // namespace q7
