/*
 * Drives ProcessCodeRunner with real shells, Python and Node, and checks what callers get back:
 * output, exit code, note and the texts of refusals. A typical test builds a runner through the
 * fixture, which points its script folder into a temporary directory, then starts a run as a QCoro
 * task and awaits it. Tests that run code in a language await warmUp first; shell commands also
 * work without it. Where time matters, a ManualClock is put in after the warm-up and advanced by
 * hand. Two tests start a separate host program, so that the application itself can be limited or
 * killed.
 */
#include "services/code/process_code_runner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>

#include "core/util/file_names.h"
#include "core/util/clock.h"
#include "core/util/text.h"
#include "services/platform/posix_tree_kill.h"
#include "support/process_limit.h"
#include "support/processes.h"
#include "support/outside_programs.h"
#include "support/code_refusal.h"
#include "support/idle_tree_killer.h"
#include "support/paths.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {
namespace {

QCoro::Task<QString> noBackgroundFolder() { co_return QString(); }

QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using test::refusal;


// The temporary root is a member of the fixture, so it outlives the runners made inside a test
// body and is removed after they are gone.
class ProcessCodeRunnerTest : public ::testing::Test {
 protected:
  // Takes the platform by value, so a test can change its own copy afterwards and build a second
  // runner from it. Only a missing script folder or launcher locator is filled in; the candidate
  // list stays as given, also when it is empty.
  std::unique_ptr<ProcessCodeRunner> makeRunner(CodeRunnerPlatform platform = {},
                                                ProcessCodeRunnerSettings settings = {}) {
    if (platform.scriptFolder.isEmpty()) platform.scriptFolder = scripts();
    if (!platform.launcherLocator) platform.launcherLocator = std::make_shared<FixedLauncherLocator>();
    return std::make_unique<ProcessCodeRunner>(noBackgroundFolder, std::move(platform), settings);
  }
  std::unique_ptr<ProcessCodeRunner> warmRunner(CodeRunnerPlatform platform = {},
                                                ProcessCodeRunnerSettings settings = {}) {
    auto runner = makeRunner(std::move(platform), settings);
    test::await(runner->warmUp());
    return runner;
  }
  QString scripts() const { return root.filePath(u"q7-code"_s); }
  QStringList scriptNames() const { return QDir(scripts()).entryList(QDir::Files, QDir::Name); }

