/*
 * Runs code and shell commands as child processes and passes background commands on to
 * BackgroundCommands. warmUp probes the interpreter candidates and fills the shared state; a code
 * run then picks an interpreter, writes its script, makes a spawn plan and lets spawnAndCollect
 * race the exit against the time-out and gather the output. Command runs take the same path
 * without an interpreter, so they need no warm-up. Disposing marks the state closed, which refuses
 * new runs, and kills the children still listed as live.
 */
#include "services/code/process_code_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <set>

#include "core/util/async_timeout.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/file_names.h"
#include "core/util/text.h"
#include "services/code/background_commands.h"
#include "services/code/script_files.h"
#include "services/platform/private_folder.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The exit alone is not enough: output may still sit in the pipes, so the streams are awaited too
// before a caller reads the collectors.
QCoro::Task<ProcessExit> waitFinished(std::shared_ptr<ChildProcess> child) {
  const ProcessExit exit = co_await child->exited().wait();
  auto ending = streamsEnded(child);
  co_await ending;
  co_return exit;
}

// A candidate that started but has not answered within the probe's limit is
// not absent: a loaded machine can take longer than that to start Python.
enum class ProbeAnswer { yes, no, notYet };

struct Probe {
  ProbeAnswer answer = ProbeAnswer::no;
  std::shared_ptr<ChildProcess> child;  // still running, for notYet
};

// Yes when the candidate exits with 0 and says something.
QCoro::Task<ProbeAnswer> awaitAnswer(std::shared_ptr<ChildProcess> child, std::chrono::milliseconds limit) {
  // An interpreter that hangs on --version is left running: it is not ours
  // to judge, only not usable.
  auto finishing = waitFinished(child);
  // A time-out ends only this wait, not the child, so the same child can be awaited again later
  // with a longer limit.
  const Timed<ProcessExit> finished = co_await withTimeout(std::move(finishing), limit.count());
  if (finished.timedOut) co_return ProbeAnswer::notYet;
  if (finished.value->code != 0) co_return ProbeAnswer::no;
  // Both streams count, because some interpreters print their version to stderr.
  const QString answer = decodeUtf8Lossy(child->stdoutCollector().bytes()) +
                         decodeUtf8Lossy(child->stderrCollector().bytes());
  co_return trim(answer).isEmpty() ? ProbeAnswer::no : ProbeAnswer::yes;
}

QCoro::Task<Probe> probe(std::shared_ptr<ProcessSpawner> spawner, QStringList words, std::chrono::milliseconds limit) {
  SpawnRequest request;
  request.kind = ChildKind::interpreterProbe;
  request.program = words.first();
  // The version flag follows the candidate's own words: "py -3" becomes program "py" with the
  // arguments "-3" and "--version".
  request.arguments = words.mid(1) << u"--version"_s;
  request.stdoutCap = 65'536;
  request.stderrCap = 65'536;
  std::shared_ptr<ChildProcess> child;
  try {
    child = spawner->start(request);
  } catch (const SpawnError &) {
    // A command that cannot be started counts as absent; the default Probe says no and holds no
    // child.
    co_return Probe{};
  }
  auto answering = awaitAnswer(child, limit);
  const ProbeAnswer answer = co_await answering;
  co_return Probe{answer, answer == ProbeAnswer::notYet ? child : nullptr};
}

// Shared by the exit watcher, the time-out watcher and the run that waits for them. timedOut stays
// set when the killed process then delivers a real exit code, so the two fields are read together.
struct RunOutcome {
  OneShot<int> exitCode;
  bool timedOut = false;
};

QCoro::Task<> forwardExit(std::shared_ptr<ChildProcess> child, std::shared_ptr<RunOutcome> outcome, StopToken stop) {
  // No value means the wait was stopped because the run had already settled, so there is nothing
  // to forward.
  const std::optional<ProcessExit> exit = co_await child->exited().wait(stop);
  if (exit) outcome->exitCode.set(exit->code);
}

