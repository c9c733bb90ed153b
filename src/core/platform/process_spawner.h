#pragma once
// Starting child processes: the one place the engine makes processes. The
// code runner, background commands, the hook runner and the MCP stdio
// transport all start their children through a ProcessSpawner.
//
// Every child process starts through `ProcessSpawner`
// (`core/platform/process_spawner.h`; POSIX:
// `services/platform/posix_process_spawner`, `defaultProcessSpawner()`). A
// `SpawnRequest` gives the program and arguments, the working folder, the
// environment (inherited plus additions, or only the given one), standard input
// (`closed`: end of file at once; `bytes`: written then closed; `open`: the
// caller writes with `write` and ends with `closeStdin`), a byte cap per output
// stream (the reader keeps draining past the cap, so a child never blocks on a
// full pipe), optional per-chunk readers for streaming protocols, a `StopToken`
// that kills the child's tree, and an optional message pipe (`messagePipe`: the
// child reads fd 3 and writes fd 4; the parent writes with `writeMessage`,
// reads through `onMessage` and ends it with `closeMessagePipe`). `start`
// throws `SpawnError` with the system's message at once when the program cannot
// start (never use `qCoro(QProcess).start()` for that). The `ChildProcess` it
// returns offers `exited()` (a `OneShot<ProcessExit>`; a signal death reads 128
// + signal), `stdoutEnded()`/`stderrEnded()`, the two `OutputCollector`s,
// `closeStreams()` (stop waiting for pipes a grandchild holds open) and
// `killTree()` (returns at once; the kill runs on a worker). Each child leads
// its own process group; its state lives until it is reaped and read to the
// end, whoever drops the handle. A request names its `ChildKind` (code runs and
// command runs, interpreter probes, hooks, MCP servers, the browser;
// `kChildKinds` lists them, and `ChildKinds` in the platform tests starts each
// through its real owner and fails for a kind without one or an owner that
// starts another way).
//
// No signal may reach a process that inherited a number we used: an ended child
// stays an unreaped zombie (which keeps its process id and group id from every
// new process) while any handle to it lives, and a detached one while a
// `ReapHold` (taken by the tree killer before its first suspension) lives. So a
// kill through a handle, or through the tree killer right after checking
// `exited()`, always reaches our own tree, its group included even after the
// leader ended.
//
// `startDetached` starts a child with no pipes (its standard streams are the
// null device) in a session of its own, so it outlives the application; the
// spawner still reaps it while the application runs
// (`DetachedProcess::exited`).
//
// Invariants: every child of the application is started here (`kChildKinds`
// names each kind, and the platform tests start each through its real owner); a
// started child leads its own group and is told to the group guard before its
// program runs; no signal goes to a number we no longer hold (a child stays an
// unreaped zombie while a handle or a `ReapHold` lives); `start` fails at once
// with `SpawnError` when the program cannot start; output past a stream's cap
// is drained, never left to block the child; starts run on the event loop.

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "core/platform/output_collector.h"
#include "core/util/async.h"
#include "core/util/errors.h"
#include "core/util/stop_token.h"

