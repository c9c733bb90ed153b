// The real program from exec to its first frames, then at rest, beside the
// smallest Qt Quick Controls window (minimal_window: a list of 200 labels)
// started the same way in the same run, since absolute figures move with the
// machine and its load. Each runs on an X server and session bus of its own
// (one per benchmark), the program with its data folder beside a copy of it:
// empty, or holding a 2,000-message conversation that opens at start.
//
// Per launch:
//   splash_ms    exec → the first frame drawn (the splash; for the minimal
//                window its list);
//   built_ms     exec → the application page finished behind the splash;
//   shell_ms     exec → the first frame finished after that;
//   home_ms      exec → the splash gone, the home page alone on screen;
//   idle_frames  frames drawn in the 5 s that follow a 1 s settle after the
//                splash has ended (nothing moves, so 0 is right);
//   cpu_pct      the program's CPU time (all its threads, Mesa's llvmpipe
//                drawing included) in those 5 s, in % of one core;
//   dirty_mb     Private_Dirty of /proc/<pid>/smaps_rollup at the end of
//                those seconds, with the process-group guard's where one runs
//                (guard_mb, its part); private_mb (clean + dirty) and rss_mb
//                beside it,
//                and the dirty memory by mapping: heap_mb (the malloc heap),
//                anon_mb (anonymous: other arenas, the JavaScript heap,
//                graphics buffers, thread stacks), libs_mb (the libraries'
//                data);
//   threads      the program's threads then (each holds a stack and often
//                a malloc arena of its own).
// "VisitEveryTab" clicks the sidebar's memory, skills and settings tabs once
// the home page is alone on screen, each a second after the last, and then
// rests as the others do: its dirty_mb beside startEmpty's is what the kept
// tabs cost. "ComposerFocused" clicks into the composer once the home page
// is alone and rests with the caret there: it blinks (each blink a frame of
// the whole window) until the desktop's blink time-out, 10 s without typing
// by GNOME's default, and then stays shown and draws nothing; that row
// settles past the time-out and measures over 10 s.
// The iteration time is splash_ms. "EmptyCache" gives every launch a cache
// folder of its own (Mesa's and Qt's shader caches start empty); the others
// share one, filled by a launch that is not counted.
//
// Frames are read from the scene graph's own logs (qt.scenegraph.renderloop
// and its timing lines), stamped on the monotonic clock by the message
// pattern, as is the program's "[app]" log; a pass that skipped drawing is
// not a frame. The logging itself costs a little. Build in a Release
// tree to measure (scripts/bench); the Debug tree's sanitizers slow
// everything down.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include "../services/storage/bench_support.h"
#include "services/storage/db_schema.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/preferences.h"
#include "services/storage/settings_store.h"
#include "support/headless_desktop.h"

namespace {

using namespace Qt::StringLiterals;
using namespace q7;
using bench::ensureApp;
using bench::sqlite;
using bench::wait;
using bench::waitVoid;

constexpr int kMessages = 2000;
constexpr int kSettleMs = 1000;
constexpr int kIdleMs = 5000;
constexpr int kBlinkTimeoutMs = 10'000;
constexpr int kFocusedIdleMs = 10'000;
constexpr int kStartLimitMs = 180'000;
constexpr char kConversation[] = "conv_bench";

struct Launch {
  double splashMs = 0;
  double builtMs = 0;
  double shellMs = 0;
  double homeMs = 0;
  int idleFrames = 0;
  double cpuPct = 0;
  double dirtyMb = 0;
  double privateMb = 0;
  double rssMb = 0;
  // Private_Dirty by kind of mapping: the malloc heap, anonymous mappings
  // (other malloc arenas, the JavaScript heap, graphics buffers) and the
  // libraries' own data.
  double heapMb = 0;
  double anonMb = 0;
  double libsMb = 0;
  double guardMb = 0;  // the process-group guard's part of dirtyMb
  int threads = 0;
};

// One stamped line of the program's log: "  12345.678 text".
struct Line {
  double ms = 0;
  QString text;
};

std::optional<Line> parseLine(const QString &raw) {
  const QString line = raw.trimmed();
  const qsizetype space = line.indexOf(u' ');
  if (space <= 0) return std::nullopt;
  bool ok = false;
  const double seconds = line.left(space).toDouble(&ok);
  if (!ok) return std::nullopt;
  return Line{seconds * 1000.0, line.mid(space + 1)};
}

// What is started and the lines that tell how far it got.
struct Program {
  QString path;
  QString ready;  // the home page alone on screen
  QString built;  // the application page finished; empty: no such step
};

// A program copied into a folder of its own so that its data folder
// ("userdata" beside it) is this benchmark's, seeded with the long
// conversation or left to the program to make.
class ProgramFolder {
 public:
  enum class Data { empty, longConversation };