// Kills the tree when the time-out passes; gives up on the process (-1)
// when it still has not ended after the grace.
QCoro::Task<> enforceTimeout(std::shared_ptr<ChildProcess> child, std::shared_ptr<TreeKiller> killer,
                             std::chrono::milliseconds timeout, std::chrono::milliseconds grace,
                             std::shared_ptr<RunOutcome> outcome, StopToken stop) {
  // Settling the run stops this sleep early; fired is then false and nothing gets killed.
  const bool fired = co_await Clock::instance().sleep(timeout.count(), stop);
  // The exit may have come in the same turn of the loop as the time-out.
  if (!fired || child->exited().isSet() || outcome->exitCode.isSet()) co_return;
  // Set before the kill, since the exit that the kill causes can wake the waiting run while this
  // coroutine is still suspended.
  outcome->timedOut = true;
  auto killing = killer->killTree(child->pid());
  // The kill has its own limit so that a stuck killer cannot block the run. With the default
  // settings a run gives up after at most about 60 + 10 + 5 = 75 seconds.
  const Timed<QString> killed = co_await withTimeout(std::move(killing), 10'000);
  if (killed.timedOut) {
    codeDebugLine(u"杀进程时出岔子（多半是它已经退了）：10 秒内没有结束"_s);
  } else if (!killed.value->isEmpty()) {
    codeDebugLine(u"杀进程时出岔子（多半是它已经退了）："_s + *killed.value);
  }
  // The stop token ends the grace as soon as the exit arrives; only a grace that passes in full
  // yields -1.
  QCoro::Task<bool> waiting = Clock::instance().sleep(grace.count(), stop);
  const bool abandoned = co_await waiting;
  if (abandoned) outcome->exitCode.set(-1);
}

// The code runs under way, so that closing the runner ends them as the
// application's end would.
struct ForegroundRuns {
  // Set on dispose, and read by a run right after it has started its process.
  bool closed = false;
  std::set<std::shared_ptr<ChildProcess>> live;
};

// All that run and runCommand decide before the process starts; it is moved into the coroutine, so
// later changes in the runner do not reach a run under way.
struct SpawnPlan {
  ScriptInvocation invocation;
  QMap<QString, QString> environment;
  QString workingFolder;
  // Taken before the last script is written, so the reported duration includes that writing and
  // the process start.
  qint64 startMicros = 0;
  std::chrono::milliseconds timeout{0};
};

// Runs one process to its end (or its time-out) and collects its output.
// Owns everything it uses, so it never needs the runner after it started.
QCoro::Task<CodeResult> spawnAndCollect(std::shared_ptr<ProcessSpawner> spawner, std::shared_ptr<TreeKiller> killer,
                                        std::shared_ptr<ForegroundRuns> runs, ProcessCodeRunnerSettings settings,
                                        SpawnPlan plan) {
  SpawnRequest request;
  request.kind = ChildKind::codeRun;
  request.program = plan.invocation.program;
  request.arguments = plan.invocation.arguments;
  request.windowsCommandLine = plan.invocation.windowsCommandLine;
  request.workingDirectory = plan.workingFolder;
  request.environment = plan.environment;
  // Left open and never written, as a console would leave it.
  request.stdinMode = StdinMode::open;
  // The cap holds for each stream separately, so by default a run keeps up to 65,536 bytes of
  // stdout and as many of stderr.
  request.stdoutCap = settings.outputCap;
  request.stderrCap = settings.outputCap;
  std::shared_ptr<ChildProcess> child;
  try {
    child = spawner->start(request);
  } catch (const SpawnError &error) {
    // Callers see a single exception type, with the program's name in front of the system's
    // reason.
    throw CodeException(u"起不来："_s + plan.invocation.program + u" —— "_s + error.message());
  }
  runs->live.insert(child);
  // Takes the child off the list on every way out, exceptions included. It holds its own reference
  // to the list, which may outlive the runner.
  auto forget = qScopeGuard([runs, child] { runs->live.erase(child); });
  // dispose kills only the children already listed, so one listed after the closing has to be
  // ended here.
  if (runs->closed) child->killTree();

  auto outcome = std::make_shared<RunOutcome>();
  StopSource settled;
  // Neither this task nor the next is awaited: a QCoro task starts at once and runs on when its
  // handle is dropped, so the two race and the line after them waits for the first result.
  forwardExit(child, outcome, settled.token());
  enforceTimeout(child, killer, plan.timeout, settings.killGrace, outcome, settled.token());
  const int exitCode = co_await outcome->exitCode.wait();
  // Wakes the watcher that is still waiting; otherwise the time-out sleeper would keep the child
  // and the killer alive until the full time-out had passed.
  settled.requestStop();

  // A grandchild that inherited the pipes may hold them open long after.
  StopSource streamsDone;
  auto streams = streamsEnded(child, streamsDone.token());
  // The result of the wait is ignored on purpose: whether the streams ended or the limit passed,
  // what has been collected by then is the output.
  co_await withTimeout(std::move(streams), settings.streamWait.count());
  streamsDone.requestStop();
  child->closeStreams();
  child->closeStdin();

  CodeResult result;
  result.exitCode = exitCode;
  result.stdoutText = decodeUtf8Lossy(child->stdoutCollector().bytes());
  result.stderrText = decodeUtf8Lossy(child->stderrCollector().bytes());
  // Whole milliseconds, rounded down: 1,999 microseconds give 1.
  result.duration = std::chrono::milliseconds((Clock::instance().nowMicros() - plan.startMicros) / 1000);
  result.timedOut = outcome->timedOut;
  result.truncated = child->stdoutCollector().truncated() || child->stderrCollector().truncated();
  result.garbled = looksGarbledText(result.stdoutText) || looksGarbledText(result.stderrText);
  co_return result;
}

}  // namespace