  QTemporaryDir root;
};

TEST_F(ProcessCodeRunnerTest, WarmUpProbesTheCandidatesInOrder) {
  auto runner = warmRunner();
  EXPECT_EQ(runner->availableLanguages(), (QList<CodeLanguage>{CodeLanguage::python, CodeLanguage::node}));
  // py -3 does not exist here and is passed over.
  EXPECT_TRUE(runner->interpreterFor(CodeLanguage::python) == QStringList{u"python"_s} ||
              runner->interpreterFor(CodeLanguage::python) == QStringList{u"python3"_s});
  EXPECT_EQ(runner->interpreterFor(CodeLanguage::node), QStringList{u"node"_s});
  EXPECT_TRUE(runner->canRunCode());
  EXPECT_TRUE(runner->supportsCommands());
  EXPECT_EQ(runner->unavailableReason(), std::nullopt);

  CodeRunnerPlatform picky;
  // The third candidate, sh -c :, exits with 0 but prints nothing, so a zero exit alone is not
  // taken as an answer. A language with no answering candidate is left out, as node is below.
  picky.candidates = {
      // missing, failing, silent, then one that answers
      {CodeLanguage::python, {{u"q7-no-such-python"_s}, {u"sh"_s, u"-c"_s, u"exit 3"_s}, {u"sh"_s, u"-c"_s, u":"_s}, {u"python3"_s}}},
      {CodeLanguage::node, {{u"q7-no-such-node"_s}}},
  };
  auto chosen = warmRunner(picky);
  EXPECT_EQ(chosen->availableLanguages(), QList<CodeLanguage>{CodeLanguage::python});
  EXPECT_EQ(chosen->interpreterFor(CodeLanguage::python), QStringList{u"python3"_s});
  // Later calls share the first one's outcome and probe nothing again.
  test::await(chosen->warmUp());
  EXPECT_EQ(chosen->availableLanguages().size(), 1);

  CodeRunnerPlatform bare;
  // A default platform brings candidates of its own, as the first runner shows, so the list has to
  // be emptied explicitly to act out a machine without interpreters.
  bare.candidates = {};
  auto none = warmRunner(bare);
  EXPECT_FALSE(none->canRunCode());
  const QString reason = none->unavailableReason().value_or(QString());
  EXPECT_TRUE(reason.startsWith(u"这台电脑上没找到 Python 或 Node.js，所以跑不了代码。"_s)) << reason.toStdString();
  EXPECT_TRUE(reason.endsWith(u"装完重启一下这个 App。"_s)) << reason.toStdString();
}

TEST_F(ProcessCodeRunnerTest, RunsPythonAndNodeWithTheirEnvironment) {
  // Removes values this process may have inherited: what Python prints then comes from the runner,
  // and Node's undefined shows that the variable is not set for it.
  qunsetenv("PYTHONUTF8");
  qunsetenv("PYTHONIOENCODING");
  auto runner = warmRunner();
  CodeRequest python;
  python.language = CodeLanguage::python;
  python.source = u"import os\r\nprint(os.environ['PYTHONUTF8'], os.environ['PYTHONIOENCODING'], "
                  u"os.environ['PYTHONUNBUFFERED'], '中文', sep='|')\r\n"_s;
  const CodeResult result = test::await(runner->run(python));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdoutText, u"1|utf-8|1|中文\n"_s);
  EXPECT_FALSE(result.timedOut || result.truncated || result.garbled);
  ASSERT_TRUE(result.note.has_value());
  ASSERT_TRUE(result.note->startsWith(u"脚本文件：`"_s) && result.note->endsWith(u".py`"_s));
  // The path stands between a label of five characters with a backtick and a closing backtick:
  // mid(6) skips the first six, and the length less 7 drops the last one as well.
  const QString program = result.note->mid(6, result.note->size() - 7);
  EXPECT_EQ(QFileInfo(program).absolutePath(), scripts());
  EXPECT_TRUE(QFileInfo(program).fileName().startsWith(u"q7_"_s));
  EXPECT_EQ(readAll(program), python.source.toUtf8());  // written unchanged, CRLF and all

  CodeRequest node;
  node.language = CodeLanguage::node;
  node.source = u"console.log(String(process.env.PYTHONUTF8)); console.error('坏'); process.exit(4)"_s;
  const CodeResult fromNode = test::await(runner->run(node));
  EXPECT_EQ(fromNode.exitCode, 4);
  EXPECT_EQ(fromNode.stdoutText, u"undefined\n"_s);
  EXPECT_EQ(fromNode.stderrText, u"坏\n"_s);
  EXPECT_TRUE(fromNode.note->endsWith(u".js`"_s));
}

// The command is trimmed at both ends, put under a #!/bin/sh line and closed with one newline
// before it runs. Its result carries no note, unlike that of a code run.
TEST_F(ProcessCodeRunnerTest, CommandsRunAsShellScripts) {
  auto runner = makeRunner();
  CommandRequest request;
  request.command = u"\n  printf '%s\\n' \"a \\\"b\\\" 中文\" \"$PYTHONIOENCODING\"; echo 错误 >&2; exit 3  \n"_s;
  const CodeResult result = test::await(runner->runCommand(request));
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.stdoutText, u"a \"b\" 中文\nutf-8\n"_s);
  EXPECT_EQ(result.stderrText, u"错误\n"_s);
  EXPECT_EQ(result.note, std::nullopt);
  EXPECT_TRUE(result.toModelText().contains(u"⚠️ 退出码不是 0"_s));
  const QStringList names = scriptNames();
  ASSERT_EQ(names.size(), 1);
  EXPECT_TRUE(names.first().endsWith(u".sh"_s));
  EXPECT_EQ(readAll(QDir(scripts()).filePath(names.first())),
            u"#!/bin/sh\nprintf '%s\\n' \"a \\\"b\\\" 中文\" \"$PYTHONIOENCODING\"; echo 错误 >&2; exit 3\n"_s.toUtf8());
}

// Awaiting the tasks in turn does not run them in turn: a QCoro task starts when its coroutine is
// called. Results come in the order of the tasks, not of their completion. The vector is taken by
// value, so the tasks live in this coroutine until the last one is done.
QCoro::Task<std::vector<CodeResult>> runAll(std::vector<QCoro::Task<CodeResult>> tasks) {
  std::vector<CodeResult> results;
  for (auto &task : tasks) results.push_back(co_await task);
  co_return results;
}

