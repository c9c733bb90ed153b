#pragma once
// What the process code runner and its background commands share: the
// platform under them, their settings, the folder their background logs go
// to, and the few rules both apply (the working folder, the children's
// UTF-8 environment, the closed runner's answer). Its own file, so that
// neither of the two includes the other.

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

#include "core/code/code_language.h"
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

// The requested folder (trimmed, must exist), else the home folder, else
// the temporary folder. Throws CodeException.
QString resolveWorkingDirectory(const std::optional<QString> &folder);

}  // namespace q7
