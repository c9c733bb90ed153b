#pragma once
// The desktop code runner: scripts written into a private folder and run as
// child processes through the platform seam (spawner, tree killer, launcher
// locator, platform profile).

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