TEST_F(ProcessCodeRunnerTest, RunsInFlightTogetherStayApart) {
  auto runner = makeRunner();
  std::vector<QCoro::Task<CodeResult>> tasks;
  // The first run sleeps 0.6 s and exits with 6, the last sleeps 0.1 s and exits with 1, so they
  // tend to finish in the reverse of their start. Output or an exit code handed to the wrong run
  // shows as a wrong digit.
  for (int i = 0; i < 6; ++i) {
    CommandRequest request;
    request.command = u"sleep 0.%1; echo run %1; echo err %1 >&2; exit %1"_s.arg(6 - i);
    tasks.push_back(runner->runCommand(request));
  }
  const std::vector<CodeResult> results = test::await(runAll(std::move(tasks)));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i].exitCode, 6 - i);
    EXPECT_EQ(results[i].stdoutText, u"run %1\n"_s.arg(6 - i));
    EXPECT_EQ(results[i].stderrText, u"err %1\n"_s.arg(6 - i));
  }
  EXPECT_EQ(scriptNames().size(), 6);
}

TEST_F(ProcessCodeRunnerTest, WorkingFolderIsTheRequestOrHome) {
  auto runner = makeRunner();
  QTemporaryDir work;
  CommandRequest request;
  request.command = u"pwd"_s;
  // Blanks around the path are trimmed. A path of nothing but blanks, below, counts as none given,
  // and the run starts in HOME.
  request.workingDirectory = u"  "_s + work.path() + u"\t"_s;
  EXPECT_EQ(test::await(runner->runCommand(request)).stdoutText, work.path() + u"\n"_s);

  request.workingDirectory = u"   "_s;
  const QString home = QDir(qEnvironmentVariable("HOME")).canonicalPath();
  EXPECT_EQ(QDir(trim(test::await(runner->runCommand(request)).stdoutText)).canonicalPath(), home);

  const int before = scriptNames().size();
  request.workingDirectory = work.filePath(u"missing"_s);
  EXPECT_EQ(refusal(runner->runCommand(request)), u"工作目录不存在："_s + work.filePath(u"missing"_s));
  EXPECT_EQ(scriptNames().size(), before);  // refused before any file was written
  // "‹folder›\0x" would name the folder itself to the system: refused.
  request.workingDirectory = work.path() + QChar(0) + u"x"_s;
  EXPECT_EQ(refusal(runner->runCommand(request)), *nulInPath(*request.workingDirectory));
  EXPECT_EQ(scriptNames().size(), before);
}

TEST_F(ProcessCodeRunnerTest, RefusalsAndTimeOutClamping) {
  CodeRunnerPlatform onlyPython;
  onlyPython.candidates = {{CodeLanguage::python, {{u"python3"_s}}}};
  auto runner = warmRunner(onlyPython);
  CodeRequest code;
  code.language = CodeLanguage::node;
  code.source = u"console.log(1)"_s;
  EXPECT_EQ(refusal(runner->run(code)), u"这台电脑上跑不了 Node.js。现在能用的是：Python。"_s);
  code.language = CodeLanguage::python;
  code.source = u" \n\t"_s;
  EXPECT_EQ(refusal(runner->run(code)), u"源码是空的，没东西可跑。"_s);
  CommandRequest command;
  command.command = u"\u3000\n"_s;
  EXPECT_EQ(refusal(runner->runCommand(command)), u"命令是空的，没东西可跑。"_s);

  CodeRunnerPlatform bare;
  bare.candidates = {};
  auto none = warmRunner(bare);
  code.source = u"print(1)"_s;
  EXPECT_EQ(refusal(none->run(code)), u"这台电脑上跑不了 Python。现在能用的是：（一个都没有）。"_s);

  // Zero and below give the default of 60 s. Anything above zero is kept as asked, even 1 ms, up
  // to 120 s: 121 s becomes 120 s.
  const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> clamps[] = {
      {0ms, 60s}, {-5ms, 60s}, {1ms, 1ms}, {30s, 30s}, {120s, 120s}, {121s, 120s}};
  for (const auto &[asked, used] : clamps) EXPECT_EQ(runner->clampTimeout(asked), used) << asked.count();

  // Python was found earlier, yet after dispose the runner reports that it can do nothing, and
  // run, runCommand and startBackground refuse with the same reason.
  test::await(runner->dispose());
  EXPECT_FALSE(runner->canRunCode());
  EXPECT_FALSE(runner->supportsCommands());
  EXPECT_EQ(runner->unavailableReason(), u"代码执行器已经关掉了。"_s);
  EXPECT_EQ(refusal(runner->run(code)), u"代码执行器已经关掉了。"_s);
  command.command = u"echo hi"_s;
  EXPECT_EQ(refusal(runner->runCommand(command)), u"代码执行器已经关掉了。"_s);
  EXPECT_EQ(refusal(runner->startBackground(command)), u"代码执行器已经关掉了。"_s);
  // There is no outcome to compare: warming up a closed runner has to return instead of hanging.
  test::await(runner->warmUp());
}

