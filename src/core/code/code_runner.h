#pragma once
// Everything the model runs on the machine goes through a CodeRunner: code,
// command lines and background commands. Tools, boot and the chat state use
// only this interface and its records.
//
// Invariants: every run starts its process through the process seam and ends
// with a tree kill on a stop, a time-out or the runner's dispose; an
// interpreter that is slow to answer its probe is slow, not absent; a
// background command's end counts only once its wrapper is gone.

#include <QList>
#include <QString>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <optional>

#include "core/code/background_task.h"
#include "core/code/code_exception.h"
#include "core/code/code_language.h"
#include "core/code/code_request.h"
#include "core/code/code_result.h"
#include "core/util/stop_token.h"

namespace q7 {

class CodeRunner {
 public:
  virtual ~CodeRunner() = default;

  // Completes when the runner knows what it can run; only the first call
  // does the work.
  virtual QCoro::Task<> warmUp() = 0;
  virtual QList<CodeLanguage> availableLanguages() const = 0;
  // Open, and at least one language available.
  virtual bool canRunCode() const;
  // Whether runCommand and the background operations can be used.
  virtual bool supportsCommands() const = 0;
  // Whether the code it runs is a script file under a local interpreter,
  // with the computer's files in reach; a sandboxed engine has neither.
  virtual bool reachesFileSystem() const { return false; }
  // Why code cannot run, for the tool result; none when it can.
  virtual std::optional<QString> unavailableReason() const;

  // Failures before the program runs are CodeExceptions; a program that
  // runs and fails is a result with its exit code.
  virtual QCoro::Task<CodeResult> run(CodeRequest request) = 0;
  virtual QCoro::Task<CodeResult> runCommand(CommandRequest request) = 0;

  // A command that outlives the call; the first read-out.
  virtual QCoro::Task<BackgroundTask> startBackground(CommandRequest request);
  // full false: the output not read yet (the read position advances);
  // full true: all kept output (the position stays).
  virtual QCoro::Task<BackgroundTask> readBackground(QString id, bool full);
  virtual QCoro::Task<BackgroundTask> stopBackground(QString id);
  virtual QCoro::Task<QList<BackgroundTask>> listBackground();
  // Re-attaches the background commands of the application's previous run.
  virtual QCoro::Task<> restoreBackground();
  // One read-out for every change of a background command, until stop.
  virtual QCoro::AsyncGenerator<BackgroundTask> backgroundUpdates(StopToken stop);

  // Afterwards every operation refuses.
  virtual QCoro::Task<> dispose() = 0;
};

}  // namespace q7
