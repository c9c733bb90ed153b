#include "services/platform/posix_process_lookup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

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

}  // namespace
}  // namespace q7