// An interpreter that has not answered its probe in time is slow, not
// absent: a run waits for it. The stand-in answers --version only once the
// test opens its gate, and the run's wait for it goes by virtual time, so
// neither "slow" nor "answered" depends on how fast the machine starts
// Python.
TEST_F(ProcessCodeRunnerTest, AnInterpreterSlowToAnswerIsWaitedFor) {
  const QString gate = root.filePath(u"gate"_s);
  const QString slowPython = root.filePath(u"slow-python"_s);
  QFile script(slowPython);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\nif [ \"$1\" = --version ]; then while [ ! -e '" + gate.toUtf8() +
               "' ]; do sleep 0.05; done; fi\nexec python3 \"$@\"\n");
  // Closing writes out the buffer, and it comes before the first run because Linux can refuse to
  // execute a file that is still open for writing.
  script.close();
  ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  CodeRunnerPlatform platform;
  platform.candidates = {{CodeLanguage::python, {{slowPython}}}};
  ProcessCodeRunnerSettings settings;
  // The gate is still shut, so the probe runs past these 50 ms of real time. Python then stays
  // listed as available, while interpreterFor has nothing to give yet.
  settings.probeLimit = 50ms;
  settings.slowProbeLimit = 1s;
  auto runner = warmRunner(platform, settings);
  EXPECT_EQ(runner->availableLanguages(), QList<CodeLanguage>{CodeLanguage::python});
  EXPECT_TRUE(runner->canRunCode());
  EXPECT_TRUE(runner->interpreterFor(CodeLanguage::python).isEmpty());

  CodeRequest code;
  code.language = CodeLanguage::python;
  code.source = u"print('在')"_s;
  // Put in after the warm-up, whose 50 ms had to pass for real. From here the run's wait of 1 s
  // moves only with advance.
  ManualClock clock;
  ScopedClock scoped(clock);
  // Still silent after the run's own wait: said as slow, and still waited
  // for by the next run.
  auto silent = runner->run(code);
  // The clock may move only once the run sleeps on it; an advance made earlier would be over
  // before the wait began. The 1,000 ms then reach slowProbeLimit exactly.
  ASSERT_TRUE(test::pumpUntil([&] { return clock.sleepers() > 0; }));
  clock.advance(1'000);
  EXPECT_EQ(refusal(std::move(silent)),
            u"Python 的解释器（"_s + slowPython + u"）等了 1 秒还没响应，电脑可能太忙了，这次跑不了。过一会儿再试。"_s);
  EXPECT_EQ(runner->availableLanguages(), QList<CodeLanguage>{CodeLanguage::python});

  // Answering now: the next run waits for the answer however long Python
  // takes to start, since its second of virtual time never passes.
  QFile(gate).open(QIODevice::WriteOnly);
  const CodeResult result = test::await(runner->run(code));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdoutText, u"在\n"_s);
  EXPECT_EQ(runner->interpreterFor(CodeLanguage::python), QStringList{slowPython});
}