namespace {
QString writePrivateScript(const QString &folder, int kept, const QString &extension, const QString &text) {
  // The folder has to be ready before anything is written to it; a folder that does not fit stops
  // the run with its reason.
  if (const auto unfit = ensurePrivateFolder(folder)) throw CodeException(*unfit);
  const QString path = writeScriptFile(folder, extension, text);
  // Pruning follows the writing, and its failure is only logged because the script needed now
  // already exists.
  if (const auto failure = pruneScripts(folder, kept)) codeDebugLine(u"清理临时脚本失败（不影响这次执行）："_s + *failure);
  return path;
}
}  // namespace

// Held by a shared pointer, so that warm-up and the wait for an interpreter can keep it alive
// across their suspensions.
struct ProcessCodeRunner::State {
  BackgroundFolder backgroundFolder;
  CodeRunnerPlatform platform;
  ProcessCodeRunnerSettings settings;
  std::optional<QString> launcher;
  QString scriptFolder;
  // Lookups take the first entry that matches, so the order of insertion decides which command
  // serves a language.
  std::vector<std::pair<CodeLanguage, QStringList>> languages;  // in probe order
  // Candidates whose probe had not answered in time, still running; a run
  // in their language waits for them.
  struct Slow {
    CodeLanguage language;
    QStringList words;
    std::shared_ptr<ChildProcess> child;
  };
  std::vector<Slow> slow;
  bool warmUpStarted = false;
  bool disposed = false;
  OneShot<bool> warmedUp;
  std::unique_ptr<BackgroundCommands> background;
  std::shared_ptr<ForegroundRuns> foreground = std::make_shared<ForegroundRuns>();
};

namespace {
QCoro::Task<> probeAll(std::shared_ptr<ProcessCodeRunner::State> state) {
  // One probe runs at a time, and the first yes ends the search for that language. A silent
  // candidate does not end it: if "python" is silent and "py -3" answers, "python" stays in slow
  // while runs use "py -3" without waiting.
  for (const auto &[language, candidates] : state->platform.candidates) {
    for (const QStringList &words : candidates) {
      if (words.isEmpty()) continue;
      auto probing = probe(state->platform.spawner, words, state->settings.probeLimit);
      const Probe found = co_await probing;
      if (found.answer == ProbeAnswer::notYet) {
        codeDebugLine(words.join(u' ') + u" 还没回话，先当它在"_s);
        state->slow.push_back({language, words, found.child});
      }
      if (found.answer != ProbeAnswer::yes) continue;
      state->languages.emplace_back(language, words);
      codeDebugLine(u"找到 "_s + codeLanguageId(language) + u"："_s + words.join(u' '));
      break;
    }
  }
}
}  // namespace

