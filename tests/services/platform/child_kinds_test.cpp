// Every kind of child the application starts, started by its real owner:
// each goes through the spawner's one way of starting (which ties it to
// the application's end) under its own kind. A kind added to the list
// without an owner here, or an owner that starts its children some other
// way, fails.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <iostream>
#include <set>

#include "core/mcp/stdio_mcp_transport.h"
#include "core/platform/process_spawner.h"
#include "services/browser/cdp_browser_driver.h"
#include "services/code/process_code_runner.h"
#include "services/code/process_tool_hook_runner.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// The platform's spawner, with a note of every start.
class RecordingSpawner final : public ProcessSpawner {
 public:
  std::shared_ptr<ChildProcess> start(const SpawnRequest &request) override {
    // Noted before the real start, so a start that throws is still counted.
    kinds.push_back(request.kind);
    return defaultProcessSpawner()->start(request);
  }
  // Counted only to show that no owner uses this other way of starting.
  std::shared_ptr<DetachedProcess> startDetached(const SpawnRequest &request) override {
    ++detached;
    return defaultProcessSpawner()->startDetached(request);
  }
  std::vector<ChildKind> kinds;
  int detached = 0;
};

QCoro::Task<QString> noFolder() { co_return QString(); }

// Runs a task to its end and drops its result. The owners are given programs such as /bin/true
// that do not answer as a real server or browser would, so a Q7Error is tolerated and printed;
// another type of exception goes on and fails the test.
template <typename T>
void finish(QCoro::Task<T> task) {
  try {
    test::await(std::move(task));
  } catch (const Q7Error &error) {
    // A start that fails after it was made still counts.
    std::cout << "failed: " << error.message().toStdString() << "\n";
  }
}

TEST(ChildKinds, EveryOwnerStartsItsChildrenTiedToTheApplicationUnderItsKind) {
  QTemporaryDir folder;
  // Pairs a kind with the code that makes its real owner start such a child through the given
  // spawner.
  struct Owner {
    ChildKind kind;
    std::function<void(std::shared_ptr<RecordingSpawner>)> startOne;
  };
  const Owner owners[] = {
      {ChildKind::codeRun,
       [&](std::shared_ptr<RecordingSpawner> spawner) {
         CodeRunnerPlatform platform;
         platform.spawner = spawner;
         platform.scriptFolder = folder.filePath(u"scripts"_s);
         // Without candidates there is no interpreter to probe, which would show up as another
         // kind.
         platform.candidates = {};
         ProcessCodeRunner runner(noFolder, platform);
         CommandRequest command;
         command.command = u"exit 0"_s;
         finish(runner.runCommand(command));
       }},
      {ChildKind::interpreterProbe,
       [&](std::shared_ptr<RecordingSpawner> spawner) {
         CodeRunnerPlatform platform;
         platform.spawner = spawner;
         platform.scriptFolder = folder.filePath(u"scripts"_s);
         // A candidate gives warmUp something to probe; /bin/true merely exits at once without
         // output.
         platform.candidates = {{CodeLanguage::python, {{u"/bin/true"_s}}}};
         ProcessCodeRunner runner(noFolder, platform);
         finish(runner.warmUp());
       }},
      {ChildKind::hook,
       [&](std::shared_ptr<RecordingSpawner> spawner) {
         HookRunnerPlatform platform;
         platform.spawner = spawner;
         ProcessToolHookRunner runner([] { return QList<ToolHookConfig>(); }, [] { return std::optional<QString>(); },
                                      platform);
         ToolHookConfig hook;
         hook.name = u"hook"_s;
         hook.command = u"/bin/true"_s;
         // The hook is handed to probe directly, so the empty list of configured hooks above does
         // not matter.
         finish(runner.probe(hook));
       }},
      {ChildKind::server,
       [&](std::shared_ptr<RecordingSpawner> spawner) {
         StdioMcpTransport::Options options;
         options.spawner = spawner;
         auto transport = StdioMcpTransport::start(u"/bin/true"_s, {}, {}, options);
         finish(transport->close());
       }},
      {ChildKind::browser,
       [&](std::shared_ptr<RecordingSpawner> spawner) {
         CdpBrowserDriver::Seams seams;
         seams.spawner = spawner;
         // Spares the test an installed browser. /bin/true exits at once, so warmUp and open may
         // fail, but the start has been recorded by then.
         seams.findExecutable = []() -> QCoro::Task<std::optional<QString>> { co_return u"/bin/true"_s; };
         const QString temp = folder.filePath(u"browser"_s);
         QDir().mkpath(temp);
         QFile::setPermissions(temp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         seams.tempDirectory = [temp]() -> QCoro::Task<QString> { co_return temp; };
         seams.log = [](const QString &) {};
         BrowserSettingsAccess settings;
         settings.autoOperateDomains = [] { return QStringList(); };
         settings.profileMode = [] { return BrowserProfileMode::anonymous; };
         const QString support = folder.filePath(u"support"_s);
         settings.supportDirectory = [support]() -> QCoro::Task<QString> { co_return support; };
         settings.setProfileMode = [](BrowserProfileMode) -> QCoro::Task<> { co_return; };
         CdpBrowserDriver driver(settings, seams);
         finish(driver.warmUp());
         finish(driver.open(u"about:blank"_s));
         // Reached even if the two calls above failed with a Q7Error, because finish swallows it,
         // so the driver is disposed of before it goes out of scope.
         finish(driver.dispose());
       }},
  };
  std::set<ChildKind> covered;
  for (const Owner &owner : owners) {
    SCOPED_TRACE(static_cast<int>(owner.kind));
    // A new spawner for each owner, so the kinds checked below are that owner's alone.
    auto spawner = std::make_shared<RecordingSpawner>();
    owner.startOne(spawner);
    // Without this, an owner that bypasses the spawner would pass, as the loop below would have
    // nothing to compare.
    ASSERT_FALSE(spawner->kinds.empty());
    for (const ChildKind kind : spawner->kinds) EXPECT_EQ(kind, owner.kind);
    EXPECT_EQ(spawner->detached, 0);
    covered.insert(owner.kind);
  }
  // Compares in both directions: a listed kind with no owner here fails, and so does an owner
  // whose kind is not in the list.
  EXPECT_EQ(covered, std::set<ChildKind>(std::begin(kChildKinds), std::end(kChildKinds)));
}

}  // namespace
}  // namespace q7