TEST_F(ProcessCodeRunnerTest, OutputIsCappedAndLegacyBytesAreFlagged) {
  auto runner = warmRunner();
  CodeRequest code;
  code.language = CodeLanguage::python;
  // 70,000 characters against a cap of 65,536: the beginning is kept, 4,464 characters are dropped
  // and truncated is set. A full stdout takes nothing from stderr, whose text still arrives whole.
  code.source = u"import sys\nsys.stdout.write('x' * 70000)\nsys.stderr.write('done')\n"_s;
  const CodeResult big = test::await(runner->run(code));
  EXPECT_EQ(big.stdoutText, QString(65'536, u'x'));
  EXPECT_EQ(big.stderrText, u"done"_s);
  EXPECT_TRUE(big.truncated);
  EXPECT_TRUE(big.toModelText().contains(u"⚠️ 输出太长，上面只留了开头一段"_s));

  // Writing to sys.stdout.buffer bypasses the UTF-8 encoding set for Python, so raw GBK bytes
  // reach the pipe. Where they are not valid UTF-8 they decode to U+FFFD.
  code.source = u"import sys\nsys.stdout.buffer.write('中文输出的乱码测试'.encode('gbk'))\n"_s;
  const CodeResult gbk = test::await(runner->run(code));
  EXPECT_TRUE(gbk.garbled);
  EXPECT_TRUE(gbk.stdoutText.contains(QChar(0xFFFD)));
  EXPECT_TRUE(gbk.toModelText().contains(u"⚠️ 输出里有大量乱码"_s));

  code.source = u"print('中文输出正常')"_s;
  EXPECT_FALSE(test::await(runner->run(code)).garbled);
}

TEST_F(ProcessCodeRunnerTest, TimeOutKillsTheWholeTree) {
  auto runner = warmRunner();
  ManualClock clock;
  ScopedClock scoped(clock);
  QTemporaryDir work;
  const QString pidFile = work.filePath(u"pids"_s);
  CodeRequest code;
  code.language = CodeLanguage::python;
  code.timeout = 5s;
  // Makes four processes: Python, a sleep in its process group, and a shell in a new session with
  // a sleep of its own. The new session takes the last two out of Python's group, so a kill of
  // that group alone would miss them. Both writers append to pids, so it does not matter which
  // comes first.
  code.source = uR"(
import os, subprocess, sys, time
same = subprocess.Popen(["sleep", "300"])
away = subprocess.Popen(["sh", "-c", "sleep 301 & echo $! >> pids; wait"], start_new_session=True)
with open("pids", "a") as out:
    out.write("%d\n%d\n%d\n" % (os.getpid(), same.pid, away.pid))
print("started", flush=True)
time.sleep(300)
)"_s;
  code.workingDirectory = work.path();
  auto task = runner->run(code);
  // Virtual time stands still until all four ids are on file, so the time-out cannot strike before
  // the tree is complete.
  ASSERT_TRUE(test::pumpUntil([&] { return test::readPids(pidFile).size() == 4; }));
  const std::vector<qint64> pids = test::readPids(pidFile);
  clock.advance(5'000);
  const CodeResult result = test::await(task);
  EXPECT_TRUE(result.timedOut);
  // 137 is 128 + 9, the shell convention for death by SIGKILL. The duration below is exactly 5 s
  // because the clock was advanced by just that much.
  EXPECT_EQ(result.exitCode, 137);
  EXPECT_EQ(result.stdoutText, u"started\n"_s);
  EXPECT_EQ(result.duration, 5s);
  EXPECT_TRUE(result.toModelText().contains(u"⏱ 超时了，进程已经被杀掉。"_s));
  EXPECT_FALSE(result.toModelText().contains(u"退出码"_s));
  for (qint64 pid : pids) EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); })) << pid;
}

// Closing the runner ends the runs under way, with what they started, as
// the application's end does; their callers get the exit of the kill.
TEST_F(ProcessCodeRunnerTest, DisposeEndsTheRunsUnderWay) {
  auto runner = makeRunner();
  QTemporaryDir work;
  const QString pidFile = work.filePath(u"pids"_s);
  CommandRequest command;
  // The shell writes the id of its sleep, then its own, and waits. Two ids on file therefore mean
  // that both processes are up and the run is under way.
  command.command = u"sleep 4321 & echo $! > pids; echo $$ >> pids; wait"_s;
  command.workingDirectory = work.path();
  // The longest time-out the runner grants, so that the end seen below comes from dispose and not
  // from the limit.
  command.timeout = 120s;
  auto task = runner->runCommand(command);
  ASSERT_TRUE(test::pumpUntil([&] { return test::readPids(pidFile).size() == 2; }));
  test::await(runner->dispose());
  const CodeResult result = test::await(task);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 137);
  for (qint64 pid : test::readPids(pidFile)) EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); })) << pid;
  EXPECT_EQ(refusal(runner->runCommand(command)), closedRunnerMessage());
}

