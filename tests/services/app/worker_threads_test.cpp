#include "services/app/worker_threads.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QThreadPool>
#include <QTemporaryDir>

#include "support/outside_programs.h"
#include "support/paths.h"
#include "support/process_limit.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// At the user's process limit, a fill the raster engine splits across the
// worker pool is painted: the pool's threads were made at the start and
// none has expired since. Without them the paint waits for ever on a
// thread that was never made.
TEST(WorkerThreads, APaintAtTheProcessLimitEnds) {
  QTemporaryDir stranger(u"/tmp/q7-stranger-XXXXXX"_s);
  ASSERT_TRUE(stranger.isValid());
  QProcess host;
  QProcessEnvironment environment = test::strangerEnvironment(stranger.path());
  environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  host.setProcessEnvironment(environment);
  test::giveToStranger(stranger.path());
  const QStringList command =
      test::asStranger(test::outsideProgram(u"setpriv"_s), test::helperProgram(u"process_limit_host"_s), {u"paint"_s});
  host.start(command.first(), command.mid(1));
  ASSERT_TRUE(host.waitForStarted(10'000));
  const bool ended = host.waitForFinished(120'000);
  if (!ended) host.kill();
  ASSERT_TRUE(ended) << "the paint never ended";
  EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
  EXPECT_EQ(host.readAllStandardOutput().trimmed(), "painted");
}

// Made once more, a pool that has them all makes no thread and keeps them.
TEST(WorkerThreads, ThePoolKeepsEveryThreadItMade) {
  ASSERT_TRUE(makeWorkerThreadsNow());
  EXPECT_EQ(QThreadPool::globalInstance()->expiryTimeout(), -1);
  EXPECT_TRUE(makeWorkerThreadsNow());
}

}  // namespace
}  // namespace q7
