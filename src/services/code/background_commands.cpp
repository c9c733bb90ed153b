/*
 * Runs commands as detached processes that outlive the application and follows them through their
 * log files. A start writes a wrapper script, spawns it and launches two coroutines for the job: a
 * loop that polls the log and the process, and a timer for its longest lifetime. The loop, the
 * timer and a stop each end in finish, which makes the job final; then the registry is saved and a
 * snapshot published. They share Core and Job and interleave at each wait, so code that resumes
 * has to look at finished, disposed and stopping again.
 */
#include "services/code/background_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <vector>

#include "core/code/code_exception.h"
#include "core/util/errno_clause.h"
#include "core/util/async_timeout.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/errors.h"
#include "core/util/text.h"
#include "services/code/background_registry.h"
#include "services/code/log_follower.h"
#include "services/code/script_files.h"
#include "services/storage/private_data.h"

using namespace Qt::StringLiterals;

namespace q7 {

// One command as kept in memory. exitCode can be set before finished, as when a stop presets -1
// and its last look then finds a marker; only finished makes the state final.
struct BackgroundCommands::Job {
  QString id;
  QString command;
  std::shared_ptr<DetachedProcess> process;  // none once re-attached after a restart
  std::optional<qint64> pid;
  QDateTime startedAt;
  LogFollower log;
  // The wrapper script the process runs: known when started here, found in
  // its command line once a re-attached process has been recognised.
  QString wrapperPath;
  bool finished = false;
  bool timedOut = false;
  // The process is gone and no exit code was found; snapshot says so in its note.
  bool exitLost = false;
  std::optional<int> exitCode;
  std::optional<QDateTime> endedAt;
  // Position in the kept tail up to which read has handed out output. A full read neither uses nor
  // moves it.
  qint64 readCursor = 0;
  bool polling = false;
  // A stop is killing the command: a poll that finds it gone must not take
  // that for the command's own end.
  bool stopping = false;
  // Pending starts with a marker line the still running command wrote.
  bool heldMarker = false;
  // Set by both process looks in pollJob, so a look caused by a marker line also puts off the next
  // routine one.
  qint64 lastAliveCheckMs = 0;
  // One source for the poll loop and the lifetime timer: a single stop request ends both.
  StopSource timers;

  explicit Job(QString logPath) : log(std::move(logPath)) {}
};

// State shared by the public object and the coroutines, which hold it by shared pointer and so can
// outlive that object. folder stays empty until obtainFolder succeeds, and save does nothing
// before that.
struct BackgroundCommands::Core {
  BackgroundFolder folderSource;
  CodeRunnerPlatform platform;
  std::optional<QString> launcher;
  ProcessCodeRunnerSettings settings;
  ScriptWriter writeCommandScript;
  std::optional<QString> folder;
  std::vector<std::shared_ptr<Job>> jobs;  // in insertion order
  // Highest number used so far; startJob raises it first, so after a restored "bg-7" the next job
  // is "bg-8".
  int idCounter = 0;
  bool disposed = false;
  Broadcast<BackgroundTask> updates;