// At a process limit, a code run that forks 300 processes fails inside the
// run (its children start with a limit below the application's) and its
// time-out ends it, while the application can still make a process and a
// thread of its own at every moment, also while the run holds all it could
// make.
TEST_F(ProcessCodeRunnerTest, AForkBombFailsInsideTheRunAndLeavesTheApplicationRoom) {
  // Kept out of root, because a QTemporaryDir is open to its owner alone and this one is handed
  // over by giveToStranger.
  QTemporaryDir stranger(u"/tmp/q7-stranger-XXXXXX"_s);
  ASSERT_TRUE(stranger.isValid());
  const QString scriptFolder = QDir(stranger.path()).filePath(u"q7-code"_s);
  QDir().mkpath(scriptFolder);
  QProcess host;
  host.setProcessEnvironment(test::strangerEnvironment(stranger.path()));
  test::giveToStranger(stranger.path());
  // Made after stranger and host, so it is destroyed before them. The processes are ended before
  // the folder is removed, also when an ASSERT leaves the test early.
  auto cleanup = qScopeGuard([] { test::endStrangersProcesses(); });
  // 300 sleeping children, then whatever slot frees up is taken again
  // until the time-out: a fork that fails is tried again, never given up.
  const QString bomb = u"python3 -c '\n"
                       "import os, time\n"
                       "def child():\n"
                       "    if os.fork() == 0:\n"
                       "        time.sleep(300)\n"
                       "        os._exit(0)\n"
                       "made = 0\n"
                       "for i in range(300):\n"
                       "    try:\n"
                       "        child()\n"
                       "        made += 1\n"
                       "    except OSError as error:\n"
                       "        print(\"fork failed:\", error, flush=True)\n"
                       "        break\n"
                       "if made == 300:\n"
                       "    print(\"all-started\", flush=True)\n"
                       "while True:\n"
                       "    try:\n"
                       "        child()\n"
                       "    except OSError:\n"
                       "        time.sleep(0.005)\n"
                       "'"_s;
  const QStringList command = test::asStranger(test::outsideProgram(u"setpriv"_s), test::helperProgram(u"process_limit_host"_s),
                                               {u"code-run"_s, scriptFolder, bomb});
  host.start(command.first(), command.mid(1));
  ASSERT_TRUE(host.waitForStarted(10'000));
  // This limit is real time. A host that hangs is killed before the ASSERT_TRUE below leaves the
  // test.
  const bool ended = host.waitForFinished(120'000);
  if (!ended) host.kill();
  ASSERT_TRUE(ended) << "the run never ended";
  const QString said = QString::fromLocal8Bit(host.readAllStandardOutput());
  ASSERT_EQ(host.exitCode(), 0) << said.toStdString() << host.readAllStandardError().toStdString();
  // The host prints its verdict on the first line and the run's output after it, so the two are
  // checked apart.
  const QString verdict = said.section(u'\n', 0, 0);
  const QString output = said.section(u'\n', 1);
  EXPECT_TRUE(verdict.endsWith(u" timed-out 1 own-failures 0"_s)) << said.toStdString();
  // With all 300 children started, the limit would not have been reached and the test would say
  // nothing about it.
  EXPECT_FALSE(output.contains(u"all-started"_s)) << said.toStdString();
  EXPECT_TRUE(output.contains(u"fork"_s, Qt::CaseInsensitive)) << said.toStdString();
}

// A run under way when the application ends, by its exit (SIGTERM) or by
// kill -9, ends with it, and so does what it started in its group. The
// application here is not its group's leader, as when a script or a
// launcher starts it.
TEST_F(ProcessCodeRunnerTest, ARunUnderWayEndsWithTheApplication) {
  // SIGTERM can be handled, so the host may still act on its way out. SIGKILL cannot be caught, so
  // there the run has to end without any help from the host.
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    QTemporaryDir work;
    const QString pidFile = work.filePath(u"pids"_s);
    QProcess host;
    host.start(test::helperProgram(u"code_run_host"_s),
               {scripts(), u"sleep 4321 & echo $! > '%1'; echo $$ >> '%1'; wait"_s.arg(pidFile)});
    ASSERT_TRUE(host.waitForStarted(10'000));
    ASSERT_TRUE(test::pumpUntil([&] { return test::readPids(pidFile).size() == 2; }))
        << host.readAllStandardError().toStdString();
    // Checks the premise: the host has stayed in the process group it was started in, so its group
    // id differs from its own id.
    ASSERT_NE(test::processGroup(host.processId()), host.processId());
    ::kill(static_cast<pid_t>(host.processId()), signal);
    ASSERT_TRUE(host.waitForFinished(30'000));
    for (qint64 pid : test::readPids(pidFile)) {
      EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); }))
          << pid << ": " << readAll(u"/proc/%1/stat"_s.arg(pid)).toStdString();
      // Ends what survived a failed check, which could otherwise sleep on for 4,321 s.
      if (!test::processGone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
}

TEST_F(ProcessCodeRunnerTest, AbandonsAProcessThatOutlivesTheKill) {
  // Notes the ids it is asked to kill but ends nothing, and so plays the part of a kill that has
  // no effect.
  auto killer = std::make_shared<test::IdleTreeKiller>();
  CodeRunnerPlatform platform;
  platform.treeKiller = killer;
  ProcessCodeRunnerSettings settings;
  // Short waits in real time: after the 200 ms time-out the runner has to give up on the exit and
  // on the open pipes long before the 300 s sleep is over.
  settings.killGrace = 100ms;
  settings.streamWait = 100ms;
  auto runner = makeRunner(platform, settings);
  CommandRequest command;
  command.command = u"echo before; sleep 300"_s;
  command.timeout = 200ms;
  const CodeResult result = test::await(runner->runCommand(command));
  EXPECT_TRUE(result.timedOut);
  // The process has not exited, so there is no status to report and -1 takes its place. What was
  // read before giving up is still returned.
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.stdoutText, u"before\n"_s);
  ASSERT_EQ(killer->pids.size(), 1u);
  // Proves that the result came while the process was alive. The test then has to end the tree
  // itself, as the runner's killer did nothing.
  EXPECT_FALSE(test::processGone(killer->pids.front()));
  EXPECT_TRUE(posixKillTree(killer->pids.front()).isEmpty());
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(killer->pids.front()); }));
}

TEST_F(ProcessCodeRunnerTest, StrayHoldersOfThePipesAreNotAwaitedForever) {
  ProcessCodeRunnerSettings settings;
  settings.streamWait = 100ms;
  auto runner = makeRunner({}, settings);
  QTemporaryDir work;
  CommandRequest command;
  // The shell exits at once with 0, but the sleep has inherited its stdout and stderr and keeps
  // both pipes open. Waiting for their end would take 300 s; with streamWait the result comes
  // after a short wait, holding what was read.
  command.command = u"sleep 300 & echo $! > stray; echo left"_s;
  command.workingDirectory = work.path();
  const CodeResult result = test::await(runner->runCommand(command));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.stdoutText, u"left\n"_s);
  // The sleep is the test's own to end, or it could linger after the test.
  const std::vector<qint64> stray = test::readPids(work.filePath(u"stray"_s));
  ASSERT_EQ(stray.size(), 1u);
  EXPECT_TRUE(posixKillTree(stray.front()).isEmpty());
}

