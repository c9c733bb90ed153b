// Background commands through the process code runner, with real detached
// processes, real log files and a real registry file.

#include "services/code/background_commands.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

#include "core/util/clock.h"
#include "core/util/json.h"
#include "services/code/process_code_runner.h"
#include "services/platform/posix_process_spawner.h"
#include "support/processes.h"
#include "support/code_refusal.h"
#include "support/idle_tree_killer.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {
namespace {

// The folder is taken by value, so the coroutine keeps its own copy for as long as it runs.
QCoro::Task<QString> yieldFolder(QString folder) { co_return folder; }

// What a platform that names only the image (tasklist) answers, by pid.
class ImageLookup final : public ProcessLookup {
 public:
  QCoro::Task<ProcessLook> look(qint64 pid) override {
    ProcessLook look;
    // Any pid without a line below is reported as gone.
    look.state = ProcessLook::State::gone;
    // The name is in capitals on purpose of the check: the test that uses it expects CMD.EXE to be
    // recognised as the interpreter.
    if (pid == 111) look = {ProcessLook::State::running, std::nullopt, u"CMD.EXE"_s};
    if (pid == 222) look = {ProcessLook::State::running, std::nullopt, u"chrome.exe"_s};
    if (pid == 333) look = {ProcessLook::State::unknown, std::nullopt, {}};
    co_return look;
  }
};



// Kills for real, then answers late: the polls go on while a stop waits.
class SlowTreeKiller final : public TreeKiller {
 public:
  QCoro::Task<QString> killTree(qint64 pid) override {
    auto killing = real_->killTree(pid);
    // The kill has finished before the wait begins, so polls during the wait can find the process
    // gone although stopBackground has not returned yet.
    const QString failure = co_await killing;
    QCoro::Task<bool> waiting = Clock::instance().sleep(300, {});
    co_await waiting;
    co_return failure;
  }

 private:
  std::shared_ptr<TreeKiller> real_ = defaultTreeKiller();
};

// A file that cannot be opened reads as empty bytes, so callers cannot tell a missing file from an
// empty one.
QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the files that the shell loops in these tests wait for. ASSERT_TRUE leaves only this
// helper, so the calling test goes on after a failure here.
void touch(const QString &path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

using test::refusal;

// Collects updates until there are count of them, or fewer if the stream ends first. The size is
// checked after adding, so a count of 0 would never match and would read to the end of the stream.
// The stream is taken by value and so lives as long as the task.
QCoro::Task<std::vector<BackgroundTask>> firstUpdates(QCoro::AsyncGenerator<BackgroundTask> stream, std::size_t count) {
  std::vector<BackgroundTask> tasks;
  QCORO_FOREACH(BackgroundTask task, stream) {
    tasks.push_back(task);
    if (tasks.size() == count) break;
  }
  co_return tasks;
}

// Gives each test a temporary folder that holds the registry, the logs, the scripts and the
// commands' working directory. Runners made in one test share that folder, which is how a second
// runner can stand for the app after a restart. The pids and runners gathered along the way are
// what TearDown cleans up.
class BackgroundCommandsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Whatever a failed test left running: only groups still led by one of
    // this test's wrappers (an id may have been given to another by now).
    for (qint64 pid : started)
      if (readAll(u"/proc/%1/cmdline"_s.arg(pid)).contains(QFile::encodeName(root.path())))
        ::killpg(static_cast<pid_t>(pid), SIGKILL);
    // Let the runners' timers see their stop and end.
    for (const auto &runner : runners) test::await(runner->dispose());
    test::pump(30);
  }

  // Fast polls and liveness checks keep the real waits short.
  static ProcessCodeRunnerSettings quick() {
    ProcessCodeRunnerSettings settings;
    settings.backgroundPoll = 50ms;
    settings.backgroundAliveCheck = 100ms;
    return settings;
  }

