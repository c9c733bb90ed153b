#pragma once
// Background commands of the process code runner: detached wrapper scripts
// that write into log files, followed by polling, listed in a registry file
// and re-attached after a restart.
//
// Background commands (`services/code/background_commands`) run a wrapper
// script detached; it appends the command's output to a log file in the
// runtime's background folder and then an exit marker line. The runner follows
// each log every 500 ms (`LogFollower`: bytes that may still become the marker
// line wait, split UTF-8 characters never reach the kept tail), tests the
// process every 2 s, and keeps "background-tasks.json" (`BackgroundRegistry`,
// written to a temporary file and renamed) so the next start re-attaches what
// still runs. A marker line counts only once the wrapper is gone: output that
// imitates it leaves the command running. Once a stop or the lifetime end
// begins killing a command, only that stop's own last look reads its end (exit
// code -1 unless a marker came before the kill). Timers run on `Clock`.

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include "core/code/background_task.h"
#include "core/util/broadcast.h"
#include "services/code/code_runner_platform.h"

namespace q7 {

class BackgroundCommands {
 public:
  // Writes a command script for the trimmed command line; gives its path.
  // Throws CodeException.
  using ScriptWriter = std::function<QString(const QString &command)>;

  BackgroundCommands(BackgroundFolder folder, CodeRunnerPlatform platform, std::optional<QString> launcher,
                     ProcessCodeRunnerSettings settings, ScriptWriter writeCommandScript);
  // Stops following the commands (they keep running), disposed or not.
  ~BackgroundCommands();
  BackgroundCommands(const BackgroundCommands &) = delete;
  BackgroundCommands &operator=(const BackgroundCommands &) = delete;

  // The command is trimmed and not blank. Throws CodeException.
  QCoro::Task<BackgroundTask> start(QString command, std::optional<QString> workingDirectory);
  BackgroundTask read(const QString &id, bool full);
  QCoro::Task<BackgroundTask> stop(QString id);
  QList<BackgroundTask> list() const;
  QCoro::Task<> restore();
  QCoro::AsyncGenerator<BackgroundTask> updates(StopToken stop);
  // The commands keep running; the registry keeps them for the next start.
  void dispose();

  struct Job;
  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace q7
