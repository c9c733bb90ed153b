// Background commands in the chat state: real commands through the
// process code runner, followed on virtual time, announced through a
// recording desktop shell.

#include <gtest/gtest.h>

#include <chrono>

#include "chat_background_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::await;
using test::pumpUntil;

// Only exit code 0 without a timeout counts as completed; a timeout outranks a 0. The body names
// the exit code only for a stopped task, with a dash when there is none.
TEST(ChatBackgroundNoticeTest, TheEndOfACommandIsAnnouncedByHowItEnded) {
  struct Case {
    const char *name;
    QString command;
    std::optional<int> exitCode;
    bool timedOut;
    QString title;
    QString body;
  };
  // Blanks and the newline collapse to single spaces before the cut at 50 characters: the text up
  // to and including "echo " takes 32, so 18 of the 60 letters remain, followed by the ellipsis.
  const QString longCommand = u"python3   -c \"print('x')\"\n && echo "_s + QString(60, u'a');
  const std::vector<Case> cases = {
      {"exit 0", u"make test"_s, 0, false, u"后台任务完成了"_s, u"make test。点开看输出。"_s},
      {"exit 1", u"make test"_s, 1, false, u"后台任务停了"_s, u"make test（退出码 1）。点开看输出。"_s},
      {"no exit code", u"make test"_s, std::nullopt, false, u"后台任务停了"_s, u"make test（退出码 —）。点开看输出。"_s},
      {"timed out with 0", u"make test"_s, 0, true, u"后台任务停了"_s, u"make test（退出码 0）。点开看输出。"_s},
      {"long, with runs of blanks", longCommand, 0, false, u"后台任务完成了"_s,
       (u"python3 -c \"print('x')\" && echo "_s + QString(60, u'a')).left(50) + u"…。点开看输出。"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundTask task;
    task.command = c.command;
    task.exitCode = c.exitCode;
    task.timedOut = c.timedOut;
    const auto [title, body] = ChatProvider::backgroundDoneNotice(task);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(body, c.body);
  }
}

class ChatBackgroundTest : public test::ChatBackgroundStateTest {
 protected:
  // The lifetime is virtual: at 50 ms a step, advanceUntil() passes it after about a hundred
  // steps, long before a real "sleep 60" would end.
  ChatBackgroundTest() : ChatBackgroundStateTest(5'000ms) {}
};

TEST_F(ChatBackgroundTest, TasksAreListedByIdAsTextAndAnnouncedWhenTheyEnd) {
  ChatProvider &c = make();
  QStringList ids;
  ids << start(u"exit 0"_s) << start(u"exit 1"_s);
  // Eleven tasks are needed to tell text order from number order: bg-10 and bg-11 sort between
  // bg-1 and bg-2.
  for (int i = 3; i <= 11; ++i) ids << start(u"true"_s);
  // ended() is also false for an id not yet listed, so this waits for all eleven to appear and
  // finish.
  ASSERT_TRUE(advanceUntil([&] {
    return std::all_of(ids.cbegin(), ids.cend(), [&](const QString &id) { return ended(id); });
  }));
  QStringList order;
  for (const BackgroundTask &listed : c.backgroundTaskList()) order << listed.id;
  EXPECT_EQ(order, (QStringList{u"bg-1"_s, u"bg-10"_s, u"bg-11"_s, u"bg-2"_s, u"bg-3"_s, u"bg-4"_s, u"bg-5"_s,
                                u"bg-6"_s, u"bg-7"_s, u"bg-8"_s, u"bg-9"_s}));
  ASSERT_EQ(shell->notifications.size(), 11);
  // Looked up by content, since the commands run side by side and may end in a different order
  // from their start.
  EXPECT_TRUE(shell->notifications.contains({u"后台任务完成了"_s, u"exit 0。点开看输出。"_s}));
  EXPECT_TRUE(shell->notifications.contains({u"后台任务停了"_s, u"exit 1（退出码 1）。点开看输出。"_s}));
  const QVariantList values = c.backgroundTasksModel()->values();
  ASSERT_EQ(values.size(), 11);
  // Index 3 follows from the text order bg-1, bg-10, bg-11, bg-2; this is the "exit 1" command,
  // started second.
  const BackgroundTaskValue second = values[3].value<BackgroundTaskValue>();
  EXPECT_EQ(second.id(), u"bg-2"_s);
  EXPECT_EQ(second.exitCode(), QVariant(1));
  EXPECT_FALSE(second.running());

  c.dismissFinishedBackgroundTasks();
  EXPECT_TRUE(c.backgroundTaskList().isEmpty());
}

TEST_F(ChatBackgroundTest, AStopAndATimeOutAreAnnouncedOnceAndRunningTasksStay) {
  ChatProvider &c = make();
  const QString stopped = start(u"sleep 30"_s);
  const QString outlived = start(u"sleep 60"_s);
  // Both must be listed as running before the dismissal below can show that it spares them.
  ASSERT_TRUE(advanceUntil([&] { return task(stopped) && task(outlived); }));

  // Nothing has finished: dismissing changes nothing and tells nobody.
  const quint64 before = c.notifications();
  c.dismissFinishedBackgroundTasks();
  EXPECT_EQ(c.backgroundTaskList().size(), 2);
  EXPECT_EQ(c.notifications(), before);

  QCoro::Task<> stopping = c.stopBackgroundTaskAsync(stopped);
  // The runner polls on the virtual clock, so the clock has to move while the stop is pending; the
  // await afterwards only collects the finished task.
  ASSERT_TRUE(advanceUntil([&] { return stopping.isReady(); }));
  await(std::move(stopping));
  ASSERT_TRUE(ended(stopped));
  // Nobody stops this one: the 5 s lifetime ends it, hence the timedOut flag.
  ASSERT_TRUE(advanceUntil([&] { return ended(outlived); }));
  EXPECT_TRUE(task(outlived)->timedOut);
  ASSERT_TRUE(advanceUntil([&] { return shell->notifications.size() >= 2; }));
  // Both ends arrive twice (the stop's answer and the update stream) yet
  // are told once.
  clock.advance(1000);
  // Gives a second, unwanted notice the chance to arrive before the exact count is taken.
  test::pump(50);
  ASSERT_EQ(shell->notifications.size(), 2);
  for (const auto &[title, body] : shell->notifications) {
    EXPECT_EQ(title, u"后台任务停了"_s);
    EXPECT_TRUE(body.endsWith(u"）。点开看输出。"_s)) << body.toStdString();
  }
  // The stopped command ended first, so its notice is first. The exit code itself is left open,
  // only its place in the text is checked.
  EXPECT_TRUE(shell->notifications[0].second.startsWith(u"sleep 30（退出码 "_s));
  EXPECT_TRUE(shell->notifications[1].second.startsWith(u"sleep 60（退出码 "_s));

  // A list read again replaces what the updates built.
  await(c.loadBackgroundAsync());
  // Still two: the reload neither adds the tasks a second time nor drops the finished ones.
  EXPECT_EQ(c.backgroundTaskList().size(), 2);
}

}  // namespace
}  // namespace q7
