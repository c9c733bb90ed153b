#pragma once
// The chat state over real background commands of the process code runner,
// followed on virtual time: the runner's polls and everything else here run
// on the fixture's clock.

#include <chrono>
#include <functional>
#include <optional>

#include "chat_state_fixture.h"
#include "services/code/process_code_runner.h"

namespace q7::test {

class ChatBackgroundStateTest : public ChatStateTest {
 protected:
  explicit ChatBackgroundStateTest(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}

  void configure(PlatformFactories &factories) override {
    ChatStateTest::configure(factories);
    // Script names come from the clock, which stands still here: a folder of
    // this test's own keeps them apart from every other run's.
    const QString scripts = fixture.root() + QStringLiteral("/q7-code");
    factories.codeRunner = [scripts, lifetime = lifetime_](BackgroundFolder folder) -> std::shared_ptr<CodeRunner> {
      using namespace std::chrono_literals;
      CodeRunnerPlatform platform;
      platform.scriptFolder = scripts;
      ProcessCodeRunnerSettings settings;
      settings.backgroundPoll = 50ms;
      settings.backgroundAliveCheck = 100ms;
      settings.backgroundLifetime = lifetime;
      settings.backgroundLimit = 16;
      return std::make_shared<ProcessCodeRunner>(std::move(folder), platform, settings);
    };
  }

  QString start(const QString &command) {
    CommandRequest request;
    request.command = command;
    request.workingDirectory = fixture.root();
    return await(runtime->codeRunner()->startBackground(request)).id;
  }
  // Moves the runner's polls on in virtual time until condition holds.
  bool advanceUntil(const std::function<bool()> &condition) {
    return pumpUntil([&] {
      if (condition()) return true;
      clock.advance(50);
      return false;
    }, 60'000);
  }
  std::optional<BackgroundTask> task(const QString &id) const {
    for (const BackgroundTask &known : chat->backgroundTaskList())
      if (known.id == id) return known;
    return std::nullopt;
  }
  bool ended(const QString &id) const { return task(id) && !task(id)->running; }

  ScopedClock scoped{clock};

 private:
  std::chrono::milliseconds lifetime_;
};

}  // namespace q7::test