  // The script folder and launcher locator are overwritten whatever the caller passes, so a test's
  // platform can only choose the other parts, such as the tree killer or the process lookup. Each
  // runner is also kept in runners, so TearDown disposes it even when the test does not.
  std::shared_ptr<ProcessCodeRunner> makeRunner(ProcessCodeRunnerSettings settings = quick(),
                                                CodeRunnerPlatform platform = {}) {
    platform.scriptFolder = root.filePath(u"q7-code"_s);
    platform.launcherLocator = std::make_shared<FixedLauncherLocator>();
    const QString folder = backgroundFolder();
    auto runner = std::make_shared<ProcessCodeRunner>([folder] { return yieldFolder(folder); }, platform, settings);
    runners.push_back(runner);
    return runner;
  }

  QString backgroundFolder() const { return root.filePath(u"support/background"_s); }
  QString work(const QString &name) const { return root.filePath(name); }
  QString registryPath() const { return QDir(backgroundFolder()).filePath(u"background-tasks.json"_s); }

  // Parsed from disk at each call, so tests see what the runner has saved and not what it holds in
  // memory. A file that is missing or does not parse gives an empty Json value.
  Json registry() const { return parseJson(QByteArrayView(readAll(registryPath()))).value_or(Json()); }
  Json record(const QString &id) const {
    for (const Json &entry : registry())
      if (entry.value("id", "") == id.toStdString()) return entry;
    return Json();
  }
  // Remembers the pid for TearDown as well as returning it. Zero is left out because killpg with 0
  // signals the caller's own group, which would be the test program itself.
  qint64 pidOf(const QString &id) {
    const qint64 pid = record(id).value("pid", qint64{0});
    if (pid > 0) started.push_back(pid);
    return pid;
  }

  // Runs the command in root, so a relative name such as go in a command is the same file as
  // work("go"). The pid is looked up at once, which relies on the record being saved by the time
  // startBackground returns.
  BackgroundTask start(ProcessCodeRunner &runner, const QString &command) {
    CommandRequest request;
    request.command = command;
    request.workingDirectory = root.path();
    BackgroundTask task = test::await(runner.startBackground(request));
    pidOf(task.id);
    return task;
  }

  // Looks through listBackground, which does not move the read cursor. The output it shows is what
  // readBackground has not handed out yet, so tests can wait on it and still read the same text
  // afterwards.
  static std::optional<BackgroundTask> find(ProcessCodeRunner &runner, const QString &id) {
    for (const BackgroundTask &task : test::await(runner.listBackground()))
      if (task.id == id) return task;
    return std::nullopt;
  }
  // Lists once per try until the task has ended, then once more for the result. On a timeout the
  // failure is recorded and the task is returned as it stands, so the checks that follow still
  // run.
  static BackgroundTask waitFinished(ProcessCodeRunner &runner, const QString &id) {
    EXPECT_TRUE(test::pumpUntil([&] { return !find(runner, id).value_or(BackgroundTask{}).running; })) << id.toStdString();
    return find(runner, id).value_or(BackgroundTask{});
  }

  QTemporaryDir root;
  std::vector<qint64> started;
  std::vector<std::shared_ptr<ProcessCodeRunner>> runners;
};

