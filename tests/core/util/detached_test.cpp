/*
 * Checks that an exception leaving a detached task, before or after its first suspension, is
 * handed to the installed sink as text.
 */
#include "core/util/detached.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <QCoro/QCoroTimer>

#include <stdexcept>

#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

QCoro::Task<int> failAfterWait(std::shared_ptr<bool> reached) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(5);
  co_await timer;
  *reached = true;
  throw std::runtime_error("磁盘满了");
}

QCoro::Task<> failAtOnce() {
  throw std::logic_error("at once");
  co_return;
}

TEST(Detached, ExceptionsEscapingDetachedTasksReachTheSink) {
  QStringList seen;
  setUncaughtErrorSink([&seen](const QString &error, const QString &) { seen << error; });
  auto reached = std::make_shared<bool>(false);
  runDetached(failAfterWait(reached));
  runDetached(failAtOnce());
  // The second task fails inside runDetached itself, so its error arrives before that of the
  // first, which still waits on its timer.
  EXPECT_EQ(seen, QStringList{u"Exception: at once"_s});
  for (int i = 0; i < 200 && !*reached; ++i) test::pump(5);
  test::pump(5);
  // The sink holds a reference to the local list and must be gone before the test returns.
  setUncaughtErrorSink({});
  EXPECT_EQ(seen, (QStringList{u"Exception: at once"_s, u"Exception: 磁盘满了"_s}));
}

}  // namespace
}  // namespace q7
