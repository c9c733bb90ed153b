// The chat state's notifications through the real desktop shell: a
// background command that ends is announced to a real notification server
// (dunst) on this test's private session bus.

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include "core/code/code_runner.h"
#include "providers/chat_provider.h"
#include "services/code/process_code_runner.h"
#include "services/runtime/q7_runtime.h"
#include "support/headless_desktop.h"
#include "support/outside_programs.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

// dunstctl's answer, the event loop running meanwhile.
QByteArray dunstctl(const QStringList &arguments) {
  QProcess process;
  // Puts dunstctl on the same desktop and session bus as the dunst started by the test.
  process.setProcessEnvironment(test::mainDesktop()->environment());
  process.start(test::outsideProgram(u"dunstctl"_s), arguments);
  // An empty answer also stands for a failed start. Callers poll, so they take it as "not yet".
  if (!process.waitForStarted(10'000)) return {};
  // Pumps instead of blocking in waitForFinished(), so that the chat and runtime in this process
  // go on working while dunstctl runs.
  pumpUntil([&] { return process.state() == QProcess::NotRunning; }, 20'000);
  return process.readAllStandardOutput();
}

TEST(ChatNotificationTest, ABackgroundCommandsEndReachesTheNotificationServer) {
  QProcess dunst;
  dunst.setProcessEnvironment(test::mainDesktop()->environment());
  dunst.start(test::outsideProgram(u"dunst"_s), {});
  ASSERT_TRUE(dunst.waitForStarted(10'000));
  // A started process need not be answering on the bus yet. Polls until dunstctl prints a count,
  // so that no notification is sent before there is a server to take it.
  ASSERT_TRUE(pumpUntil([] { return !dunstctl({u"count"_s, u"history"_s}).trimmed().isEmpty(); }));

  test::TestRuntime fixture;
  PlatformFactories factories = PlatformFactories::real();
  const QString scripts = fixture.root() + u"/q7-code"_s;
  // Keeps the real process runner but moves its script folder under the fixture's root.
  factories.codeRunner = [scripts](BackgroundFolder folder) -> std::shared_ptr<CodeRunner> {
    CodeRunnerPlatform platform;
    platform.scriptFolder = scripts;
    return std::make_shared<ProcessCodeRunner>(std::move(folder), platform);
  };
  fixture.options.platform = factories;
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  {
    // Lives in an inner block so that it is destroyed before shutDown() ends the runtime it works
    // on.
    ChatProvider chat(runtime, std::make_shared<RuntimeChatHost>(runtime), runtime->messageStore(),
                      runtime->conversationStore());
    CommandRequest request;
    // Ends at once with a code other than zero, which must turn up in the notification's text.
    request.command = u"exit 3"_s;
    request.workingDirectory = fixture.root();
    const QString id = await(runtime->codeRunner()->startBackground(request)).id;
    // Matches by id and waits until the chat's own list shows the task as ended; only then is the
    // notification looked for.
    ASSERT_TRUE(pumpUntil([&] {
      for (const BackgroundTask &task : chat.backgroundTaskList())
        if (task.id == id && !task.running) return true;
      return false;
    }, 60'000));
    // Shown notifications move to the history once closed.
    ASSERT_TRUE(pumpUntil([&] {
      // Repeated on each poll, because the notification may appear after an earlier close-all.
      dunstctl({u"close-all"_s});
      return QString::fromUtf8(dunstctl({u"history"_s})).contains(u"exit 3（退出码 3）。点开看输出。"_s);
    }, 30'000));
    const QString history = QString::fromUtf8(dunstctl({u"history"_s}));
    EXPECT_TRUE(history.contains(u"后台任务停了"_s));
    // Sent in the name the window shows.
    EXPECT_TRUE(history.contains(u"\"tolvane\""_s)) << history.toStdString();
  }
  fixture.shutDown();
  ::kill(static_cast<pid_t>(dunst.processId()), SIGTERM);
  // Gives dunst time to end by itself; a QProcess destroyed while its program still runs kills it.
  dunst.waitForFinished(5'000);
}

}  // namespace
}  // namespace q7
