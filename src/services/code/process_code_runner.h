#pragma once
// The desktop code runner: scripts written into a private folder and run as
// child processes through the platform seam (spawner, tree killer, launcher
// locator, platform profile).
//
// Scripts the code runner writes live in a private per-user folder
// (`ensurePrivateFolder`: 0700, owner checked, never a link) and are created
// exclusively, for their owner alone (0600), as are background commands'
// wrappers and logs (the runner makes the log before the wrapper appends to
// it). Closing the code runner (`dispose`, at the application's exit) kills the
// tree of every run under way, as it ends the background commands' polling; the
// run's caller gets the kill's exit (137). The warm-up probes each interpreter
// with `--version` for 8 s; one that started and has not answered by then is
// slow, not absent: it counts as available, and a run in its language waits for
// its answer (`interpreterWhenReady`, up to 60 s, then a sentence that says it
// is slow).

#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include "core/code/code_runner.h"
#include "services/code/code_runner_platform.h"

namespace q7 {

class ProcessCodeRunner final : public CodeRunner {
 public:
  explicit ProcessCodeRunner(BackgroundFolder backgroundFolder, CodeRunnerPlatform platform = {},
                             ProcessCodeRunnerSettings settings = {});

  QCoro::Task<> warmUp() override;
  QList<CodeLanguage> availableLanguages() const override;
  bool canRunCode() const override;
  bool supportsCommands() const override;
  bool reachesFileSystem() const override { return true; }
  std::optional<QString> unavailableReason() const override;

  // The result's note names the program file.
  QCoro::Task<CodeResult> run(CodeRequest request) override;
  QCoro::Task<CodeResult> runCommand(CommandRequest request) override;

  QCoro::Task<BackgroundTask> startBackground(CommandRequest request) override;
  QCoro::Task<BackgroundTask> readBackground(QString id, bool full) override;
  QCoro::Task<BackgroundTask> stopBackground(QString id) override;
  QCoro::Task<QList<BackgroundTask>> listBackground() override;
  QCoro::Task<> restoreBackground() override;
  QCoro::AsyncGenerator<BackgroundTask> backgroundUpdates(StopToken stop) override;

  QCoro::Task<> dispose() override;

  // The interpreter words found for a language (empty when none).
  QStringList interpreterFor(CodeLanguage language) const;
  // The same, once the candidates whose probe was slow have answered.
  QCoro::Task<QStringList> interpreterWhenReady(CodeLanguage language);
  std::optional<QString> launcherPath() const;
  QString scriptFolder() const;
  // Zero or less: the default; above the longest: the longest.
  std::chrono::milliseconds clampTimeout(std::chrono::milliseconds timeout) const;

  struct State;

 private:
  QString writeScript(const QString &extension, const QString &text) const;
  void throwIfDisposed() const;

  std::shared_ptr<State> state_;
};

std::shared_ptr<CodeRunner> createCodeRunner(BackgroundFolder backgroundFolder);

}  // namespace q7