TEST_F(ProcessCodeRunnerTest, LauncherGetsExactlyScriptAndFolder) {
  const QString argsFile = root.filePath(u"launcher-args"_s);
  const QString launcher = root.filePath(u"fake launcher"_s);
  QFile file(launcher);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Appends three lines a call: the argument count, the script and the folder. It then enters the
  // folder and runs the script itself, so the output of pwd below depends on the second argument
  // being right.
  file.write(("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" >> " + shellQuote(argsFile).toUtf8() +
              "\ncd \"$2\" && exec /bin/sh \"$1\"\n"));
  file.close();
  ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  CodeRunnerPlatform platform;
  platform.launcherLocator = std::make_shared<FixedLauncherLocator>(launcher);
  platform.candidates = {{CodeLanguage::python, {{u"python3"_s}}}};
  auto runner = warmRunner(platform);
  EXPECT_EQ(runner->launcherPath(), launcher);
  QTemporaryDir work;
  CommandRequest command;
  command.command = u"pwd; echo \"$PYTHONUTF8\""_s;
  command.workingDirectory = work.path();
  const CodeResult result = test::await(runner->runCommand(command));
  EXPECT_EQ(result.stdoutText, work.path() + u"\n1\n"_s);
  // One call yields the count, script and folder, plus an empty piece after the last newline. The
  // second call appends to the same file, so its entries start at index 3.
  QList<QByteArray> args = readAll(argsFile).split('\n');
  ASSERT_GE(args.size(), 3);
  EXPECT_EQ(args[0], "2");
  EXPECT_EQ(QFileInfo(QString::fromUtf8(args[1])).absolutePath(), scripts());
  EXPECT_TRUE(args[1].endsWith(".sh"));
  EXPECT_EQ(args[2], QFile::encodeName(work.path()));

  CodeRequest code;
  code.language = CodeLanguage::python;
  code.source = u"import os; print(os.environ['PYTHONIOENCODING'])"_s;
  code.workingDirectory = work.path();
  const CodeResult viaLauncher = test::await(runner->run(code));
  EXPECT_EQ(viaLauncher.stdoutText, u"utf-8\n"_s);
  args = readAll(argsFile).split('\n');
  ASSERT_GE(args.size(), 6);
  EXPECT_EQ(args[3], "2");
  const QString program = viaLauncher.note->mid(6, viaLauncher.note->size() - 7);
  // Code reaches the launcher as a shell script too: args[4] is a wrapper whose one command is the
  // quoted interpreter with the quoted program file, the one named in the note.
  EXPECT_EQ(readAll(QString::fromUtf8(args[4])), (u"#!/bin/sh\n'python3' "_s + shellQuote(program) + u"\n"_s).toUtf8());

  // A launcher that cannot be started leads to a refusal; the script is not run without it.
  platform.launcherLocator = std::make_shared<FixedLauncherLocator>(u"/nonexistent/q7_run"_s);
  auto broken = makeRunner(platform);
  EXPECT_EQ(refusal(broken->runCommand(command)), u"起不来：/nonexistent/q7_run —— 程序或工作目录不存在（No such file or directory）"_s);
}

