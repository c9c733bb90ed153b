#pragma once
// Runs the user's after-tool hooks as child processes: each matching hook
// reads the finished call as JSON on stdin and may answer with a decision on
// stdout; the decisions of one call merge into one outcome.
//
// After-tool hooks (`services/code/process_tool_hook_runner`) start through the
// same seam: the event JSON is written to stdin and closed, stdout is kept to
// 64 KiB and stderr to 8 KiB, the hook's clamped time-out ends in a tree kill,
// and after the exit the streams are awaited at most 5 s (a process the hook
// left behind may hold them). Through the Windows launcher a hook runs from a
// `hook.cmd` (`hook_script`, pure text) in a temporary folder of its own,
// removed after the run.

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/platform/launcher_locator.h"
#include "core/platform/platform_profile.h"
#include "core/platform/process_spawner.h"
#include "core/platform/tree_killer.h"
#include "core/tools/tool_hook.h"

namespace q7 {

// What the hooks settings page shows after a test run.
struct HookProbeResult {
  bool ok = false;
  QString stdoutText;
  QString stderrText;
  std::optional<QString> error;
  std::optional<ToolHookDecision> decision;
};

// The current hooks, read anew for every tool call so edited settings apply
// to the next one.
using ToolHookList = std::function<QList<ToolHookConfig>()>;
// The current project folder, read once per hook run.
using ProjectFolderText = std::function<std::optional<QString>()>;

struct ProcessToolHookRunnerSettings {
  qsizetype stdoutLimit = 65'536;  // bytes kept
  qsizetype stderrLimit = 8'192;
  std::chrono::milliseconds killWait{5'000};
  // For the output streams after the hook exited: a process the hook left
  // behind may hold them open for ever.
  std::chrono::milliseconds streamWait{5'000};
};

// The platform under the runner; tests put fakes here.
struct HookRunnerPlatform {
  const PlatformProfile *profile = &PlatformProfile::current();
  std::shared_ptr<ProcessSpawner> spawner = defaultProcessSpawner();
  std::shared_ptr<TreeKiller> treeKiller = defaultTreeKiller();
  std::shared_ptr<LauncherLocator> launcherLocator = defaultLauncherLocator();
};

class ProcessToolHookRunner final : public ToolHookRunner {
 public:
  ProcessToolHookRunner(ToolHookList hooks, ProjectFolderText projectFolder, HookRunnerPlatform platform = {},
                        ProcessToolHookRunnerSettings settings = {});

  // Never throws for a hook that fails; only an unexpected fault of the
  // process machinery escapes.
  QCoro::Task<ToolHookOutcome> afterTool(AfterToolEvent event) override;
  // One run on the sample event, whatever the hook's enabled flag and tools.
  QCoro::Task<HookProbeResult> probe(ToolHookConfig hook);

  static AfterToolEvent sampleEvent();
  // The project folder when it exists, else the user's home, else none (the
  // application's own working folder).
  std::optional<QString> workingDirectory() const;
  std::optional<QString> launcherPath() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::shared_ptr<ProcessToolHookRunner> createToolHookRunner(ToolHookList hooks, ProjectFolderText projectFolder);

}  // namespace q7
