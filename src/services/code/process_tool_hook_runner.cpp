/*
 * Runs after-tool hooks one after another on a finished tool call and folds their answers into a
 * single outcome. For each matching hook, afterTool hands runOne the event with the content
 * earlier replacements left, and runOne starts the child, waits for its exit, drains its output
 * and parses stdout. What goes wrong inside one hook comes back as text in HookRun, so the loop
 * can decide whether it ends the chain. Each coroutine holds its own shared_ptr to the state, so a
 * run under way does not need the runner object to stay alive.
 */
#include "services/code/process_tool_hook_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/util/errno_clause.h"
#include "core/util/async_timeout.h"
#include "core/util/debug_log.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "services/code/hook_script.h"

using namespace Qt::StringLiterals;

namespace q7 {

struct ProcessToolHookRunner::State {
  ToolHookList hooks;
  ProjectFolderText projectFolder;
  HookRunnerPlatform platform;
  ProcessToolHookRunnerSettings settings;
  // Looked up once, in the constructor. Empty means a hook's command is started directly, with no
  // script written for it.
  std::optional<QString> launcher;
};

namespace {

using State = ProcessToolHookRunner::State;

void logLine(const QString &text) { debugLine(u"[hook]", text); }

const QString cutSuffix = u"\n…（输出太长，后面截掉了）"_s;

// When error is empty, decision is set: afterTool dereferences the decision on the strength of
// that. Every return of runOne must keep it so.
struct HookRun {
  std::optional<ToolHookDecision> decision;
  std::optional<QString> error;  // set when the hook gave no usable decision
  QList<HookNotice> notices;
  QString stdoutText;
  QString stderrText;
};

HookRun failedRun(QString error) {
  HookRun run;
  run.error = std::move(error);
  return run;
}

// The suffix becomes part of the text, so a cut stdout reaches the decision parser with it at the
// end.
QString collectedText(const OutputCollector &collector) {
  QString text = decodeUtf8Lossy(collector.bytes());
  if (collector.truncated()) text += cutSuffix;
  return text;
}

QString clip(const QString &text) { return clipWithSuffix(text, 200); }

// A project folder that is blank or not a directory falls through to the home folder, which is not
// checked for existence. USERPROFILE counts as soon as it is set, even when blank; HOME is then
// not looked at.
std::optional<QString> workingDirectoryOf(const State &state) {
  if (state.projectFolder) {
    if (const std::optional<QString> folder = state.projectFolder()) {
      const QString project = trim(*folder);
      if (!project.isEmpty() && QFileInfo(project).isDir()) return project;
    }
  }
  const char *homeName = qEnvironmentVariableIsSet("USERPROFILE") ? "USERPROFILE" : "HOME";
  const QString home = trim(qEnvironmentVariable(homeName));
  if (!home.isEmpty()) return home;
  return std::nullopt;
}

// The hook's own folder with its batch file; removed with the object.
std::unique_ptr<QTemporaryDir> writeHookScript(const ToolHookConfig &hook, QString &scriptPath, QString &failure) {
  // A fresh folder for each run lets hooks of different calls run at once without sharing a script
  // file.
  auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/q7-hook-cmdXXXXXX"_s);
  if (!folder->isValid()) {
    failure = withSystemText(u"临时文件夹建不起来"_s, folder->errorString());
    return nullptr;
  }
  scriptPath = QDir::toNativeSeparators(folder->filePath(QString::fromUtf16(hookScriptFileName)));
  QFile file(folder->filePath(QString::fromUtf16(hookScriptFileName)));
  const QByteArray bytes = hookScriptText(hook.command, hook.args).toUtf8();
  // The size check and the flush bring a failed write to light here, before anything is started.
  // The file closes on return, and on failure the folder goes with its unique_ptr.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
    failure = withSystemText(u"钩子脚本写不进去"_s, file.errorString());
    return nullptr;
  }
  return folder;
}

// Takes the child and the token by value: the wait may go on after withTimeout has given up on it,
// and the copies keep both valid until it ends.
QCoro::Task<std::optional<ProcessExit>> waitExit(std::shared_ptr<ChildProcess> child, StopToken stop) {
  co_return co_await child->exited().wait(stop);
}

// Starts one hook on event and judges what it did. Owns what it uses.
QCoro::Task<HookRun> runOne(std::shared_ptr<State> state, ToolHookConfig hook, AfterToolEvent event) {
  const std::optional<QString> folder = workingDirectoryOf(*state);
  SpawnRequest request;
  request.workingDirectory = folder.value_or(QString());
  // Makes a Python hook use UTF-8 for its streams, which is how the event is written and the
  // output decoded here.
  request.environment = {{u"PYTHONIOENCODING"_s, u"utf-8"_s}, {u"PYTHONUTF8"_s, u"1"_s}};
  request.stdinMode = StdinMode::bytes;
  request.kind = ChildKind::hook;
  request.stdinBytes = QByteArray::fromStdString(dumpJson(event.toJson()));
  request.stdoutCap = state->settings.stdoutLimit;
  request.stderrCap = state->settings.stderrLimit;

  // Declared outside the branch so the script outlives the child's run; its destructor removes the
  // folder at whichever co_return is taken.
  std::unique_ptr<QTemporaryDir> hookFolder;
  if (state->launcher) {
    QString scriptPath;
    QString failure;
    hookFolder = writeHookScript(hook, scriptPath, failure);
    if (!hookFolder) co_return failedRun(u"起不来："_s + failure);
    const ScriptInvocation invocation =
        state->platform.profile->launcherInvocation(*state->launcher, scriptPath, folder.value_or(QString()));
    request.program = invocation.program;
    request.arguments = invocation.arguments;
    request.windowsCommandLine = invocation.windowsCommandLine;
  } else {
    request.program = hook.command;
    request.arguments = hook.args;
  }

  std::shared_ptr<ChildProcess> child;
  try {
    // Only SpawnError becomes a failed run; any other exception passes through afterTool to its
    // caller.
    child = state->platform.spawner->start(request);
  } catch (const SpawnError &error) {
    co_return failedRun(u"起不来："_s + error.message());
  }

  const std::chrono::milliseconds timeout = hook.timeout();
  StopSource exitWatch;
  auto exiting = waitExit(child, exitWatch.token());
  const Timed<std::optional<ProcessExit>> waited = co_await withTimeout(std::move(exiting), timeout.count());
  // Ends the wait that a time-out leaves behind. After a normal exit there is nothing left to
  // stop.
  exitWatch.requestStop();
  std::optional<ProcessExit> exit;
  if (!waited.timedOut) exit = *waited.value;
  // The exit may have come in the same turn of the loop as the time-out.
  if (!exit && child->exited().isSet()) exit = co_await child->exited().wait();
  // No exit even now means the hook is really late. The kill has a limit of its own, so a kill
  // that hangs cannot hold up the tool call, and its failure is only logged: the result is a
  // time-out either way.
  if (!exit) {
    auto killing = state->platform.treeKiller->killTree(child->pid());
    const Timed<QString> killed = co_await withTimeout(std::move(killing), state->settings.killWait.count());
    if (killed.timedOut || !killed.value->isEmpty())
      logLine(u"结束超时的钩子「"_s + hook.name + u"」时出岔子："_s + (killed.timedOut ? u"没有按时结束"_s : *killed.value));
    child->closeStreams();
    co_return failedRun(u"超时（"_s + QString::number(timeout.count()) + u" 毫秒）"_s);
  }

  // Not a failure of the hook: it may have ended without reading its input and still have printed
  // a decision.
  if (const std::optional<QString> stdinFailure = child->stdinError())
    logLine(u"写 stdin 失败（"_s + hook.name + u"）："_s + *stdinFailure);

  // Output can still arrive after the exit, so the collectors are read only once the streams have
  // ended or the wait has run out. In the second case the hook is judged by what came in until
  // then.
  StopSource streamsWatch;
  auto streams = streamsEnded(child, streamsWatch.token());
  const Timed<void> drained = co_await withTimeout(std::move(streams), state->settings.streamWait.count());
  streamsWatch.requestStop();
  if (drained.timedOut) logLine(u"钩子「"_s + hook.name + u"」退出后还有进程占着它的输出，不再等了。"_s);
  child->closeStreams();

  HookRun run;
  run.stdoutText = collectedText(child->stdoutCollector());
  run.stderrText = collectedText(child->stderrCollector());
  // The exit code goes before stdout: a decision printed by a hook that then exits with 2 is not
  // parsed. With "bad" on stderr the error reads "退出码 2：bad".
  if (exit->code != 0) {
    const QString errorOutput = trim(run.stderrText);
    run.error = u"退出码 "_s + QString::number(exit->code) + (errorOutput.isEmpty() ? QString() : u"："_s + errorOutput);
    co_return run;
  }
  run.decision = ToolHookDecision::parse(run.stdoutText);
  if (!run.decision) {
    const QString output = trim(run.stdoutText);
    run.error = u"没返回可用的 JSON 决策"_s + (output.isEmpty() ? QString() : u"（stdout："_s + clip(output) + u"）"_s);
    co_return run;
  }
  // Reached only with a usable decision, so a failed hook adds no notice.
  if (run.decision->notify) run.notices << *run.decision->notify;
  co_return run;
}

QString hookLabel(const ToolHookConfig &hook) { return u"工具钩子「"_s + hook.name + u"」"_s; }

}  // namespace