ProcessCodeRunner::ProcessCodeRunner(BackgroundFolder backgroundFolder, CodeRunnerPlatform platform,
                                     ProcessCodeRunnerSettings settings)
    : state_(std::make_shared<State>()) {
  state_->backgroundFolder = std::move(backgroundFolder);
  state_->platform = std::move(platform);
  state_->settings = settings;
  state_->scriptFolder =
      state_->platform.scriptFolder.isEmpty() ? defaultScriptFolderPath() : state_->platform.scriptFolder;
  // Looked up once, so each later run and background start goes by the same answer; without a
  // locator there is no launcher and processes are started directly.
  if (state_->platform.launcherLocator) state_->launcher = state_->platform.launcherLocator->launcherPath();
  // Background starts may finish after the runner is gone: the writer
  // holds copies, not the runner.
  const PlatformProfile *profile = state_->platform.profile;
  const QString folder = state_->scriptFolder;
  const int kept = state_->settings.scriptsKept;
  state_->background = std::make_unique<BackgroundCommands>(
      state_->backgroundFolder, state_->platform, state_->launcher, state_->settings,
      [profile, folder, kept](const QString &command) {
        return writePrivateScript(folder, kept, profile->scriptExtension(), profile->commandScriptText(command));
      });
}

QCoro::Task<> ProcessCodeRunner::warmUp() {
  auto state = state_;
  if (state->disposed) co_return;
  if (state->warmUpStarted) {
    // Later callers share the first call's completion.
    co_await state->warmedUp.wait();
    co_return;
  }
  // Set before the first suspension, so a second call made during the probing waits for it and
  // does not probe again.
  state->warmUpStarted = true;
  co_await probeAll(state);
  state->warmedUp.set(true);
}

QList<CodeLanguage> ProcessCodeRunner::availableLanguages() const {
  QList<CodeLanguage> languages;
  for (const auto &entry : state_->languages) languages << entry.first;
  for (const State::Slow &slow : state_->slow) {
    // A language whose candidates are all still silent is listed as well, once, so canRunCode can
    // be true before an interpreter has answered.
    if (!languages.contains(slow.language)) languages << slow.language;
  }
  return languages;
}

bool ProcessCodeRunner::canRunCode() const { return !state_->disposed && !availableLanguages().isEmpty(); }

// Gives the words of a usable interpreter, or an empty list when none is known or pending. Each
// round returns, throws or goes on with the waited candidate gone from slow, so several slow
// candidates are settled one after another.
QCoro::Task<QStringList> ProcessCodeRunner::interpreterWhenReady(CodeLanguage language) {
  auto state = state_;
  const auto found = [&state, language] {
    for (const auto &[known, words] : state->languages)
      if (known == language) return words;
    return QStringList();
  };
  for (;;) {
    if (const QStringList words = found(); !words.isEmpty()) co_return words;
    const auto slow = std::find_if(state->slow.begin(), state->slow.end(),
                                   [&](const State::Slow &entry) { return entry.language == language; });
    if (slow == state->slow.end()) co_return QStringList();
    // A copy, because other coroutines may add to or erase from the vector during the wait and
    // would leave the iterator dangling.
    const State::Slow waited = *slow;
    auto answering = awaitAnswer(waited.child, state->settings.slowProbeLimit);
    const ProbeAnswer answer = co_await answering;
    // The entry stays in slow, so the next run in this language waits for the same child again.
    if (answer == ProbeAnswer::notYet) {
      // Still there and still silent: not absent, only too slow for now.
      throw CodeException(codeLanguageLabel(language) + u" 的解释器（"_s + waited.words.join(u' ') + u"）等了 "_s +
                          QString::number(state->settings.slowProbeLimit.count() / 1000) +
                          u" 秒还没响应，电脑可能太忙了，这次跑不了。过一会儿再试。"_s);
    }
    // Another run may have settled the same candidate meanwhile.
    const auto still = std::find_if(state->slow.begin(), state->slow.end(),
                                    [&](const State::Slow &entry) { return entry.child == waited.child; });
    // Found again by its child, as positions may have shifted during the wait; an entry that is
    // already gone is simply passed over.
    if (still != state->slow.end()) state->slow.erase(still);
    // Two runs can wait for the same child and both get a yes; the second finds the language
    // present and adds no duplicate.
    if (answer == ProbeAnswer::yes && found().isEmpty()) {
      codeDebugLine(u"找到 "_s + codeLanguageId(language) + u"（答得慢）："_s + waited.words.join(u' '));
      state->languages.emplace_back(language, waited.words);
    }
  }
}