  std::shared_ptr<Job> find(const QString &id) const {
    for (const auto &job : jobs)
      if (job->id == id) return job;
    return nullptr;
  }
};

namespace {

using Job = BackgroundCommands::Job;
using Core = BackgroundCommands::Core;

// Copies a job's state for callers. With full the whole kept tail is returned, otherwise the part
// from readCursor on. Only read passes advance, so updates, lists and the results of start and
// stop show unread output without using it up.
BackgroundTask snapshot(Job &job, bool full, bool advance) {
  BackgroundTask task;
  task.id = job.id;
  task.command = job.command;
  task.startedAt = job.startedAt;
  task.running = !job.finished;
  task.exitCode = job.exitCode;
  const QDateTime end = job.endedAt.value_or(Clock::instance().nowLocal());
  // A running job is measured up to now. A clock set back since the start gives 0, not a negative
  // time.
  task.elapsed = std::chrono::milliseconds(std::max<qint64>(0, job.startedAt.msecsTo(end)));
  task.output = job.log.tail().slice(full ? 0 : job.readCursor);
  if (advance && !full) job.readCursor = job.log.tail().end();
  task.truncatedHead = job.log.tail().dropped() > 0;
  task.timedOut = job.timedOut;
  if (!job.finished) {
    task.note = u"它还活着。关掉 App 也不会停，下次打开还能接上。"_s;
  } else if (job.exitLost) {
    task.note = u"进程已经不在了（可能被杀掉或者自己崩了），没拿到退出码。"_s;
  }
  return task;
}

// Writes the whole list each time, so a job missing from jobs also vanishes from the registry. A
// running job is saved without endedAt; its pid and logPath are what restoreJobs needs to find it
// again.
void save(Core &core) {
  if (!core.folder) return;
  QList<BackgroundRecord> records;
  for (const auto &job : core.jobs) {
    BackgroundRecord record;
    record.id = job->id;
    record.command = job->command;
    record.startedAt = job->startedAt;
    record.logPath = job->log.path();
    record.pid = job->pid;
    record.endedAt = job->endedAt;
    record.exitCode = job->exitCode;
    record.timedOut = job->timedOut;
    records << record;
  }
  // The jobs go on in memory whatever happens to the file.
  BackgroundRegistry(*core.folder).save(records);
}

void publish(Core &core, Job &job) { core.updates.publish(snapshot(job, false, false)); }

// Ends the job once; later calls return at the top. An end time set before, as restoreJobs does
// from a record, is kept. acceptMarker has to run before this, because whatever is still pending
// here is flushed as the command's own output.
void finish(Job &job) {
  if (job.finished) return;
  if (!job.endedAt) job.endedAt = Clock::instance().nowLocal();
  job.finished = true;
  job.timers.requestStop();
  job.log.flush();
  job.heldMarker = false;
}

void finishAndTell(Core &core, Job &job) {
  finish(job);
  save(core);
  publish(core, job);
}

// Keeps the bytes in front of the marker as output and drops the marker with all that follows it:
// with marker.at 5, five bytes are kept. The marker's code replaces one set earlier, such as the
// -1 of a stop.
void acceptMarker(Job &job, const ExitMarker &marker) {
  job.log.takeFront(marker.at);
  job.log.discardPending();
  job.heldMarker = false;
  job.exitCode = marker.exitCode;
}

// The command still runs, so a marker line in its output is its own text:
// a last line is held back until more output or the end shows what it is.
void keepFollowing(Job &job) {
  const auto marker = findLastExitMarker(job.log.pending());
  if (marker && marker->lastLine) {
    // With the bytes before it taken, the held line stands at offset 0 of the pending bytes;
    // pollJob recognises it there after a kill.
    job.log.takeFront(marker->at);
    job.heldMarker = true;
    return;
  }
  job.log.release();
  job.heldMarker = false;
}

// unknown means the look could not tell. It never permits a kill and does not end a job by itself,
// but a marker line in the log is accepted with it.
enum class Presence { ours, gone, unknown };

// Whether the command line runs the job's wrapper: the one written for it,
// or a script of ours in the background folder that writes the job's log.
bool runsWrapperOf(Core &core, Job &job, const QStringList &commandLine) {
  // Compared as a whole argument, so a command line that merely contains the path inside a longer
  // word does not match.
  if (!job.wrapperPath.isEmpty()) return commandLine.contains(job.wrapperPath);
  if (!core.folder) return false;
  const QString folder = QDir::cleanPath(QDir(*core.folder).absolutePath());
  const QByteArray logWord = core.platform.profile->quote(job.log.path()).toUtf8();
  for (const QString &word : commandLine) {
    const QFileInfo info(word);
    // Only a script directly in the background folder counts; one in a subfolder has another
    // parent path and is passed over.
    if (!info.isAbsolute() || QDir::cleanPath(info.absolutePath()) != folder) continue;
    if (!info.fileName().startsWith(u"q7_"_s) || !info.isFile()) continue;
    QFile script(word);
    // The search stops after the first 64 KiB, which bounds the work for a large file. An
    // unreadable file counts as no match.
    if (!script.open(QIODevice::ReadOnly) || !script.read(65'536).contains(logWord)) continue;
    // Remembered, so later looks take the short comparison at the top and open no files.
    job.wrapperPath = word;
    return true;
  }
  return false;
}

// Whether the job's process still runs. A process id read from the
// registry may belong to anyone by now: it counts only while the process
// under it is recognisably the job's wrapper.
QCoro::Task<Presence> presence(std::shared_ptr<Core> core, std::shared_ptr<Job> job) {
  // A process started here is judged by its own handle, so a process id that the system has given
  // to another process cannot mislead.
  if (job->process) co_return job->process->exited().isSet() ? Presence::gone : Presence::ours;
  // Zero and negative ids do not name a single process; on POSIX a kill would take them for
  // process groups.
  if (!job->pid || *job->pid <= 0) co_return Presence::gone;
  const ProcessLook look = co_await core->platform.processLookup->look(*job->pid);
  switch (look.state) {
    case ProcessLook::State::gone: co_return Presence::gone;
    case ProcessLook::State::unknown: co_return Presence::unknown;
    case ProcessLook::State::running: break;
  }
  // A known command line decides alone. If it is not the wrapper's, the id now belongs to another
  // process and the job's own is gone.
  if (look.commandLine) co_return runsWrapperOf(*core, *job, *look.commandLine) ? Presence::ours : Presence::gone;
  if (!look.imageName.isEmpty()) {
    // Only the image name is known: the wrapper runs in the command
    // interpreter or the launcher.
    const QString name = look.imageName.toLower();
    const QString launcher = core->launcher ? QFileInfo(*core->launcher).fileName().toLower() : QString();
    co_return name == u"cmd.exe"_s || (!launcher.isEmpty() && name == launcher) ? Presence::ours : Presence::gone;
  }
  co_return Presence::ours;
}

// Looks at the process before killing its tree. A failure or an expired time limit is only logged,
// since the callers go on to finish the job whether or not the kill worked.
QCoro::Task<> killJob(std::shared_ptr<Core> core, std::shared_ptr<Job> job) {
  if (!job->pid) co_return;
  const Presence now = co_await presence(core, job);
  if (now != Presence::ours) co_return;  // never a process that is not the job's
  const qint64 pid = *job->pid;
  auto killing = core->platform.treeKiller->killTree(pid);
  const Timed<QString> killed = co_await withTimeout(std::move(killing), core->settings.backgroundKillLimit.count());
  const QString failure = killed.timedOut ? u"10 秒内没有结束"_s : killed.value.value_or(QString());
  if (failure.isEmpty()) co_return;
  if (job->process) {
    codeDebugLine(u"杀进程时出岔子（多半是它已经退了）："_s + failure);
  } else {
    codeDebugLine(u"杀进程 "_s + QString::number(pid) + u" 时出岔子（多半是它已经退了）："_s + failure);
  }
}

// One look at the log and the process. afterKill: the caller killed the
// process and finishes the job itself; a marker written before the kill
// still gives the exit code.
QCoro::Task<> pollJob(std::shared_ptr<Core> core, std::shared_ptr<Job> job, bool afterKill = false) {
  // A poll suspended in its process look leaves the job alone once a stop
  // began, so the stop's own last look may run beside it.
  if (job->finished || (job->polling && !afterKill) || core->disposed) co_return;
  job->polling = true;
  // Runs on each way out, co_return and exceptions included; a flag left set would turn away the
  // ordinary polls that follow.
  auto done = qScopeGuard([job] { job->polling = false; });
  try {
    if (const auto failure = job->log.readNew())
      throw CodeException(withSystemText(u"后台任务的输出读不出来"_s, *failure));
    bool looked = false;
    if (const auto marker = findLastExitMarker(job->log.pending())) {
      if (afterKill) {
        // A marker held back at offset 0 was written while the process still ran, so it is the
        // command's own text and its number must not become the exit code. The -1 preset by the
        // stop then stays.
        if (!(job->heldMarker && marker->at == 0)) acceptMarker(*job, *marker);
        co_return;
      }
      const Presence now = co_await presence(core, job);
      // During the look the job may have finished or a stop may have begun, which then owns the
      // job's end.
      if (job->finished || core->disposed || job->stopping) co_return;
      job->lastAliveCheckMs = Clock::instance().nowMillis();
      looked = true;
      if (now != Presence::ours) {
        acceptMarker(*job, *marker);
        finishAndTell(*core, *job);
        co_return;
      }
      keepFollowing(*job);
    } else {
      job->log.release();
      job->heldMarker = false;
    }
    // A marker has already caused a process look in this round, or there is no process id to look
    // at.
    if (afterKill || looked || !job->pid) co_return;
    const qint64 nowMs = Clock::instance().nowMillis();
    // The log is read in each round, the process is looked at less often: with a poll every 500 ms
    // and a check every 2 s, about every fourth round gets past this line.
    if (nowMs - job->lastAliveCheckMs < core->settings.backgroundAliveCheck.count()) co_return;
    job->lastAliveCheckMs = nowMs;
    const Presence now = co_await presence(core, job);
    if (job->finished || core->disposed || job->stopping || now != Presence::gone) co_return;
    // The wrapper writes its marker just before it ends: a process that
    // ended after the read above left its exit code in the log since.
    if (const auto failure = job->log.readNew())
      throw CodeException(withSystemText(u"后台任务的输出读不出来"_s, *failure));
    if (const auto marker = findLastExitMarker(job->log.pending())) acceptMarker(*job, *marker);
    // A process that ended without writing a marker, for instance because it was killed from
    // outside, leaves no exit code behind.
    if (!job->exitCode) job->exitLost = true;
    finishAndTell(*core, *job);
  } catch (...) {
    // A failed read is logged and not passed on, so pollLoop survives it and tries again in its
    // next round.
    codeDebugLine(u"读后台任务 "_s + job->id + u" 的输出失败："_s + describeException(std::current_exception()));
  }
}

// Sleeps first and awaits each poll before the next sleep, so the rounds of one job never overlap.
// A stopped token ends the sleep with false and with it the loop.
QCoro::Task<> pollLoop(std::shared_ptr<Core> core, std::shared_ptr<Job> job, StopToken stop) {
  // Awaited tasks are named locals: g++ 12 miscompiles a co_await inside a
  // condition.
  while (true) {
    QCoro::Task<bool> waiting = Clock::instance().sleep(core->settings.backgroundPoll.count(), stop);
    const bool slept = co_await waiting;
    if (!slept || job->finished || core->disposed) co_return;
    co_await pollJob(core, job);
  }
}

// Sleeps through the time the job has left, then kills it and takes a last look at its log. A
// remaining time of zero or less counts as zero.
QCoro::Task<> lifetimeEnd(std::shared_ptr<Core> core, std::shared_ptr<Job> job, qint64 remainingMs, StopToken stop) {
  QCoro::Task<bool> living = Clock::instance().sleep(std::max<qint64>(0, remainingMs), stop);
  const bool lived = co_await living;
  if (!lived) co_return;
  if (job->finished || core->disposed) co_return;
  job->timedOut = true;
  // Set before the kill: a poll already waiting in its process look would otherwise see the
  // process gone and report that as the command's own end.
  job->stopping = true;
  co_await killJob(core, job);
  // Leaves a pause for output still on its way to the log. If a stop finishes the job meanwhile,
  // the token ends this sleep and the stop keeps the last word.
  QCoro::Task<bool> settling = Clock::instance().sleep(core->settings.backgroundAfterKill.count(), stop);
  const bool settled = co_await settling;
  if (!settled) co_return;
  // Preset for a kill that leaves no marker. The last look below replaces it when the command had
  // ended by itself just before.
  if (!job->exitCode) job->exitCode = -1;
  co_await pollJob(core, job, true);
  if (job->finished || core->disposed) co_return;
  finishAndTell(*core, *job);
}

// Both coroutines take their own shared pointers to core and job, so they run on after the caller
// returns and end through the job's token.
void startTimers(std::shared_ptr<Core> core, std::shared_ptr<Job> job, qint64 remainingMs) {
  runDetached(pollLoop(core, job, job->timers.token()));
  runDetached(lifetimeEnd(core, job, remainingMs, job->timers.token()));
}

// co_return copies: QCoro 0.8 moves from a non-const lvalue it returns.
QCoro::Task<QString> obtainFolder(std::shared_ptr<Core> core) {
  if (core->folder) co_return QString(*core->folder);
  const QString folder = co_await core->folderSource();
  if (trim(folder).isEmpty() || !makePrivateFolder(folder))
    throw CodeException(u"后台任务的文件夹建不起来："_s + folder + u"。"_s);
  // Tested again because another caller may have set the folder during the wait; both then go on
  // with the same path.
  if (!core->folder) core->folder = QDir(folder).absolutePath();
  co_return QString(*core->folder);
}

// Finished jobs beyond the newest few are forgotten; their logs stay.
void pruneFinished(Core &core) {
  std::vector<std::shared_ptr<Job>> finished;
  for (const auto &job : core.jobs)
    if (job->finished) finished.push_back(job);
  // A negative setting counts as 0, so no finished job is kept.
  const auto keep = static_cast<std::size_t>(std::max(core.settings.backgroundFinishedKept, 0));
  if (finished.size() <= keep) return;
  std::stable_sort(finished.begin(), finished.end(),
                   [](const auto &a, const auto &b) { return a->startedAt < b->startedAt; });
  // The list is sorted oldest first, so the cut leaves the ones to forget: with 8 finished and 5
  // to keep, the 3 oldest stay in it and are then erased from jobs.
  finished.resize(finished.size() - keep);
  std::erase_if(core.jobs, [&](const auto &job) {
    return std::find(finished.begin(), finished.end(), job) != finished.end();
  });
}

// Prepares the log and the wrapper, spawns the process and registers the job only after that, so a
// failure on the way leaves no entry for a command that never ran.
QCoro::Task<BackgroundTask> startJob(std::shared_ptr<Core> core, QString command,
                                     std::optional<QString> workingDirectory) {
  if (core->disposed) throw CodeException(closedRunnerMessage());
  const auto running = std::count_if(core->jobs.begin(), core->jobs.end(), [](const auto &job) { return !job->finished; });
  const int limit = core->settings.backgroundLimit;
  if (running >= limit) {
    throw CodeException(u"后台已经挂着 "_s + QString::number(running) + u" 个任务了（上限 "_s + QString::number(limit) +
                        u" 个）。先用 task_output 看看进度，或者用 task_stop 停掉一个再来。"_s);
  }
  // Finished jobs do not count towards the limit above, so pruning could not make room for a new
  // one. It happens only here; between starts more finished jobs may be listed.
  pruneFinished(*core);
  const QString workingFolder = resolveWorkingDirectory(workingDirectory);
  const QString folder = co_await obtainFolder(core);
  // dispose may have run during the wait. It empties jobs, so a job added now would be saved as
  // the only one and overwrite the registry kept for the next start.
  if (core->disposed) throw CodeException(closedRunnerMessage());

  // Nothing is awaited from here to the end, so no other coroutine on this thread gets in between
  // taking the number and registering the job.
  const QString id = u"bg-"_s + QString::number(++core->idCounter);
  const QDateTime startedAt = Clock::instance().nowLocal();
  // The start time keeps log names apart when a number comes round again, as after a registry that
  // could not be loaded.
  const QString logPath = QDir(folder).filePath(id + u'-' + QString::number(startedAt.toMSecsSinceEpoch()) + u".log"_s);
  // Made here, for its owner alone: the wrapper only appends, and a log the
  // shell created would take the umask's mode.
  QFile log(logPath);
  // NewOnly makes an existing file an error, so an older log is never emptied.
  if (!log.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
    throw CodeException(withSystemText(u"后台任务的日志文件建不起来："_s + logPath, log.errorString()) + u"。"_s);
  }
  log.close();
  const PlatformProfile &profile = *core->platform.profile;
  const QString script = core->writeCommandScript(command);
  const QString wrapper = writeScriptFile(folder, profile.scriptExtension(), profile.backgroundWrapperText(script, logPath));
  const ScriptInvocation invocation =
      core->launcher ? profile.launcherInvocation(*core->launcher, wrapper, workingFolder) : profile.scriptInvocation(wrapper);

  SpawnRequest request;
  request.kind = ChildKind::codeRun;
  request.program = invocation.program;
  request.arguments = invocation.arguments;
  request.windowsCommandLine = invocation.windowsCommandLine;
  request.workingDirectory = workingFolder;
  request.environment = utf8ChildEnvironment();
  std::shared_ptr<DetachedProcess> process;
  try {
    process = core->platform.spawner->startDetached(request);
  } catch (const SpawnError &error) {
    throw CodeException(u"起不来："_s + invocation.program + u" —— "_s + error.message());
  }

  auto job = std::make_shared<Job>(logPath);
  job->id = id;
  job->command = command;
  job->process = process;
  job->pid = process->pid();
  job->startedAt = startedAt;
  job->wrapperPath = wrapper;
  core->jobs.push_back(job);
  startTimers(core, job, core->settings.backgroundLifetime.count());
  // Written at once: should the application crash, the registry is what leads back to the running
  // process.
  save(*core);
  publish(*core, *job);
  co_return snapshot(*job, false, false);
}

// Polls once, kills, takes the last look and finishes. For a job that has already ended both
// blocks are skipped, and its state is saved, published and returned again.
QCoro::Task<BackgroundTask> stopJob(std::shared_ptr<Core> core, QString id) {
  if (core->disposed) throw CodeException(closedRunnerMessage());
  const auto job = core->find(id);
  if (!job) throw CodeException(u"没有这个后台任务："_s + id);
  if (!job->finished) {
    // A command that has just ended keeps its own exit code.
    co_await pollJob(core, job);
  }
  // The poll above may have finished the job, and then there is nothing left to kill.
  if (!job->finished) {
    job->stopping = true;
    co_await killJob(core, job);
    if (!job->exitCode) job->exitCode = -1;
    co_await pollJob(core, job, true);
    // The last look never finishes a job itself. If the lifetime timer got there first, this call
    // does nothing.
    finish(*job);
  }
  job->timers.requestStop();
  save(*core);
  publish(*core, *job);
  co_return snapshot(*job, false, false);
}

// Rebuilds jobs from the registry and sorts each into one of four cases: ended with a marker, gone
// without one, still within its lifetime, or too old and to be killed. Ids already in the list are
// skipped, so a repeated call does not double them.
QCoro::Task<> restoreJobs(std::shared_ptr<Core> core) {
  if (core->disposed) co_return;
  const QString folder = co_await obtainFolder(core);
  const QList<BackgroundRecord> records = BackgroundRegistry(folder).load();
  for (const BackgroundRecord &record : records) {
    if (core->disposed) co_return;
    if (core->find(record.id)) continue;
    auto job = std::make_shared<Job>(record.logPath);
    job->id = record.id;
    job->command = record.command;
    job->pid = record.pid;
    job->startedAt = record.startedAt;
    job->timedOut = record.timedOut;
    const Presence now = co_await presence(core, job);
    if (core->disposed) co_return;
    // Read after the process look, not before: a wrapper that was seen gone has written its last
    // line, so its marker cannot be missed.
    if (const auto failure = job->log.preload(TailBuffer::capacity))
      codeDebugLine(u"读后台任务 "_s + job->id + u" 的历史输出失败："_s + *failure);
    const qint64 ageMs = record.startedAt.msecsTo(Clock::instance().nowLocal());
    // A marker line is the wrapper's only once its process is gone.
    std::optional<ExitMarker> marker;
    if (now != Presence::ours) marker = findLastExitMarker(job->log.pending());
    if (marker && marker->exitCode) {
      acceptMarker(*job, *marker);
      job->endedAt = record.endedAt.value_or(Clock::instance().nowLocal());
      finish(*job);
    } else if (now == Presence::gone) {
      // A job stopped in an earlier run has no marker, only the -1 in its record. With neither,
      // the exit code counts as lost.
      job->exitCode = record.exitCode;
      job->endedAt = record.endedAt.value_or(Clock::instance().nowLocal());
      job->exitLost = !job->exitCode;
      finish(*job);
    } else if (ageMs < core->settings.backgroundLifetime.count()) {
      // An unknown process without a marker code also comes here while young enough; the polls
      // settle later whether it still runs.
      keepFollowing(*job);
      // Age counts from the first start, so time with the application closed uses up the lifetime
      // too: of 60 minutes, a job 45 minutes old has 15 left.
      startTimers(core, job, core->settings.backgroundLifetime.count() - ageMs);
    } else {
      co_await killJob(core, job);
      job->timedOut = true;
      job->exitCode = -1;
      job->endedAt = Clock::instance().nowLocal();
      finish(*job);
    }
    core->jobs.push_back(job);
    if (job->id.startsWith(u"bg-"_s)) {
      bool numeric = false;
      const int number = job->id.mid(3).toInt(&numeric);
      if (numeric) core->idCounter = std::max(core->idCounter, number);
    }
  }
  // Records the ends found above. With no records nothing is written, so a registry that could not
  // be read is not replaced by an empty list here.
  if (!records.isEmpty()) save(*core);
}

}  // namespace

BackgroundCommands::BackgroundCommands(BackgroundFolder folder, CodeRunnerPlatform platform,
                                       std::optional<QString> launcher, ProcessCodeRunnerSettings settings,
                                       ScriptWriter writeCommandScript)
    : core_(std::make_shared<Core>()) {
  core_->folderSource = std::move(folder);
  core_->platform = std::move(platform);
  core_->launcher = std::move(launcher);
  core_->settings = settings;
  core_->writeCommandScript = std::move(writeCommandScript);
}

// The coroutines keep Core alive themselves, so it takes the stop request, not the release of
// core_, to end them.
BackgroundCommands::~BackgroundCommands() {
  for (const auto &job : core_->jobs) job->timers.requestStop();
}

QCoro::Task<BackgroundTask> BackgroundCommands::start(QString command, std::optional<QString> workingDirectory) {
  return startJob(core_, std::move(command), std::move(workingDirectory));
}

// Hands out what the polls have collected and does not read the log itself, so the output is as
// fresh as the job's last poll.
BackgroundTask BackgroundCommands::read(const QString &id, bool full) {
  if (core_->disposed) throw CodeException(closedRunnerMessage());
  const auto job = core_->find(id);
  if (!job) {
    QStringList ids;
    for (const auto &known : core_->jobs) ids << known->id;
    throw CodeException(u"没有这个后台任务："_s + id + u"。"_s +
                        (ids.isEmpty() ? u"现在一个后台任务都没有。"_s
                                       : u"现在的任务是："_s + ids.join(u"、"_s) + u"。"_s));
  }
  return snapshot(*job, full, true);
}

QCoro::Task<BackgroundTask> BackgroundCommands::stop(QString id) { return stopJob(core_, std::move(id)); }

QList<BackgroundTask> BackgroundCommands::list() const {
  QList<BackgroundTask> tasks;
  if (core_->disposed) return tasks;
  for (const auto &job : core_->jobs) tasks << snapshot(*job, false, false);
  // Ids compare as text, so "bg-10" comes before "bg-2".
  std::sort(tasks.begin(), tasks.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
  return tasks;
}

QCoro::Task<> BackgroundCommands::restore() { return restoreJobs(core_); }

QCoro::AsyncGenerator<BackgroundTask> BackgroundCommands::updates(StopToken stop) {
  return core_->updates.listen(std::move(stop));
}

// Saves before clearing, since an emptied list would wipe the running commands from the registry.
// Coroutines that resume later see disposed and leave.
void BackgroundCommands::dispose() {
  if (core_->disposed) return;
  for (const auto &job : core_->jobs) job->timers.requestStop();
  save(*core_);
  core_->jobs.clear();
  core_->disposed = true;
  core_->updates.close();
}

}  // namespace q7