ProcessToolHookRunner::ProcessToolHookRunner(ToolHookList hooks, ProjectFolderText projectFolder,
                                             HookRunnerPlatform platform, ProcessToolHookRunnerSettings settings)
    : state_(std::make_shared<State>()) {
  state_->hooks = std::move(hooks);
  state_->projectFolder = std::move(projectFolder);
  state_->platform = std::move(platform);
  state_->settings = settings;
  // Must come after the platform has been moved into the state. Without a locator the launcher
  // stays empty.
  if (state_->platform.launcherLocator) state_->launcher = state_->platform.launcherLocator->launcherPath();
}

// For example, with content "a", a first hook that replaces it by "b" and a second that keeps, the
// second sees "b" and the outcome is replace with "b".
QCoro::Task<ToolHookOutcome> ProcessToolHookRunner::afterTool(AfterToolEvent event) {
  auto state = state_;
  // The matching hooks are copied before the first await, so settings edited during the run do not
  // change this call's chain.
  QList<ToolHookConfig> chain;
  if (state->hooks) {
    for (const ToolHookConfig &hook : state->hooks())
      if (hook.enabled && hook.matches(event.tool)) chain << hook;
  }
  ToolHookOutcome outcome;
  outcome.content = event.content;
  bool replaced = false;
  for (const ToolHookConfig &hook : chain) {
    AfterToolEvent seen = event;
    seen.content = outcome.content;
    HookRun run = co_await runOne(state, hook, std::move(seen));
    outcome.notices << run.notices;
    if (run.error) {
      const QString text = hookLabel(hook) + u"失败："_s + *run.error;
      // Without failClosed a failure leaves only a note, and the next hook sees the content
      // unchanged.
      if (!hook.failClosed) {
        outcome.notes << text;
        continue;
      }
      // The action alone looks like an ordinary keep; failed and failureMessage tell the two
      // apart. Later hooks are not run.
      outcome.action = ToolHookAction::keep;
      outcome.failed = true;
      outcome.failureMessage = text;
      co_return outcome;
    }
    const ToolHookDecision &decision = *run.decision;
    switch (decision.action) {
      case ToolHookAction::keep:
        continue;
      case ToolHookAction::replace:
        // A replace that carries no content empties the result rather than keeping the old one.
        outcome.content = decision.content.value_or(QString());
        replaced = true;
        continue;
      // Fail, retry and abort end the chain at once, while keep and replace go on to the next
      // hook.
      case ToolHookAction::fail:
        outcome.action = ToolHookAction::fail;
        outcome.reason = decision.reason.value_or(hookLabel(hook) + u"判定这次调用失败。"_s);
        co_return outcome;
      case ToolHookAction::retry:
        outcome.action = ToolHookAction::retry;
        outcome.reason = decision.reason;
        outcome.maxRetries = decision.maxRetries;
        // Whether a retry is permitted comes from the hook's settings, not from its answer; both
        // are passed on and nothing is retried here.
        outcome.allowRetry = hook.allowRetry;
        co_return outcome;
      case ToolHookAction::abort:
        outcome.action = ToolHookAction::abort;
        outcome.reason = decision.reason.value_or(hookLabel(hook) + u"中止了这一轮。"_s);
        co_return outcome;
    }
  }
  // One replacement anywhere in the chain is enough, even when the hooks after it only kept the
  // content.
  outcome.action = replaced ? ToolHookAction::replace : ToolHookAction::keep;
  co_return outcome;
}