bool ProcessCodeRunner::supportsCommands() const { return !state_->disposed; }

std::optional<QString> ProcessCodeRunner::unavailableReason() const {
  if (state_->disposed) return closedRunnerMessage();
  if (state_->languages.empty()) {
    return u"这台电脑上没找到 Python 或 Node.js，所以跑不了代码。"
           u"请用户到官网下载安装其中一个：Python 在 https://www.python.org/downloads/ ，"
           u"Node.js 在 https://nodejs.org/ 。装完重启一下这个 App。"_s;
  }
  return std::nullopt;
}

QStringList ProcessCodeRunner::interpreterFor(CodeLanguage language) const {
  for (const auto &[known, words] : state_->languages)
    if (known == language) return words;
  return {};
}

std::optional<QString> ProcessCodeRunner::launcherPath() const { return state_->launcher; }

QString ProcessCodeRunner::scriptFolder() const { return state_->scriptFolder; }

std::chrono::milliseconds ProcessCodeRunner::clampTimeout(std::chrono::milliseconds timeout) const {
  // Zero and negative values mean the default. With the default settings 0 becomes 60 seconds, 5
  // seconds stay as they are and 300 seconds become 120.
  if (timeout <= std::chrono::milliseconds::zero()) return state_->settings.defaultTimeout;
  return std::min(timeout, state_->settings.longestTimeout);
}


void ProcessCodeRunner::throwIfDisposed() const {
  if (state_->disposed) throw CodeException(closedRunnerMessage());
}

QString ProcessCodeRunner::writeScript(const QString &extension, const QString &text) const {
  return writePrivateScript(state_->scriptFolder, state_->settings.scriptsKept, extension, text);
}

QCoro::Task<CodeResult> ProcessCodeRunner::run(CodeRequest request) {
  throwIfDisposed();
  auto settling = interpreterWhenReady(request.language);
  const QStringList interpreter = co_await settling;
  // Asked again because the wait for a slow interpreter can last up to a minute by default, and
  // the runner may have been disposed meanwhile.
  throwIfDisposed();
  if (interpreter.isEmpty()) {
    QStringList labels;
    for (CodeLanguage language : availableLanguages()) labels << codeLanguageLabel(language);
    throw CodeException(u"这台电脑上跑不了 "_s + codeLanguageLabel(request.language) + u"。现在能用的是："_s +
                        (labels.isEmpty() ? u"（一个都没有）"_s : labels.join(u"、"_s)) + u"。"_s);
  }
  // Only the check trims; the script gets the source unchanged, since leading blanks matter in
  // Python.
  if (trim(request.source).isEmpty()) throw CodeException(u"源码是空的，没东西可跑。"_s);
  SpawnPlan plan;
  plan.timeout = clampTimeout(request.timeout);
  plan.workingFolder = resolveWorkingDirectory(request.workingDirectory);
  const QString program = writeScript(codeLanguageExtension(request.language), request.source);
  plan.startMicros = Clock::instance().nowMicros();
  const PlatformProfile &profile = *state_->platform.profile;
  if (state_->launcher) {
    // The launcher is given a script, not an interpreter with arguments, so a second file holds
    // the call of the interpreter on the first.
    const QString invocation =
        writeScript(profile.scriptExtension(), profile.invocationScriptText(interpreter, program));
    plan.invocation = profile.launcherInvocation(*state_->launcher, invocation, plan.workingFolder);
  } else {
    // The interpreter's own words come before the script: "py -3" gives program "py" with the
    // arguments "-3" and the script path.
    plan.invocation = {interpreter.first(), interpreter.mid(1) << program, {}};
  }
  if (request.language == CodeLanguage::python) plan.environment = utf8ChildEnvironment();
  CodeResult result = co_await spawnAndCollect(state_->platform.spawner, state_->platform.treeKiller,
                                               state_->foreground, state_->settings, std::move(plan));
  // Added only to a finished result; a run that fails by exception has no note.
  result.note = u"脚本文件：`"_s + program + u"`"_s;
  co_return result;
}