  explicit ProgramFolder(Data data) {
    if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
    for (const char *folder : {"home", "config", "data", "app"})
      QDir().mkpath(dir_.filePath(QString::fromLatin1(folder)));
    program_ = dir_.filePath(u"app/q7"_s);
    if (!QFile::copy(q7::test::programPath(), program_))
      throw std::runtime_error("the program is not built: " + q7::test::programPath().toStdString());
    const QString userdata = dir_.filePath(u"app/userdata"_s);
    QDir().mkpath(userdata);
    if (data == Data::longConversation) seed(userdata);
  }

  Program program() const { return {program_, u"[app] splash done"_s, u"[app] application page ready"_s}; }
  QString path(const QString &relative) const { return dir_.filePath(relative); }

 private:
  static void seed(const QString &folder) {
    const QString database = QDir(folder).filePath(u"q7.db"_s);
    waitVoid(wait(DbSchema::open(database))->close());
    // Questions and Markdown answers with lists and code, as a long working
    // conversation has them.
    sqlite(database,
           u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
           "INSERT INTO messages (id, role, content, created_at, images, attachments, origin, seq, conversation_id) "
           "SELECT printf('msg_%06d', i), CASE i % 2 WHEN 1 THEN 'user' ELSE 'assistant' END, "
           "CASE i % 2 WHEN 1 THEN printf('第 %d 个问题：这个函数为什么慢？', i) "
           "ELSE printf('## 第 %d 个回答\n\n- 先看循环里的**分配**\n- 再看 `std::map` 的查找\n\n"
           "```cpp\nfor (auto &item : items) total += item.size();\n```\n\n改完再量一次。', i) END, "
           "1700000000000 + i * 1000, '[]', '[]', 'chat', i, '%2' FROM n;"
           "INSERT INTO conversations (id, title, created_at, updated_at) "
           "VALUES ('%2', '性能调查', 1700000000000, 1700000000000 + %1 * 1000);"_s.arg(kMessages)
               .arg(QString::fromLatin1(kConversation)));
    auto files = wait(FilePreferencesStore::open(folder));
    SettingsStore settings(std::make_shared<Preferences>(files));
    waitVoid(settings.setLastConversationId(QString::fromLatin1(kConversation)));
  }

  QTemporaryDir dir_;
  QString program_;
};

// The clock the message pattern's "%{time boot}" reads.
double monotonicMs() { return double(QDeadlineTimer::current().deadline()); }

void pumpFor(int ms, const std::function<bool()> &until = {}) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    if (until && until()) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
}

void readMappings(qint64 pid, Launch &launch) {
  QFile smaps(u"/proc/%1/smaps"_s.arg(pid));
  if (!smaps.open(QIODevice::ReadOnly)) return;
  double *kind = nullptr;
  for (const QByteArray &row : smaps.readAll().split('\n')) {
    const QList<QByteArray> fields = row.simplified().split(' ');
    if (fields.size() >= 5 && fields[0].contains('-')) {
      // A mapping's head line: range, rights, offset, device, inode, name.
      const QByteArray name = fields.size() >= 6 ? fields[5] : QByteArray();
      kind = name == "[heap]" ? &launch.heapMb : name.isEmpty() ? &launch.anonMb
             : name.contains(".so") ? &launch.libsMb : nullptr;
    } else if (fields.size() >= 2 && fields[0] == "Private_Dirty:" && kind != nullptr) {
      *kind += fields[1].toDouble() / 1024.0;
    }
  }
}

// With Q7_BENCH_SMAPS set to a folder, each launch's whole smaps is kept
// there for a breakdown by mapping, and its threads' names beside it.
void keepMappings(qint64 pid) {
  const QString folder = qEnvironmentVariable("Q7_BENCH_SMAPS");
  if (folder.isEmpty()) return;
  static int launchCount = 0;
  // /proc files have no size, so QFile::copy would copy nothing.
  QFile from(u"/proc/%1/smaps"_s.arg(pid));
  QFile to(u"%1/launch-%2.smaps"_s.arg(folder).arg(++launchCount));
  if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly)) to.write(from.readAll());
  // And the threads' names, one a line.
  QFile names(u"%1/launch-%2.threads"_s.arg(folder).arg(launchCount));
  if (!names.open(QIODevice::WriteOnly)) return;
  for (const QString &task : QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(u"/proc/%1/task/%2/comm"_s.arg(pid).arg(task));
    if (comm.open(QIODevice::ReadOnly)) names.write(comm.readAll());
  }
}