namespace q7 {

enum class StdinMode {
  closed,  // the child reads end of file at once (the null device)
  bytes,   // SpawnRequest::stdinBytes are written, then the pipe is closed
  open,    // a pipe the caller writes with ChildProcess::write
};

// Who starts a child. Every child `ProcessSpawner::start` makes ends with
// the application, whatever its kind; the kind names it in the spawner's
// bookkeeping and lets the one list of kinds be checked against the
// owners that start them. Children `startDetached` makes (background
// commands, files opened with their program) outlive it by design.
enum class ChildKind {
  unnamed,           // none given (the spawner's own tests); ends the same way
  codeRun,           // the code runner's programs and command lines
  interpreterProbe,  // an interpreter asked for its version at warm-up
  hook,              // an after-tool hook
  server,            // an MCP server over standard streams
  browser,           // the automation browser
};

inline constexpr ChildKind kChildKinds[] = {ChildKind::codeRun, ChildKind::interpreterProbe, ChildKind::hook,
                                            ChildKind::server, ChildKind::browser};

struct SpawnRequest {
  ChildKind kind = ChildKind::unnamed;
  QString program;  // a path, or a name looked up in PATH
  QStringList arguments;
  // Windows only: the exact command line, for quoting the C runtime's
  // rules cannot express (cmd /s /c ""…""); empty: built from the arguments.
  QString windowsCommandLine;
  QString workingDirectory;  // empty: the application's own
  bool inheritEnvironment = true;
  // Set over the inherited environment (or alone when it is not inherited).
  QMap<QString, QString> environment;
  StdinMode stdinMode = StdinMode::closed;
  QByteArray stdinBytes;
  // Bytes kept per stream; the rest is read and dropped. Negative: no cap.
  qsizetype stdoutCap = -1;
  qsizetype stderrCap = -1;
  // Streaming readers (an MCP transport reads lines as they come); called
  // with every chunk as it is read, before the collector keeps it.
  std::function<void(QByteArrayView)> onStdout;
  std::function<void(QByteArrayView)> onStderr;
  // A message pipe beside the standard streams, for peers that keep their
  // output for humans (a browser's remote debugging pipe): the child reads
  // fd 3 and writes fd 4. The parent writes with ChildProcess::writeMessage
  // and reads every chunk through onMessage as it comes; nothing is kept.
  bool messagePipe = false;
  std::function<void(QByteArrayView)> onMessage;
  // A stop kills the child's whole process tree.
  StopToken stop;
};

struct ProcessExit {
  // The exit status, or 128 + the signal number for a child ended by a
  // signal (the shell's convention).
  int code = 0;
  int signal = 0;  // 0 when the child exited by itself
};

// A start failure, reported as soon as the start is known to fail: message
// is the operating system's text (e.g. "No such file or directory").
Q7_DECLARE_ERROR(SpawnError);

// A started child. Its state lives on until the child has been reaped and
// its streams are closed, whoever still holds this handle.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  virtual qint64 pid() const = 0;

  // Set once when the child has ended. Its id and group stay reserved (an
  // unreaped zombie) while any handle to it lives.
  virtual OneShot<ProcessExit> exited() const = 0;
  // Set once each stream has reached its end (or was closed by closeStreams).
  virtual OneShot<bool> stdoutEnded() const = 0;
  virtual OneShot<bool> stderrEnded() const = 0;

  virtual const OutputCollector &stdoutCollector() const = 0;
  virtual const OutputCollector &stderrCollector() const = 0;

  // StdinMode::open only; bytes are queued and written as the pipe takes them.
  virtual void write(QByteArrayView bytes) = 0;
  virtual void closeStdin() = 0;
  // Why bytes meant for stdin could not all be written (the child closed its
  // end first), once that happened.
  virtual std::optional<QString> stdinError() const { return std::nullopt; }

  // SpawnRequest::messagePipe only: bytes for the child's fd 3, queued and
  // written as the pipe takes them; dropped once the child closed its end.
  virtual void writeMessage(QByteArrayView bytes);
  // Closes both ends of the message pipe: the child reads end of file on
  // fd 3 and nothing more is read from fd 4.
  virtual void closeMessagePipe();
  // Set once fd 4 has reached its end (or was closed); set at once for a
  // child without a message pipe.
  virtual OneShot<bool> messagesEnded() const;

  // Stops reading both streams (a grandchild may hold them open forever);
  // what was collected stays.
  virtual void closeStreams() = 0;

  // Kills the child and everything it started (its group included, also
  // after the child itself ended), on a worker thread: the call returns at
  // once and exited() tells when the child is gone.
  virtual void killTree() = 0;
};

// Completes once both output streams of child have ended, or at a stop.
QCoro::Task<> streamsEnded(std::shared_ptr<ChildProcess> child, StopToken stop = {});

// A child started without ties to the application: it outlives it.
class DetachedProcess {
 public:
  virtual ~DetachedProcess() = default;
  virtual qint64 pid() const = 0;
  // Set once when the child has ended while the application still runs.
  virtual OneShot<ProcessExit> exited() const = 0;
};

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // The child leads a process group of its own and is killed with
  // everything it started when the application ends, however it ends (on
  // Linux its death signal and the group guard). The death signal follows
  // the starting thread: starts belong on the event loop. Throws SpawnError
  // when the program cannot be started.
  virtual std::shared_ptr<ChildProcess> start(const SpawnRequest &request) = 0;
  // No pipes (the standard streams are the null device), no console or
  // terminal of its own, a session of its own, and it survives the
  // application. Only program, arguments, windowsCommandLine, the working
  // folder and the environment of the request apply. Throws SpawnError
  // (a spawner that has no detached starts refuses them all).
  virtual std::shared_ptr<DetachedProcess> startDetached(const SpawnRequest &request);
};

// The spawner of this platform, shared by the whole process.
std::shared_ptr<ProcessSpawner> defaultProcessSpawner();

}  // namespace q7