QCoro::Task<CodeResult> ProcessCodeRunner::runCommand(CommandRequest request) {
  throwIfDisposed();
  const QString command = trim(request.command);
  if (command.isEmpty()) throw CodeException(u"命令是空的，没东西可跑。"_s);
  SpawnPlan plan;
  plan.timeout = clampTimeout(request.timeout);
  plan.workingFolder = resolveWorkingDirectory(request.workingDirectory);
  plan.startMicros = Clock::instance().nowMicros();
  const PlatformProfile &profile = *state_->platform.profile;
  const QString script = writeScript(profile.scriptExtension(), profile.commandScriptText(command));
  // Both ways run the same script file; the launcher merely stands between the platform and the
  // script when there is one.
  plan.invocation = state_->launcher ? profile.launcherInvocation(*state_->launcher, script, plan.workingFolder)
                                     : profile.scriptInvocation(script);
  // A command may start Python itself, so it gets these variables whatever it is, while run sets
  // them for Python alone.
  plan.environment = utf8ChildEnvironment();
  co_return co_await spawnAndCollect(state_->platform.spawner, state_->platform.treeKiller, state_->foreground,
                                     state_->settings, std::move(plan));
}

QCoro::Task<BackgroundTask> ProcessCodeRunner::startBackground(CommandRequest request) {
  throwIfDisposed();
  QString command = trim(request.command);
  if (command.isEmpty()) throw CodeException(u"命令是空的，没东西可跑。"_s);
  // The command and its folder are moved on as given; unlike in runCommand, the working folder is
  // not resolved here.
  auto starting = state_->background->start(std::move(command), std::move(request.workingDirectory));
  co_return co_await starting;
}

QCoro::Task<BackgroundTask> ProcessCodeRunner::readBackground(QString id, bool full) {
  co_return state_->background->read(id, full);
}

QCoro::Task<BackgroundTask> ProcessCodeRunner::stopBackground(QString id) {
  auto stopping = state_->background->stop(std::move(id));
  co_return co_await stopping;
}

QCoro::Task<QList<BackgroundTask>> ProcessCodeRunner::listBackground() { co_return state_->background->list(); }

QCoro::Task<> ProcessCodeRunner::restoreBackground() {
  auto restoring = state_->background->restore();
  co_await restoring;
}

QCoro::AsyncGenerator<BackgroundTask> ProcessCodeRunner::backgroundUpdates(StopToken stop) {
  return state_->background->updates(std::move(stop));
}

QCoro::Task<> ProcessCodeRunner::dispose() {
  // A repeated dispose leaves the background commands alone, while the foreground part below can
  // be repeated without harm.
  if (!state_->disposed) state_->background->dispose();
  state_->disposed = true;
  // A run under way ends with the runner, as with the application: its
  // caller gets the exit the kill gave it.
  state_->foreground->closed = true;
  // Only asks for the kill and does not wait: each run sees its child's exit, returns its result
  // and takes the child off the list itself.
  for (const std::shared_ptr<ChildProcess> &child : state_->foreground->live) child->killTree();
  co_return;
}

std::shared_ptr<CodeRunner> createCodeRunner(BackgroundFolder backgroundFolder) {
  // Only the background folder is handed over; platform and settings keep their defaults.
  return std::make_shared<ProcessCodeRunner>(std::move(backgroundFolder));
}

}  // namespace q7