int threadCount(qint64 pid) {
  QFile status(u"/proc/%1/status"_s.arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &row : status.readAll().split('\n'))
    if (row.startsWith("Threads:")) return row.mid(8).trimmed().toInt();
  return 0;
}

void readRollup(qint64 pid, Launch &launch) {
  QFile rollup(u"/proc/%1/smaps_rollup"_s.arg(pid));
  if (!rollup.open(QIODevice::ReadOnly)) return;
  for (const QByteArray &row : rollup.readAll().split('\n')) {
    const QList<QByteArray> fields = row.simplified().split(' ');
    if (fields.size() < 2) continue;
    const double mb = fields[1].toDouble() / 1024.0;
    if (fields[0] == "Rss:") launch.rssMb += mb;
    if (fields[0] == "Private_Dirty:") launch.dirtyMb += mb;
    if (fields[0] == "Private_Clean:" || fields[0] == "Private_Dirty:") launch.privateMb += mb;
  }
}

// The program's process-group guard (q7-group-guard, its child once a
// server or hook has started), or 0: its memory is the program's too.
qint64 groupGuardOf(qint64 pid) {
  for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 child = entry.toLongLong(&number);
    if (!number) continue;
    QFile stat(u"/proc/%1/stat"_s.arg(child));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (line.contains("(q7-group-guard)") && fields.size() > 1 && fields[1].toLongLong() == pid) return child;
  }
  return 0;
}

enum class Tabs { chatOnly, visitEvery };
enum class Composer { unfocused, focused };