TEST_F(ProcessCodeRunnerTest, ScriptFolderIsPrivateAndPruned) {
  ProcessCodeRunnerSettings settings;
  settings.scriptsKept = 3;
  auto runner = makeRunner({}, settings);
  ASSERT_TRUE(QDir().mkpath(scripts()));
  // Times one second apart make q7_old0 the oldest. Two runs add two scripts, which makes five
  // against a scriptsKept of 3, so q7_old0 and q7_old1 go and q7_old2 stays.
  for (int i = 0; i < 3; ++i) {
    QFile old(QDir(scripts()).filePath(u"q7_old%1.sh"_s.arg(i)));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.flush();
    ASSERT_TRUE(old.setFileTime(QDateTime::fromSecsSinceEpoch(1'000'000 + i), QFileDevice::FileModificationTime));
  }
  // Opens the folder to everyone, so the check below shows the runner taking those rights back
  // from a folder it did not create.
  QFile(scripts()).setPermissions(QFile::Permissions(0x7777));
  CommandRequest command;
  command.command = u"true"_s;
  test::await(runner->runCommand(command));
  test::await(runner->runCommand(command));
  const QStringList names = scriptNames();
  // The new names are not known beforehand, so the first two entries stand for themselves. What is
  // pinned is the count of three and q7_old2.sh in last place.
  EXPECT_EQ(names, (QStringList{names[0], names[1], u"q7_old2.sh"_s}));
  EXPECT_FALSE(names[0].startsWith(u"q7_old"_s));
  EXPECT_EQ(QFileInfo(scripts()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  for (const QString &name : {names[0], names[1]}) {
    EXPECT_EQ(QFileInfo(QDir(scripts()).filePath(name)).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions())
        << name.toStdString();
  }

  // A folder swapped for a link to somewhere else is refused, and nothing runs.
  QTemporaryDir elsewhere;
  CodeRunnerPlatform platform;
  platform.scriptFolder = root.filePath(u"linked"_s);
  ASSERT_TRUE(QFile::link(elsewhere.path(), platform.scriptFolder));
  auto refused = makeRunner(platform);
  EXPECT_TRUE(refusal(refused->runCommand(command)).contains(u"不是当前用户自己的文件夹"_s));
  // Still empty, so no script was written through the link before the refusal.
  EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

}  // namespace
}  // namespace q7