TEST_F(BackgroundCommandsTest, ExitCodeArrivesThroughTheMarker) {
  auto runner = makeRunner();
  StopSource stop;
  // A QCoro task starts at once, so the stream is already being followed when the command starts.
  // Two updates are awaited: one for the start and one for the end.
  auto updates = firstUpdates(runner->backgroundUpdates(stop.token()), 2);
  // The blanks around the command are trimmed off in the stored text. One half of the output goes
  // to stderr, to show that both streams end up in the same log in order.
  const BackgroundTask first = start(*runner, u"  printf hi; printf ' 错' >&2; exit 3  "_s);
  EXPECT_EQ(first.id, u"bg-1"_s);
  EXPECT_EQ(first.command, u"printf hi; printf ' 错' >&2; exit 3"_s);
  EXPECT_TRUE(first.running);
  EXPECT_EQ(first.note, u"它还活着。关掉 App 也不会停，下次打开还能接上。"_s);

  const BackgroundTask done = waitFinished(*runner, u"bg-1"_s);
  EXPECT_EQ(done.exitCode, 3);
  EXPECT_EQ(done.output, u"hi 错"_s);
  EXPECT_EQ(done.note, std::nullopt);
  EXPECT_FALSE(done.truncatedHead || done.timedOut);
  EXPECT_TRUE(done.toModelText().startsWith(u"任务 bg-1：printf hi; printf ' 错' >&2; exit 3\n已经结束，退出码：3，用时 "_s))
      << done.toModelText().toStdString();

  // The log holds the output and then the marker line; the registry the end.
  const QStringList logs = QDir(backgroundFolder()).entryList({u"bg-1-*.log"_s});
  ASSERT_EQ(logs.size(), 1);
  // The output has no final newline, so the marker follows straight after the three bytes of 错. It
  // must still be found and cut off, which is why the task's output above is just "hi 错".
  EXPECT_EQ(readAll(QDir(backgroundFolder()).filePath(logs.first())), "hi \xe9\x94\x99__TOLVANE_EXIT__=[3]\n");
  // Its folder, log and wrapper are its user's alone, whatever the umask.
  const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                      QFile::WriteOther | QFile::ExeOther;
  EXPECT_EQ(QFileInfo(backgroundFolder()).permissions() & others, QFile::Permissions());
  for (const QString &name : QDir(backgroundFolder()).entryList(QDir::Files)) {
    EXPECT_EQ(QFileInfo(QDir(backgroundFolder()).filePath(name)).permissions() & others, QFile::Permissions())
        << name.toStdString();
  }
  const Json saved = record(u"bg-1"_s);
  EXPECT_EQ(saved.value("exitCode", 0), 3);
  EXPECT_TRUE(saved.contains("endedAt"));
  EXPECT_EQ(fromStd(saved.value("logPath", "")), QDir(backgroundFolder()).filePath(logs.first()));

  const std::vector<BackgroundTask> told = test::await(updates);
  // Asserted, not just expected, because the lines below index both entries.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[0].running);
  EXPECT_FALSE(told[1].running);
  EXPECT_EQ(told[1].exitCode, 3);
}

TEST_F(BackgroundCommandsTest, ReadCursorsAndStop) {
  auto runner = makeRunner();
  const QString go = work(u"go"_s);
  start(*runner, u"echo one; while [ ! -e go ]; do sleep 0.02; done; echo two; sleep 30"_s);
  const qint64 pid = pidOf(u"bg-1"_s);
  // Output shows while the command waits; nothing is held back but what
  // could still become the marker line.
  ASSERT_TRUE(test::pumpUntil([&] { return find(*runner, u"bg-1"_s)->output == u"one\n"_s; }));
  // With false, a read returns what came after the previous read and moves the cursor. The first
  // call gives "one\n" and the next gives nothing, as the command is still waiting for the file
  // go.
  EXPECT_EQ(test::await(runner->readBackground(u"bg-1"_s, false)).output, u"one\n"_s);
  const BackgroundTask nothingNew = test::await(runner->readBackground(u"bg-1"_s, false));
  EXPECT_EQ(nothingNew.output, QString());
  EXPECT_TRUE(nothingNew.toModelText().contains(u"（这段时间没有新输出）"_s));
  touch(go);
  ASSERT_TRUE(test::pumpUntil([&] { return find(*runner, u"bg-1"_s)->output == u"two\n"_s; }));
  EXPECT_EQ(test::await(runner->readBackground(u"bg-1"_s, false)).output, u"two\n"_s);
  // With true, a read returns all the kept output, old and new, and leaves the cursor at the end:
  // the next read with false is empty.
  EXPECT_EQ(test::await(runner->readBackground(u"bg-1"_s, true)).output, u"one\ntwo\n"_s);
  EXPECT_EQ(test::await(runner->readBackground(u"bg-1"_s, false)).output, QString());

  const BackgroundTask stopped = test::await(runner->stopBackground(u"bg-1"_s));
  EXPECT_FALSE(stopped.running);
  // A stopped command gets -1, since it never reached its own exit. The registry must hold the
  // same value.
  EXPECT_EQ(stopped.exitCode, -1);
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); }));
  EXPECT_EQ(record(u"bg-1"_s).value("exitCode", 0), -1);
  // Stopping a task that has already ended is no error and returns the same result again.
  EXPECT_EQ(test::await(runner->stopBackground(u"bg-1"_s)).exitCode, -1);

  EXPECT_EQ(refusal(runner->readBackground(u"bg-9"_s, false)), u"没有这个后台任务：bg-9。现在的任务是：bg-1。"_s);
  EXPECT_EQ(refusal(runner->stopBackground(u"bg-9"_s)), u"没有这个后台任务：bg-9"_s);
  CommandRequest blank;
  blank.command = u" \n"_s;
  EXPECT_EQ(refusal(runner->startBackground(blank)), u"命令是空的，没东西可跑。"_s);
  CommandRequest elsewhere;
  elsewhere.command = u"true"_s;
  elsewhere.workingDirectory = work(u"missing"_s);
  EXPECT_EQ(refusal(runner->startBackground(elsewhere)), u"工作目录不存在："_s + work(u"missing"_s));

  test::await(runner->dispose());
  // This request also names a missing directory, yet the answer is that the runner is closed, so
  // that check comes first.
  EXPECT_EQ(refusal(runner->startBackground(elsewhere)), u"代码执行器已经关掉了。"_s);
  EXPECT_EQ(refusal(runner->readBackground(u"bg-1"_s, true)), u"代码执行器已经关掉了。"_s);
  EXPECT_EQ(refusal(runner->stopBackground(u"bg-1"_s)), u"代码执行器已经关掉了。"_s);
  EXPECT_TRUE(test::await(runner->listBackground()).isEmpty());
  // On a closed runner, listing and restoring end quietly, while start, read and stop are refused.
  test::await(runner->restoreBackground());
  // The registry file still lists bg-1, but a new runner knows no tasks until restoreBackground
  // has run.
  EXPECT_EQ(refusal(makeRunner()->readBackground(u"bg-1"_s, false)), u"没有这个后台任务：bg-1。现在一个后台任务都没有。"_s);
}