// User and system time of every thread of the process, in seconds.
double cpuSeconds(qint64 pid) {
  QFile stat(u"/proc/%1/stat"_s.arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = stat.readAll();
  // The command name may hold blanks; the fields after it are plain.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  const double ticks = fields[11].toDouble() + fields[12].toDouble();
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// The window's sidebar tabs clicked one after the other (the window is 1200
// x 800: the sidebar's tab row sits above its 50 px model chip, three tabs
// 80 px wide from 10 px in).
void visitEveryTab(test::HeadlessDesktop &desktop) {
  const std::optional<QByteArray> found = desktop.run(u"xdotool"_s, {u"search"_s, u"--name"_s, u"^tolvane v38$"_s});
  const QString window = found ? QString::fromLatin1(found->split('\n').value(0)).trimmed() : QString();
  if (window.isEmpty()) throw std::runtime_error("the window was not found");
  for (int tab = 0; tab < 3; ++tab) {
    if (!desktop.run(u"xdotool"_s, {u"mousemove"_s, u"--window"_s, window, QString::number(50 + 80 * tab),
                                    QString::number(800 - 50 - 23), u"click"_s, u"1"_s}))
      throw std::runtime_error("xdotool failed");
    pumpFor(kSettleMs);
  }
}

// A click into the composer of the window (1200 x 800: the chat beside the
// 260 px sidebar, the composer's text line some 90 px above the bottom).
void focusComposer(test::HeadlessDesktop &desktop) {
  const std::optional<QByteArray> found = desktop.run(u"xdotool"_s, {u"search"_s, u"--name"_s, u"^tolvane v38$"_s});
  const QString window = found ? QString::fromLatin1(found->split('\n').value(0)).trimmed() : QString();
  if (window.isEmpty()) throw std::runtime_error("the window was not found");
  if (!desktop.run(u"xdotool"_s, {u"mousemove"_s, u"--window"_s, window, u"600"_s, u"710"_s, u"click"_s, u"1"_s}))
    throw std::runtime_error("xdotool failed");
  // The pointer leaves the window: resting, it would light the glass under it.
  desktop.run(u"xdotool"_s, {u"mousemove"_s, u"1500"_s, u"980"_s});
}

// Starts the program, waits for the splash to end and the window to rest,
// measures, and ends it with the signal a session's end sends.
Launch launchOnce(test::HeadlessDesktop &desktop, const Program &program, const QString &home,
                  const QString &cache, Tabs tabs = Tabs::chatOnly, Composer composer = Composer::unfocused) {
  QProcessEnvironment environment = desktop.environment();
  environment.remove(u"QT_QUICK_BACKEND"_s);
  for (const char *folder : {"home", "config", "data"}) QDir().mkpath(home + u'/' + QLatin1StringView(folder));
  environment.insert(u"HOME"_s, home + u"/home"_s);
  environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
  environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
  environment.insert(u"XDG_CACHE_HOME"_s, cache);
  environment.insert(u"QT_LOGGING_RULES"_s,
                     u"qt.scenegraph.time.renderloop.debug=true;qt.scenegraph.renderloop.debug=true"_s);
  environment.insert(u"QT_MESSAGE_PATTERN"_s, u"%{time boot} %{message}"_s);
  environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:detect_stack_use_after_return=0"_s);

  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  QList<Line> lines;
  QByteArray pending;
  QObject::connect(&process, &QProcess::readyReadStandardError, [&] {
    pending += process.readAllStandardError();
    qsizetype end = 0;
    while ((end = pending.indexOf('\n')) >= 0) {
      if (std::optional<Line> line = parseLine(QString::fromUtf8(pending.left(end)))) lines.append(*line);
      pending.remove(0, end + 1);
    }
  });
  const auto seen = [&](const QString &text) -> std::optional<double> {
    if (text.isEmpty()) return std::nullopt;
    for (const Line &line : lines)
      if (line.text.contains(text)) return line.ms;
    return std::nullopt;
  };

  const double start = monotonicMs();
  process.start(program.path, {});
  if (!process.waitForStarted(30'000)) throw std::runtime_error("the program did not start");
  pumpFor(kStartLimitMs, [&] { return seen(program.ready) || process.state() == QProcess::NotRunning; });
  const std::optional<double> ready = seen(program.ready);
  if (!ready) {
    process.kill();
    process.waitForFinished(30'000);
    throw std::runtime_error("the program never showed its home page");
  }
  if (tabs == Tabs::visitEvery) visitEveryTab(desktop);
  if (composer == Composer::focused) focusComposer(desktop);
  const bool focused = composer == Composer::focused;
  pumpFor(focused ? kBlinkTimeoutMs + kSettleMs : kSettleMs);
  const double cpuFrom = cpuSeconds(process.processId());
  const double idleFrom = monotonicMs();
  pumpFor(focused ? kFocusedIdleMs : kIdleMs);
  const double idleTo = monotonicMs();
  const double cpuTo = cpuSeconds(process.processId());

  Launch launch;
  launch.cpuPct = 100.0 * (cpuTo - cpuFrom) / ((idleTo - idleFrom) / 1000.0);
  launch.homeMs = *ready - start;
  readRollup(process.processId(), launch);
  if (const qint64 guard = groupGuardOf(process.processId())) {
    Launch alone;
    readRollup(guard, alone);
    launch.guardMb = alone.dirtyMb;
    readRollup(guard, launch);
  }
  readMappings(process.processId(), launch);
  launch.threads = threadCount(process.processId());
  keepMappings(process.processId());
  process.terminate();
  if (!process.waitForFinished(60'000)) {
    process.kill();
    process.waitForFinished(30'000);
  }

  const std::optional<double> built = seen(program.built);
  if (built) launch.builtMs = *built - start;
  bool splashFrame = false;
  bool shellFrame = false;
  // The loop's pass before the window has a surface logs a timing line
  // too, after "skipping render"; it draws nothing.
  bool skipped = false;
  for (const Line &line : lines) {
    if (line.text.contains(u"syncAndRender: start"_s)) skipped = false;
    if (line.text.contains(u"skipping render"_s) || line.text.contains(u"render aborted"_s)) skipped = true;
    if (!line.text.contains(u"rame rendered"_s) || skipped) continue;
    if (!splashFrame) {
      launch.splashMs = line.ms - start;
      splashFrame = true;
    }
    if (!shellFrame && built && line.ms >= *built) {
      launch.shellMs = line.ms - start;
      shellFrame = true;
    }
    if (line.ms >= idleFrom && line.ms < idleTo) ++launch.idleFrames;
  }
  if (!splashFrame || (built && !shellFrame)) throw std::runtime_error("no frame timing lines in the log");
  return launch;
}

void report(benchmark::State &state, const QList<Launch> &launches, bool application) {
  Launch sum;
  for (const Launch &l : launches) {
    sum.splashMs += l.splashMs;
    sum.builtMs += l.builtMs;
    sum.shellMs += l.shellMs;
    sum.homeMs += l.homeMs;
    sum.idleFrames += l.idleFrames;
    sum.cpuPct += l.cpuPct;
    sum.dirtyMb += l.dirtyMb;
    sum.privateMb += l.privateMb;
    sum.rssMb += l.rssMb;
    sum.heapMb += l.heapMb;
    sum.anonMb += l.anonMb;
    sum.libsMb += l.libsMb;
    sum.guardMb += l.guardMb;
    sum.threads += l.threads;
  }
  const double n = launches.isEmpty() ? 1 : double(launches.size());
  state.counters["splash_ms"] = sum.splashMs / n;
  if (application) {
    state.counters["built_ms"] = sum.builtMs / n;
    // Finished before the splash's 600 ms intro ends, the page costs the
    // exit animation nothing.
    state.counters["built_after_splash_ms"] = (sum.builtMs - sum.splashMs) / n;
    state.counters["shell_ms"] = sum.shellMs / n;
    state.counters["home_ms"] = sum.homeMs / n;
    // The splash's own animations take 1,020 ms from its first frame.
    state.counters["home_after_splash_ms"] = (sum.homeMs - sum.splashMs) / n;
  }
  state.counters["idle_frames"] = sum.idleFrames / n;
  state.counters["cpu_pct"] = sum.cpuPct / n;
  state.counters["dirty_mb"] = sum.dirtyMb / n;
  state.counters["private_mb"] = sum.privateMb / n;
  state.counters["rss_mb"] = sum.rssMb / n;
  state.counters["heap_mb"] = sum.heapMb / n;
  state.counters["anon_mb"] = sum.anonMb / n;
  state.counters["libs_mb"] = sum.libsMb / n;
  state.counters["guard_mb"] = sum.guardMb / n;
  state.counters["threads"] = sum.threads / n;
}

enum class Cache { warm, empty };

void run(benchmark::State &state, const std::function<Program(const ProgramFolder *)> &program,
         std::optional<ProgramFolder::Data> data, Cache cacheKind, Tabs tabs = Tabs::chatOnly,
         Composer composer = Composer::unfocused) {
  ensureApp();
  test::HeadlessDesktop desktop({.windowManager = false, .screen = u"1600x1000x24"_s});
  if (!desktop.ok()) {
    state.SkipWithError(desktop.error().toStdString().c_str());
    return;
  }
  try {
    std::unique_ptr<ProgramFolder> folder;
    if (data) folder = std::make_unique<ProgramFolder>(*data);
    const Program started = program(folder.get());
    QTemporaryDir scratch;
    int fresh = 0;
    const QString shared = scratch.filePath(u"shared"_s);
    const QString home = folder ? folder->path(u""_s) : scratch.path();
    if (cacheKind == Cache::warm) launchOnce(desktop, started, home, shared);
    QList<Launch> launches;
    for (auto _ : state) {
      const QString cache = cacheKind == Cache::warm ? shared : scratch.filePath(u"empty-%1"_s.arg(fresh++));
      const Launch launch = launchOnce(desktop, started, home, cache, tabs, composer);
      state.SetIterationTime(launch.splashMs / 1000.0);
      launches.append(launch);
    }
    report(state, launches, folder != nullptr);
  } catch (const std::exception &error) {
    state.SkipWithError(error.what());
  }
}

Program q7Program(const ProgramFolder *folder) { return folder->program(); }

void minimalWindow(benchmark::State &state) {
  run(
      state,
      [](const ProgramFolder *) {
        return Program{test::helperProgram(u"minimal_window"_s), u"[minimal] first frame"_s, {}};
      },
      std::nullopt, Cache::warm);
}
BENCHMARK(minimalWindow)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void startEmpty(benchmark::State &state) { run(state, q7Program, ProgramFolder::Data::empty, Cache::warm); }
BENCHMARK(startEmpty)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void startEmptyAndVisitEveryTab(benchmark::State &state) {
  run(state, q7Program, ProgramFolder::Data::empty, Cache::warm, Tabs::visitEvery);
}
BENCHMARK(startEmptyAndVisitEveryTab)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void startWithLongConversation(benchmark::State &state) {
  run(state, q7Program, ProgramFolder::Data::longConversation, Cache::warm);
}
BENCHMARK(startWithLongConversation)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void startWithLongConversationComposerFocused(benchmark::State &state) {
  run(state, q7Program, ProgramFolder::Data::longConversation, Cache::warm, Tabs::chatOnly, Composer::focused);
}
BENCHMARK(startWithLongConversationComposerFocused)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void startWithEmptyCache(benchmark::State &state) {
  run(state, q7Program, ProgramFolder::Data::longConversation, Cache::empty);
}
BENCHMARK(startWithEmptyCache)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
