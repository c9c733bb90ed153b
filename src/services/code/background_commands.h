#pragma once
// Background commands of the process code runner: detached wrapper scripts
// that write into log files, followed by polling, listed in a registry file
// and re-attached after a restart.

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