TEST_F(BackgroundCommandsTest, LongOutputKeepsTheNewestTail) {
  auto runner = makeRunner();
  // Writes 100,000 letters, a newline and "end\n", 100,005 bytes in all. At most 74,240 may be
  // kept, so at least 25,765 must go from the front.
  start(*runner, u"head -c 100000 /dev/zero | tr '\\0' x; echo; echo end"_s);
  const BackgroundTask done = waitFinished(*runner, u"bg-1"_s);
  EXPECT_EQ(done.exitCode, 0);
  EXPECT_TRUE(done.truncatedHead);
  const BackgroundTask all = test::await(runner->readBackground(u"bg-1"_s, true));
  EXPECT_GE(all.output.size(), 65'536);
  EXPECT_LE(all.output.size(), 74'240);
  EXPECT_TRUE(all.output.endsWith(u"xxx\nend\n"_s));
  EXPECT_TRUE(all.toModelText().contains(u"⚠️ 输出太长，前面那段已经丢掉了"_s));
}

// The script writes 30,000 characters of three bytes each, 90,000 bytes in all. As 1,000 is no
// multiple of 3, the first write ends after 333 characters and one byte of the next, so a reader
// that decoded each piece alone would break characters.
TEST_F(BackgroundCommandsTest, ChineseReadPieceByPieceHasNoReplacementCharacters) {
  auto runner = makeRunner();
  QFile script(work(u"chinese.py"_s));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // 1,000-byte writes split the three-byte characters all the time.
  script.write("import sys, time\n"
               "data = ''.join(chr(0x4e00 + i % 2000) for i in range(30000)).encode()\n"
               "for i in range(0, len(data), 1000):\n"
               "    sys.stdout.buffer.write(data[i:i + 1000]); sys.stdout.flush(); time.sleep(0.002)\n");
  script.close();
  start(*runner, u"python3 chinese.py"_s);
  QString seen;
  bool running = true;
  while (running) {
    const BackgroundTask piece = test::await(runner->readBackground(u"bg-1"_s, false));
    seen += piece.output;
    running = piece.running;
    test::pump(15);
  }
  // Picks up anything that was not yet handed out when the last piece reported the end.
  seen += test::await(runner->readBackground(u"bg-1"_s, false)).output;
  QString expected;
  for (int i = 0; i < 30'000; ++i) expected += QChar(0x4e00 + i % 2000);
  // U+FFFD is what a decoder puts in place of bytes it cannot read, so a single one means a
  // character was cut.
  EXPECT_FALSE(seen.contains(QChar(0xFFFD)));
  // The tail keeps the newest part; what was read is that part, whole.
  EXPECT_TRUE(expected.endsWith(seen.right(20'000)));
  // Needed beside the check above: right() returns a shorter string whole, and endsWith() accepts
  // an empty one, so too little output would pass there.
  EXPECT_EQ(seen.right(20'000).size(), 20'000);
}

TEST_F(BackgroundCommandsTest, AKilledWrapperEndsWithoutAnExitCode) {
  auto runner = makeRunner();
  start(*runner, u"echo started; sleep 30"_s);
  const qint64 pid = pidOf(u"bg-1"_s);
  // Must stop the test here, since kill with pid 0 would signal the test's own process group.
  ASSERT_GT(pid, 0);
  // Waits until the output has been seen, so that the kill cannot come before the command has
  // written it.
  ASSERT_TRUE(test::pumpUntil([&] { return find(*runner, u"bg-1"_s)->output == u"started\n"_s; }));
  // Only the wrapper is killed, not its group. It dies before it can write the marker, so the end
  // can be noticed only by the process being gone.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  const BackgroundTask done = waitFinished(*runner, u"bg-1"_s);
  // No value at all, unlike the -1 of a command stopped through the runner: here nobody knows how
  // it ended.
  EXPECT_EQ(done.exitCode, std::nullopt);
  EXPECT_EQ(done.note, u"进程已经不在了（可能被杀掉或者自己崩了），没拿到退出码。"_s);
  EXPECT_TRUE(done.toModelText().contains(u"已经结束，退出码：null，用时 "_s));
  EXPECT_EQ(done.output, u"started\n"_s);
  // The command outlived its wrapper in the wrapper's group.
  ::killpg(static_cast<pid_t>(pid), SIGKILL);
}

TEST_F(BackgroundCommandsTest, OutputThatLooksLikeTheMarkerDoesNotEndTheCommand) {
  CodeRunnerPlatform platform;
  platform.treeKiller = std::make_shared<SlowTreeKiller>();
  auto runner = makeRunner(quick(), platform);
  // This command prints a line that matches the marker exactly, with code 0, and then goes on. The
  // next one prints the same text after other characters on its line. Neither may count as the end
  // while the process lives.
  start(*runner, u"echo '__TOLVANE_EXIT__=[0]'; while [ ! -e go ]; do sleep 0.02; done; echo after; exit 6"_s);
  start(*runner, u"echo 'x __TOLVANE_EXIT__=[0]'; sleep 30"_s);
  const qint64 quiet = pidOf(u"bg-2"_s);
  // Looks in the log file itself, because the runner may hold back text that could still become
  // the marker.
  auto logHolds = [&](const QString &id, const QByteArray &text) {
    const QStringList logs = QDir(backgroundFolder()).entryList({id + u"-*.log"_s});
    return !logs.isEmpty() && readAll(QDir(backgroundFolder()).filePath(logs.first())).contains(text);
  };
  ASSERT_TRUE(test::pumpUntil([&] { return logHolds(u"bg-1"_s, "=[0]") && logHolds(u"bg-2"_s, "=[0]"); }));
  test::pump(300);  // several polls and liveness checks
  EXPECT_TRUE(find(*runner, u"bg-1"_s)->running);
  EXPECT_TRUE(find(*runner, u"bg-2"_s)->running);

  touch(work(u"go"_s));
  const BackgroundTask done = waitFinished(*runner, u"bg-1"_s);
  // The code is from the real marker at the end, not the 0 that the command printed itself. The
  // printed line stays in the output.
  EXPECT_EQ(done.exitCode, 6);
  EXPECT_EQ(done.output, u"__TOLVANE_EXIT__=[0]\nafter\n"_s);

  // The one that still runs can be stopped; its text stays output, also for
  // the polls that find it gone while the stop waits for the kill.
  const BackgroundTask stopped = test::await(runner->stopBackground(u"bg-2"_s));
  // A stop gives -1 here too, although the log holds text with a 0 in marker form.
  EXPECT_EQ(stopped.exitCode, -1);
  EXPECT_EQ(test::await(runner->readBackground(u"bg-2"_s, true)).output, u"x __TOLVANE_EXIT__=[0]\n"_s);
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(quiet); }));
}

TEST_F(BackgroundCommandsTest, LimitsOnRunningAndRememberedCommands) {
  auto runner = makeRunner();
  // Fills all eight places, so the ninth start must be refused.
  for (int i = 1; i <= 8; ++i) start(*runner, u"sleep 30"_s);
  CommandRequest ninth;
  ninth.command = u"sleep 30"_s;
  EXPECT_EQ(refusal(runner->startBackground(ninth)),
            u"后台已经挂着 8 个任务了（上限 8 个）。先用 task_output 看看进度，或者用 task_stop 停掉一个再来。"_s);
  for (int i = 1; i <= 8; ++i) test::await(runner->stopBackground(u"bg-%1"_s.arg(i)));
  // The refused start used no id; two more finish, then ten are finished.
  start(*runner, u"true"_s);
  start(*runner, u"true"_s);
  waitFinished(*runner, u"bg-9"_s);
  waitFinished(*runner, u"bg-10"_s);
  // Once bg-11 has started, bg-1 and bg-2 are forgotten. Eight finished tasks remain, bg-3 to
  // bg-10, next to the new one.
  start(*runner, u"true"_s);
  QStringList ids;
  for (const BackgroundTask &task : test::await(runner->listBackground())) ids << task.id;
  // The list is ordered by id as text, so bg-10 and bg-11 come before bg-3.
  EXPECT_EQ(ids, (QStringList{u"bg-10"_s, u"bg-11"_s, u"bg-3"_s, u"bg-4"_s, u"bg-5"_s, u"bg-6"_s, u"bg-7"_s,
                              u"bg-8"_s, u"bg-9"_s}));
  // The closing quote is part of the search, otherwise "bg-10" and "bg-11" would match as well.
  EXPECT_FALSE(registry().dump().find("\"bg-1\"") != std::string::npos);
  // Forgotten jobs keep their logs.
  EXPECT_EQ(QDir(backgroundFolder()).entryList({u"bg-1-*.log"_s}).size(), 1);
}

// Disposing the first runner stands for closing the app, and the commands live on without it. Of
// the three, bg-1 is still running when the second runner restores, bg-2 ended while there was no
// runner, and bg-3 was stopped before.
TEST_F(BackgroundCommandsTest, RestartReattachesWhatWasLeft) {
  auto first = makeRunner();
  start(*first, u"echo before; while [ ! -e go ]; do sleep 0.02; done; echo after; exit 4"_s);
  start(*first, u"echo meanwhile; while [ ! -e go2 ]; do sleep 0.02; done; exit 5"_s);
  start(*first, u"sleep 30"_s);
  const qint64 ending = pidOf(u"bg-2"_s);
  const qint64 stopped = pidOf(u"bg-3"_s);
  ASSERT_TRUE(test::pumpUntil([&] { return find(*first, u"bg-1"_s)->output == u"before\n"_s; }));
  test::await(first->stopBackground(u"bg-3"_s));
  test::await(first->dispose());
  ASSERT_TRUE(test::pumpUntil([&] { return test::processGone(stopped); }));

  touch(work(u"go2"_s));
  // The second runner is made only after this process has gone, so it has to find a finished
  // command and not watch it end.
  ASSERT_TRUE(test::pumpUntil([&] { return test::processGone(ending); }));

  auto second = makeRunner();
  test::await(second->restoreBackground());
  const QList<BackgroundTask> restored = test::await(second->listBackground());
  ASSERT_EQ(restored.size(), 3);
  EXPECT_TRUE(restored[0].running);
  EXPECT_FALSE(restored[0].truncatedHead);
  EXPECT_EQ(test::await(second->readBackground(u"bg-1"_s, false)).output, u"before\n"_s);
  EXPECT_FALSE(restored[1].running);
  // No runner was there to see this end, so the code has to be recovered from what the wrapper
  // left in the log.
  EXPECT_EQ(restored[1].exitCode, 5);
  EXPECT_EQ(restored[1].output, u"meanwhile\n"_s);
  EXPECT_FALSE(restored[2].running);
  EXPECT_EQ(restored[2].exitCode, -1);
  // A stopped task comes back without the note about a vanished process, as its end was already
  // known.
  EXPECT_EQ(restored[2].note, std::nullopt);

  touch(work(u"go"_s));
  const BackgroundTask done = waitFinished(*second, u"bg-1"_s);
  EXPECT_EQ(done.exitCode, 4);
  EXPECT_EQ(test::await(second->readBackground(u"bg-1"_s, false)).output, u"after\n"_s);
  // Numbering goes on after the highest restored id, so no id is used twice.
  EXPECT_EQ(start(*second, u"true"_s).id, u"bg-4"_s);
}

TEST_F(BackgroundCommandsTest, AnIdThatNamesSomeoneElsesProcessIsNeverKilled) {
  PosixProcessSpawner spawner;
  SpawnRequest sleeper;
  sleeper.program = u"sleep"_s;
  sleeper.arguments = {u"60"_s};
  auto stranger = spawner.start(sleeper);
  // Ends the sleeping process however the test is left, also when an ASSERT returns early.
  auto cleanup = qScopeGuard([&] { stranger->killTree(); });
  const QDateTime now = QDateTime::currentDateTime();
  // The registry is written by hand before any runner exists, so its folder must be made here.
  QDir().mkpath(backgroundFolder());
  QFile file(registryPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Once too old (it would be killed), once young (it would be re-attached
  // and stoppable), both with the stranger's id.
  file.write(u"[{\"id\":\"bg-7\",\"command\":\"npm run dev\",\"startedAt\":\"%1\",\"logPath\":\"%2\",\"pid\":%3,"
             u"\"timedOut\":false},"
             u"{\"id\":\"bg-8\",\"command\":\"sleep 60\",\"startedAt\":\"%4\",\"logPath\":\"%2\",\"pid\":%3,"
             u"\"timedOut\":false}]"_s
                 .arg(now.addSecs(-3 * 3600).toString(Qt::ISODateWithMs), work(u"none.log"_s))
                 .arg(stranger->pid())
                 .arg(now.toString(Qt::ISODateWithMs))
                 .toUtf8());
  file.close();

  auto runner = makeRunner();
  test::await(runner->restoreBackground());
  for (const QString &id : {u"bg-7"_s, u"bg-8"_s}) {
    const BackgroundTask task = *find(*runner, id);
    EXPECT_FALSE(task.running) << id.toStdString();
    // Holds for bg-7 as well, although it started three hours ago: a process that is not ours is
    // reported as gone, not as having run too long.
    EXPECT_FALSE(task.timedOut) << id.toStdString();
    EXPECT_EQ(task.exitCode, std::nullopt);
    EXPECT_EQ(task.note, u"进程已经不在了（可能被杀掉或者自己崩了），没拿到退出码。"_s);
  }
  // The task has already ended, so this stop must not send a signal to the pid in its record.
  test::await(runner->stopBackground(u"bg-8"_s));
  // Leaves time for a wrong kill to take effect before the checks.
  test::pump(100);
  EXPECT_FALSE(test::processGone(stranger->pid()));
  EXPECT_FALSE(stranger->exited().isSet());
  // The next id follows the highest one in the file, 8, even though bg-1 to bg-6 were never there.
  EXPECT_EQ(start(*runner, u"true"_s).id, u"bg-9"_s);
}

TEST_F(BackgroundCommandsTest, WhereOnlyTheImageIsKnownTheInterpreterCountsAsOurs) {
  QDir().mkpath(backgroundFolder());
  QFile file(registryPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
  QString records;
  for (const auto &[id, pid] : {std::pair{1, 111}, {2, 222}, {3, 333}}) {
    // Builds one record per pid that ImageLookup knows, with a comma before each but the first.
    records += u"%1{\"id\":\"bg-%2\",\"command\":\"x\",\"startedAt\":\"%3\",\"logPath\":\"%4\",\"pid\":%5,"
               u"\"timedOut\":false}"_s.arg(id == 1 ? u""_s : u","_s).arg(id).arg(now, work(u"none.log"_s)).arg(pid);
  }
  file.write((u"["_s + records + u"]"_s).toUtf8());
  file.close();

  // The pids are made up and could belong to real processes, so a killer that would really act
  // must not be used. This one keeps the pids it was asked to kill.
  auto killer = std::make_shared<test::IdleTreeKiller>();
  CodeRunnerPlatform platform;
  platform.processLookup = std::make_shared<ImageLookup>();
  platform.treeKiller = killer;
  auto runner = makeRunner(quick(), platform);
  test::await(runner->restoreBackground());
  EXPECT_TRUE(find(*runner, u"bg-1"_s)->running);   // the command interpreter: the wrapper
  EXPECT_FALSE(find(*runner, u"bg-2"_s)->running);  // another program under the id
  EXPECT_TRUE(find(*runner, u"bg-3"_s)->running);   // no answer: counted alive
  // bg-3 counts as running, but with nothing to confirm that its pid is the wrapper, stopping it
  // must not ask for a kill.
  for (const QString &id : {u"bg-1"_s, u"bg-2"_s, u"bg-3"_s}) test::await(runner->stopBackground(id));
  // Only the recognised wrapper is killed.
  EXPECT_EQ(killer->pids, std::vector<qint64>{111});
}

TEST_F(BackgroundCommandsTest, LifetimeEndsLongCommandsAlsoAfterARestart) {
  // The start time is given in microseconds, hence the factor 1,000, while advance() below takes
  // milliseconds: 10,000 matches the lifetime of 10 s.
  ManualClock clock(QDateTime::currentDateTime().toMSecsSinceEpoch() * 1000);
  // In place before the runner is made, so that the runner's waits follow the manual clock from
  // the start.
  ScopedClock scoped(clock);
  ProcessCodeRunnerSettings settings;
  settings.backgroundLifetime = 10s;
  auto runner = makeRunner(settings);
  start(*runner, u"sleep 30"_s);
  const qint64 first = pidOf(u"bg-1"_s);
  clock.advance(10'000);  // killed here, on a worker
  // Looked at once more 2 s after the kill, which ends on a worker a little
  // after the process: the clock moves on in small steps until then.
  EXPECT_TRUE(test::pumpUntil([&] {
    // At 20 ms a step, the 2 s take 100 rounds, and each round also lets pending events run.
    clock.advance(20);
    return !find(*runner, u"bg-1"_s)->running;
  }));
  const BackgroundTask ended = *find(*runner, u"bg-1"_s);
  EXPECT_FALSE(ended.running);
  EXPECT_TRUE(ended.timedOut);
  EXPECT_EQ(ended.exitCode, -1);  // as for one found past its time after a restart
  EXPECT_TRUE(ended.toModelText().contains(u"跑太久（1"_s)) << ended.toModelText().toStdString();
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(first); }));

  // Re-attached after the lifetime has passed: ended at once.
  start(*runner, u"sleep 30"_s);
  const qint64 second = pidOf(u"bg-2"_s);
  test::await(runner->dispose());
  clock.advance(11'000);
  // Neither dispose() nor the passing of the lifetime kills the command while no runner is
  // watching it.
  EXPECT_FALSE(test::processGone(second));
  auto again = makeRunner(settings);
  // The restore itself must end the command: the clock is not moved again before the task is
  // checked.
  test::await(again->restoreBackground());
  const BackgroundTask old = *find(*again, u"bg-2"_s);
  EXPECT_FALSE(old.running);
  EXPECT_TRUE(old.timedOut);
  EXPECT_EQ(old.exitCode, -1);
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(second); }));
}

}  // namespace
}  // namespace q7
