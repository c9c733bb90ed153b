#include "services/platform/posix_tree_kill.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "services/platform/posix_process_spawner.h"
#include "support/outside_programs.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

std::vector<qint64> readPids(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::vector<qint64> pids;
  for (const QByteArray &line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) pids.push_back(line.trimmed().toLongLong());
  return pids;
}

QCoro::Task<ProcessExit> exitOf(std::shared_ptr<ChildProcess> child) { co_return co_await child->exited().wait(); }

// A parent with a child in its group, one in a session of its own and a
// grandchild below that one: the kill must reach them all.
TEST(PosixTreeKill, KillsGroupAndDescendantsInOtherSessions) {
  QTemporaryDir folder;
  const QString pidFile = folder.filePath(u"pids"_s);
  const QString script = uR"(
import os, subprocess, sys, time
out = open(sys.argv[1], "a")
same = subprocess.Popen(["sleep", "300"])
away = subprocess.Popen(["sh", "-c", "sleep 301 & echo $! >> " + sys.argv[1] + "; wait"], start_new_session=True)
out.write("%d\n%d\n%d\n" % (os.getpid(), same.pid, away.pid))
out.close()
time.sleep(300)
)"_s;
  SpawnRequest request;
  request.program = test::outsideProgram(u"python3"_s);
  request.arguments = {u"-c"_s, script, pidFile};
  PosixProcessSpawner spawner;
  auto child = spawner.start(request);
  ASSERT_TRUE(test::pumpUntil([&] { return readPids(pidFile).size() == 4; }));
  const std::vector<qint64> pids = readPids(pidFile);
  for (qint64 pid : pids) ASSERT_FALSE(test::processGone(pid)) << pid;
  EXPECT_NE(test::processGroup(pids[3]), child->pid());

  PosixTreeKiller killer;
  EXPECT_EQ(test::await(killer.killTree(child->pid())), QString());
  EXPECT_EQ(test::await(exitOf(child)).signal, 9);
  for (qint64 pid : pids) EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); })) << pid;

  EXPECT_FALSE(test::await(killer.killTree(child->pid())).isEmpty());
}

// A member whose parent has exited is reachable only through the group it
// still belongs to, and its child in a session of its own only through it:
// the kill must start from the group as well as from the parent links.
TEST(PosixTreeKill, ReachesOrphansThroughTheGroupAndTheirChildrenBelow) {
  QTemporaryDir folder;
  const QString pidFile = folder.filePath(u"pids"_s);
  // The middle shell starts the orphan-to-be and leaves at once; the orphan
  // starts a sleeper in a new session, then writes its own id.
  const QString script = uR"(
import subprocess, sys, time
p = sys.argv[1]
subprocess.run(["sh", "-c", "sh -c 'setsid sleep 304 & echo $! >> " + p + "; echo $$ >> " + p + "; wait' & exit 0"])
time.sleep(300)
)"_s;
  SpawnRequest request;
  request.program = test::outsideProgram(u"python3"_s);
  request.arguments = {u"-c"_s, script, pidFile};
  PosixProcessSpawner spawner;
  auto child = spawner.start(request);
  // However slowly a loaded machine starts Python and the shells: waited
  // for until the pids are there or the script has ended without them.
  ASSERT_TRUE(test::pumpUntil([&] { return readPids(pidFile).size() == 2 || child->exited().isSet(); }, 300'000));
  ASSERT_EQ(readPids(pidFile).size(), 2u) << "the script ended early";
  const std::vector<qint64> pids = readPids(pidFile);
  const qint64 away = pids[0];
  const qint64 orphan = pids[1];
  ASSERT_TRUE(test::pumpUntil([&] { return test::processGroup(away) == away; }));  // setsid has run
  EXPECT_EQ(test::processGroup(orphan), child->pid());
  EXPECT_NE(test::parentOf(orphan), child->pid());

  PosixTreeKiller killer;
  EXPECT_EQ(test::await(killer.killTree(child->pid())), QString());
  EXPECT_EQ(test::await(exitOf(child)).signal, 9);
  for (qint64 pid : pids) EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); })) << pid;
}

}  // namespace
}  // namespace q7
