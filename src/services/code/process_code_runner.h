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

#include <QMap>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/code/code_runner.h"
#include "core/platform/launcher_locator.h"
#include "core/platform/platform_profile.h"
#include "core/platform/process_lookup.h"
#include "core/platform/process_spawner.h"
#include "core/platform/tree_killer.h"

namespace q7 {

struct ProcessCodeRunnerSettings {
  std::chrono::milliseconds defaultTimeout{60'000};
  std::chrono::milliseconds longestTimeout{120'000};
  qsizetype outputCap = 65'536;  // bytes kept per stream
  int scriptsKept = 200;
  int backgroundLimit = 8;          // running at once
  int backgroundFinishedKept = 8;   // finished ones remembered at a start
  std::chrono::milliseconds backgroundLifetime{7'200'000};
  std::chrono::milliseconds backgroundPoll{500};
  std::chrono::milliseconds backgroundAliveCheck{2'000};
  std::chrono::milliseconds backgroundKillLimit{10'000};
  std::chrono::milliseconds backgroundAfterKill{2'000};  // before the last look at a timed-out command
  std::chrono::milliseconds probeLimit{8'000};
  // How long a run waits for an interpreter whose probe was still running.
  std::chrono::milliseconds slowProbeLimit{60'000};
  std::chrono::milliseconds killGrace{5'000};  // after the tree kill, then -1
  std::chrono::milliseconds streamWait{5'000};  // for the streams after the exit
};

// An interpreter command that may answer for a language: its words.
using InterpreterCandidates = std::vector<std::pair<CodeLanguage, std::vector<QStringList>>>;
// python: python, py -3, python3; node: node, nodejs.
const InterpreterCandidates &defaultInterpreterCandidates();

// The platform under the runner; tests put fakes or other profiles here.
struct CodeRunnerPlatform {
  const PlatformProfile *profile = &PlatformProfile::current();
  std::shared_ptr<ProcessSpawner> spawner = defaultProcessSpawner();
  std::shared_ptr<TreeKiller> treeKiller = defaultTreeKiller();
  std::shared_ptr<LauncherLocator> launcherLocator = defaultLauncherLocator();
  std::shared_ptr<ProcessLookup> processLookup = defaultProcessLookup();
  QString scriptFolder;  // empty: the platform's private folder
  InterpreterCandidates candidates = defaultInterpreterCandidates();
};

// What every operation of a disposed runner answers.
QString closedRunnerMessage();
// A debug line tagged "[code]".
void codeDebugLine(const QString &text);

// What command runs, background starts and Python runs add to the inherited
// environment, so interpreters read and write UTF-8 whatever the locale.
QMap<QString, QString> utf8ChildEnvironment();

// Yields the folder for background logs and their registry.
using BackgroundFolder = std::function<QCoro::Task<QString>()>;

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
  // The requested folder (trimmed, must exist), else the home folder, else
  // the temporary folder. Throws CodeException.
  static QString resolveWorkingDirectory(const std::optional<QString> &folder);

  struct State;

 private:
  QString writeScript(const QString &extension, const QString &text) const;
  void throwIfDisposed() const;

  std::shared_ptr<State> state_;
};

std::shared_ptr<CodeRunner> createCodeRunner(BackgroundFolder backgroundFolder);

}  // namespace q7