QCoro::Task<HookProbeResult> ProcessToolHookRunner::probe(ToolHookConfig hook) {
  auto state = state_;
  HookRun run = co_await runOne(state, std::move(hook), sampleEvent());
  // Both output texts are filled in also when the exit code or the decision was bad, but stay
  // empty after a failed start or a time-out.
  co_return HookProbeResult{!run.error, run.stdoutText, run.stderrText, run.error, run.decision};
}

AfterToolEvent ProcessToolHookRunner::sampleEvent() {
  AfterToolEvent event;
  event.tool = u"run_command"_s;
  event.callId = u"test-call"_s;
  event.ok = true;
  event.arguments = Json{{"command", "echo hello"}};
  event.content = u"hello\n"_s;
  event.durationMs = 1'200;
  event.attempt = 1;
  return event;
}

std::optional<QString> ProcessToolHookRunner::workingDirectory() const { return workingDirectoryOf(*state_); }

std::optional<QString> ProcessToolHookRunner::launcherPath() const { return state_->launcher; }

std::shared_ptr<ProcessToolHookRunner> createToolHookRunner(ToolHookList hooks, ProjectFolderText projectFolder) {
  return std::make_shared<ProcessToolHookRunner>(std::move(hooks), std::move(projectFolder));
}

}  // namespace q7
