/*
 * Runs tool hooks as real child processes, sh and Python scripts, and checks what the runner makes
 * of their exit codes, output and time. The fixture builds a runner around a spawner that records
 * a request and then really starts the process. Hooks run in a temporary work folder, so a script
 * can leave files there which the test reads back afterwards. Two entry points are driven:
 * afterTool, which sends an event through the matching hooks in order, and probe, which runs one
 * given hook and reports its raw output. Settings such as projectFolder must be in place before
 * makeRunner is called.
 */
#include "services/code/process_tool_hook_runner.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/util/clock.h"
#include "core/util/json.h"
#include "services/platform/posix_tree_kill.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {
namespace {

// A file that can't be opened reads as empty, so a hook that never wrote its file shows up as a
// failed comparison with the expected bytes.
QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The star matches whatever tool the event names. Fields not set here keep their defaults, and the
// tests change the copy they get back, for instance enabled, timeoutMs, failClosed or allowRetry.
ToolHookConfig hookOf(const QString &name, const QString &command, const QStringList &args) {
  ToolHookConfig hook;
  hook.id = name;
  hook.name = name;
  hook.tools = {u"*"_s};
  hook.command = command;
  hook.args = args;
  return hook;
}

// The script is the argument of sh -c, so relative file names in it land in the hook's working
// directory.
ToolHookConfig shHook(const QString &name, const QString &script) { return hookOf(name, u"sh"_s, {u"-c"_s, script}); }

ToolHookConfig pythonHook(const QString &name, const QString &code) {
  // Debian's interpreter itself: a version manager's shim takes seconds to
  // start under load, longer than a hook's time-out.
  return hookOf(name, u"/usr/bin/python3"_s, {u"-c"_s, code});
}

// A hook that prints one fixed line and exits 0.
ToolHookConfig answering(const QString &name, const QString &line) {
  // Draining stdin first lets the runner finish writing the event before the hook exits. The
  // quoting keeps the JSON, with its own quotes and blanks, a single word for printf.
  return shHook(name, u"cat > /dev/null; printf '%s\\n' "_s + shellQuote(line));
}

// Passes every start on to the real spawner and remembers the requests.
class RecordingSpawner final : public ProcessSpawner {
 public:
  // The request is stored before the start is tried, so an attempt that fails to start is counted
  // too. The launcher test relies on this when it expects two requests.
  std::shared_ptr<ChildProcess> start(const SpawnRequest &request) override {
    requests.push_back(request);
    return inner->start(request);
  }
  std::shared_ptr<ProcessSpawner> inner = defaultProcessSpawner();
  std::vector<SpawnRequest> requests;
};

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char *name) : name_(name) {
    // Stays empty when the variable was not set. That differs from a variable set to an empty
    // text, and the destructor restores the two cases differently.
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
  }
  ~ScopedEnv() {
    if (old_) {
      qputenv(name_, *old_);
    } else {
      qunsetenv(name_);
    }
  }
  void set(const QString &value) { qputenv(name_, value.toUtf8()); }
  void unset() { qunsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object. The tests pass string literals.
  const char *name_;
  std::optional<QByteArray> old_;
};

// Gives each test its own work folder and recording spawner. Runners made within one test share
// that spawner, so its request list adds up over all of them.
class ProcessToolHookRunnerTest : public ::testing::Test {
 protected:
  // The hook list is captured by value, so changing a hook in the test afterwards does not reach a
  // runner that already exists.
  std::unique_ptr<ProcessToolHookRunner> makeRunner(QList<ToolHookConfig> hooks,
                                                    ProcessToolHookRunnerSettings settings = {},
                                                    std::optional<QString> launcher = std::nullopt) {
    HookRunnerPlatform platform;
    platform.spawner = spawner;
    platform.launcherLocator = std::make_shared<FixedLauncherLocator>(launcher);
    // Copies the folder as it is now. A later assignment to projectFolder affects the next runner,
    // not this one.
    auto project = std::make_shared<std::optional<QString>>(projectFolder);
    return std::make_unique<ProcessToolHookRunner>([hooks] { return hooks; }, [project] { return *project; },
                                                   platform, settings);
  }

  // The default content is Chinese, so an encoding mistake on the way into or out of a hook
  // changes the text and fails the comparison.
  AfterToolEvent event(const QString &content = u"结果"_s) const {
    AfterToolEvent e;
    e.tool = u"read_file"_s;
    e.callId = u"call_7"_s;
    e.ok = true;
    e.arguments = Json{{"path", "a.txt"}};
    e.content = content;
    e.durationMs = 42;
    return e;
  }

  QString inWork(const QString &name) const { return work.filePath(name); }

  std::shared_ptr<RecordingSpawner> spawner = std::make_shared<RecordingSpawner>();
  QTemporaryDir work;
  // Uses work in its initializer, so it has to stay declared after it: members are initialized in
  // declaration order.
  std::optional<QString> projectFolder = work.path();
};

// Four lists lead to no run: no hooks, a disabled one, one for other tools, and both of these
// together. The outcome must then be the event's own content with nothing added.
TEST_F(ProcessToolHookRunnerTest, NothingRunsWithoutAMatchingHook) {
  ToolHookConfig disabled = answering(u"off"_s, uR"({"action": "replace", "content": "x"})"_s);
  disabled.enabled = false;
  ToolHookConfig elsewhere = answering(u"elsewhere"_s, uR"({"action": "abort"})"_s);
  // Tool names are compared with case: Read_file does not match the event's read_file.
  elsewhere.tools = {u"write_file"_s, u"Read_file"_s};
  const QList<QList<ToolHookConfig>> cases{{}, {disabled}, {elsewhere}, {disabled, elsewhere}};
  for (const auto &hooks : cases) {
    const ToolHookOutcome outcome = test::await(makeRunner(hooks)->afterTool(event()));
    EXPECT_EQ(outcome.action, ToolHookAction::keep);
    EXPECT_EQ(outcome.content, u"结果"_s);
    EXPECT_FALSE(outcome.failed);
    EXPECT_TRUE(outcome.notices.isEmpty());
    EXPECT_TRUE(outcome.notes.isEmpty());
  }
  // All four runners used the same spawner, so one check after the loop covers every case.
  EXPECT_TRUE(spawner->requests.empty());
}

TEST_F(ProcessToolHookRunnerTest, ReplacementsAccumulateInHookOrder) {
  // Each hook records what it read, says how far it got, then answers.
  const QString code = uR"(
import json, os, sys
raw = sys.stdin.buffer.read()
open("seen-" + sys.argv[1], "wb").write(raw)
event = json.loads(raw)
print("checking 中文…", flush=True)
print(json.dumps({"action": "keep"}))
print(json.dumps({"action": "replace", "content": event["content"] + " " + sys.argv[1],
                  "notify": {"title": " " + sys.argv[1] + " done ",
                             "body": os.environ["PYTHONUTF8"] + os.environ["PYTHONIOENCODING"]}}))
)"_s;
  // The script prints a progress line, then a keep decision, then a replace decision. The outcome
  // is replace, so text that is not JSON is passed over and a later decision line wins over an
  // earlier one.
  ToolHookConfig first = pythonHook(u"first"_s, code);
  // Arguments after the code of python3 -c reach the script as sys.argv[1] and on, so A becomes
  // both the suffix and part of the file name seen-A.
  first.args << u"A"_s;
  ToolHookConfig second = pythonHook(u"second"_s, code);
  second.args << u"B"_s;
  // A keep decision may still carry a notice, and here it has no body, which is expected as an
  // empty text. Naming read_file instead of the star checks an exact match as well.
  ToolHookConfig quiet = answering(u"quiet"_s, uR"({"action": "keep", "notify": {"title": "看过了"}})"_s);
  quiet.tools = {u"read_file"_s};

  const AfterToolEvent original = event();
  const ToolHookOutcome outcome = test::await(makeRunner({first, second, quiet})->afterTool(original));
  EXPECT_EQ(outcome.action, ToolHookAction::replace);
  // The content grows along the chain: the first hook turns 结果 into 结果 A, and the second one reads
  // that and adds B. The quiet hook's keep leaves it alone and does not turn the action back from
  // replace.
  EXPECT_EQ(outcome.content, u"结果 A B"_s);
  // Titles come back trimmed, from " A done " to "A done". The body joins the two Python variables
  // the hook found in its environment, 1 and utf-8, which make Python read and write UTF-8.
  EXPECT_EQ(outcome.notices, (QList<HookNotice>{{u"A done"_s, u"1utf-8"_s}, {u"B done"_s, u"1utf-8"_s},
                                                 {u"看过了"_s, QString()}}));
  EXPECT_TRUE(outcome.notes.isEmpty());
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.reason, std::nullopt);

  // The event arrives as one JSON text without a line break; the second hook
  // sees the first one's content and nothing else changed. Both ran in the
  // project folder.
  EXPECT_EQ(readAll(inWork(u"seen-A"_s)), QByteArray::fromStdString(dumpJson(original.toJson())));
  AfterToolEvent seenBySecond = original;
  seenBySecond.content = u"结果 A"_s;
  EXPECT_EQ(readAll(inWork(u"seen-B"_s)), QByteArray::fromStdString(dumpJson(seenBySecond.toJson())));
  ASSERT_EQ(spawner->requests.size(), 3u);
  for (const SpawnRequest &request : spawner->requests) {
    EXPECT_EQ(request.workingDirectory, work.path());
    EXPECT_TRUE(request.inheritEnvironment);
    EXPECT_EQ(request.kind, ChildKind::hook);
  }
}

// Each hook here ends without a usable decision, and the error must say why while both streams are
// handed back as the hook wrote them.
TEST_F(ProcessToolHookRunnerTest, ProbeReportsWhyAHookGaveNoDecision) {
  struct Case {
    ToolHookConfig hook;
    QString error;
    QString stdoutText;
    QString stderrText;
  };
  const QString longText(300, u'x');
  // A non-zero exit is reported with its code and the trimmed stderr, if there is some. The shell
  // that kills itself with signal 9 counts as 137, which is 128 + 9. An exit of 0 without a
  // decision quotes the trimmed stdout instead, cut to 200 characters and an ellipsis: the 300
  // letters are shortened in the error but complete in stdoutText. "Replace" with a capital is no
  // known action, so valid JSON alone is not enough.
  const Case cases[] = {
      {hookOf(u"missing"_s, u"q7-no-such-hook"_s, {}), u"起不来：程序或工作目录不存在（No such file or directory）"_s, {}, {}},
      {shHook(u"bad"_s, u"echo progress; echo '  bad  ' >&2; exit 2"_s), u"退出码 2：bad"_s, u"progress\n"_s,
       u"  bad  \n"_s},
      {shHook(u"silent-fail"_s, u"exit 3"_s), u"退出码 3"_s, {}, {}},
      {shHook(u"killed"_s, u"kill -9 $$"_s), u"退出码 137"_s, {}, {}},
      {shHook(u"mute"_s, u"cat > /dev/null"_s), u"没返回可用的 JSON 决策"_s, {}, {}},
      {shHook(u"chatty"_s, u"echo '  not json  '"_s), u"没返回可用的 JSON 决策（stdout：not json）"_s,
       u"  not json  \n"_s, {}},
      {pythonHook(u"long"_s, u"print('x' * 300)"_s), u"没返回可用的 JSON 决策（stdout："_s + longText.left(200) + u"…）"_s,
       longText + u"\n"_s, {}},
      {answering(u"wrong-case"_s, uR"({"action": "Replace", "content": "x"})"_s),
       uR"(没返回可用的 JSON 决策（stdout：{"action": "Replace", "content": "x"}）)"_s,
       uR"({"action": "Replace", "content": "x"})"_s + u"\n"_s, {}},
  };
  // The runner has no hooks of its own, because probe runs the hook it is handed.
  auto runner = makeRunner({});
  for (const Case &c : cases) {
    const HookProbeResult result = test::await(runner->probe(c.hook));
    EXPECT_FALSE(result.ok) << c.hook.name.toStdString();
    EXPECT_EQ(result.error, c.error) << c.hook.name.toStdString();
    EXPECT_EQ(result.stdoutText, c.stdoutText) << c.hook.name.toStdString();
    EXPECT_EQ(result.stderrText, c.stderrText) << c.hook.name.toStdString();
    EXPECT_EQ(result.decision.has_value(), false) << c.hook.name.toStdString();
  }
}

TEST_F(ProcessToolHookRunnerTest, ProbeRunsEvenADisabledHookOnTheSampleEvent) {
  // The script copies its stdin to stdout, and the bare echo ends that line, since the event comes
  // without a line break. The decision then stands on a line of its own.
  ToolHookConfig hook = shHook(u"echo"_s, uR"(cat; echo; echo '{"action": "fail", "reason": " 不行 "}')"_s);
  hook.enabled = false;
  // The sample event is for run_command, so neither the tool filter nor the enabled flag holds a
  // probe back.
  hook.tools = {u"write_file"_s};
  const HookProbeResult result = test::await(makeRunner({})->probe(hook));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, std::nullopt);
  // The text shows the sample event exactly as the hook received it, followed by the decision line
  // with the blanks in its reason untouched. Trimming applies to the parsed decision alone.
  EXPECT_EQ(result.stdoutText,
            uR"({"hook":"afterTool","tool":"run_command","callId":"test-call","ok":true,)"_s
            uR"("arguments":{"command":"echo hello"},"content":"hello\n","durationMs":1200,"attempt":1})"_s
            u"\n"_s uR"({"action": "fail", "reason": " 不行 "})"_s u"\n"_s);
  ASSERT_TRUE(result.decision.has_value());
  EXPECT_EQ(result.decision->action, ToolHookAction::fail);
  EXPECT_EQ(result.decision->reason, u"不行"_s);
}

TEST_F(ProcessToolHookRunnerTest, AHookThatClosesItsInputEarlyIsOnlyNoted) {
  // Static because a Qt message handler is a plain function pointer, so the lambda can't capture a
  // local. Being static, the list survives the test and has to be cleared when it is run again in
  // the same process.
  static QStringList lines;
  lines.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
    lines.append(text);
  });
  // An event larger than a pipe holds, and a hook that never reads it.
  AfterToolEvent big = event();
  big.content = QString(300'000, u'x');
  // Closes stdin at once, so the runner's write meets a pipe without a reader. The short sleep
  // keeps the hook running for a moment before it answers.
  ToolHookConfig hook = shHook(u"deaf"_s, uR"(exec 0<&-; sleep 0.2; echo '{"action": "keep"}')"_s);
  const ToolHookOutcome outcome = test::await(makeRunner({hook})->afterTool(big));
  // Put back before the first assertion that can leave the test, or later tests would go on
  // logging into this list.
  qInstallMessageHandler(previous);
  EXPECT_EQ(outcome.action, ToolHookAction::keep);
  // A failed write goes to the log and not into the outcome's notes: the hook still answered, so
  // its decision counts.
  EXPECT_TRUE(outcome.notes.isEmpty());
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(u"[hook] 写 stdin 失败（deaf）："_s)) << lines[0].toStdString();
}

TEST_F(ProcessToolHookRunnerTest, OutputIsCappedWhileTheHookKeepsWriting) {
  const HookProbeResult result = test::await(makeRunner({})->probe(pythonHook(
      u"flood"_s, u"import sys\nsys.stderr.write('e' * 9000)\nprint('a' * 100000)\nprint('{\"action\": \"keep\"}')"_s)));
  // Marks a cut stream. Of 9,000 letters on stderr 8,192 are kept, and of 100,000 on stdout
  // 65,536, each with this suffix after them.
  const QString suffix = u"\n…（输出太长，后面截掉了）"_s;
  EXPECT_EQ(result.stdoutText, QString(65'536, u'a') + suffix);
  EXPECT_EQ(result.stderrText, QString(8'192, u'e') + suffix);
  // The decision came after the cut.
  EXPECT_EQ(result.error, u"没返回可用的 JSON 决策（stdout："_s + QString(200, u'a') + u"…）"_s);
}

// Runs on a manual clock, so the time-out comes when the test advances it, while the processes
// themselves live in real time.
TEST_F(ProcessToolHookRunnerTest, TimeOutIsClampedAndKillsTheHookTree) {
  ManualClock clock;
  ScopedClock scoped(clock);
  // Starts a second process and writes the two ids to a file, the sleeper's first and then the
  // shell's own. The wait keeps the shell alive, so there is a tree of two to kill.
  ToolHookConfig hook = shHook(u"slow"_s, u"echo early; echo oops >&2; sleep 300 & echo $! > pids; echo $$ >> pids; wait"_s);
  // Below the smallest time-out the runner accepts. It is raised to 200 milliseconds, which the
  // steps of 199 and 1 and the error text confirm.
  hook.timeoutMs = 50;
  auto runner = makeRunner({hook});
  auto task = runner->probe(hook);
  // Both ids must be on disk before the clock moves. Otherwise the hook might be killed before the
  // test knows which processes to look for.
  ASSERT_TRUE(test::pumpUntil([&] { return test::readPids(inWork(u"pids"_s)).size() == 2; }));
  clock.advance(199);
  // Lets the event loop run, so a time-out that came too early would have finished the task by the
  // next check.
  test::pump(50);
  EXPECT_FALSE(task.isReady());
  clock.advance(1);
  const HookProbeResult result = test::await(task);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, u"超时（200 毫秒）"_s);
  // The hook had already printed to both streams, but a run that timed out reports neither text.
  EXPECT_EQ(result.stdoutText, QString());
  EXPECT_EQ(result.stderrText, QString());
  // Asked repeatedly, since a killed process may take a moment to disappear.
  for (qint64 pid : test::readPids(inWork(u"pids"_s)))
    EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); })) << pid;
}

// The background sleep inherits the hook's stdout, so the pipe does not reach its end when the
// shell exits. The runner has to stop waiting after streamWait and use what it has read.
TEST_F(ProcessToolHookRunnerTest, AProcessLeftHoldingStdoutDoesNotStallTheCall) {
  ProcessToolHookRunnerSettings settings;
  settings.streamWait = 100ms;
  const ToolHookConfig hook =
      shHook(u"leaves"_s, uR"(sleep 300 & echo $! > stray; echo '{"action": "replace", "content": "done"}')"_s);
  const ToolHookOutcome outcome = test::await(makeRunner({hook}, settings)->afterTool(event()));
  EXPECT_EQ(outcome.action, ToolHookAction::replace);
  EXPECT_EQ(outcome.content, u"done"_s);
  EXPECT_TRUE(outcome.notes.isEmpty());
  const std::vector<qint64> stray = test::readPids(inWork(u"stray"_s));
  ASSERT_EQ(stray.size(), 1u);
  // Still alive, because a hook that ends by itself does not have its leftover processes killed,
  // unlike one that times out.
  EXPECT_FALSE(test::processGone(stray.front()));
  // The test ends the sleeper itself, which would otherwise outlive it by up to five minutes.
  EXPECT_TRUE(posixKillTree(stray.front()).isEmpty());
}

TEST_F(ProcessToolHookRunnerTest, TheFirstVerdictOrFailClosedErrorEndsTheChain) {
  // Leaves a mark when it runs: nothing after the deciding hook may.
  const ToolHookConfig late =
      shHook(u"late"_s, uR"(touch late-ran; echo '{"action": "replace", "content": "too late"}')"_s);
  const ToolHookConfig replacing = answering(u"fixer"_s, uR"({"action": "replace", "content": "fixed"})"_s);
  // Without failClosed this failure becomes a note and the chain goes on.
  ToolHookConfig broken = shHook(u"broken"_s, u"echo no >&2; exit 1"_s);
  // Copies the failing hook and changes its name but not its id. The expected message says guard,
  // so it is built from the name.
  ToolHookConfig guard = broken;
  guard.name = u"guard"_s;
  guard.failClosed = true;
  // An explicit 0 must not be treated like a missing number. The later retry case leaves
  // maxRetries out and expects 1.
  ToolHookConfig retrying = answering(u"again"_s, uR"({"action": "retry", "maxRetries": 0})"_s);
  retrying.allowRetry = true;
  const ToolHookConfig noticing =
      answering(u"noticer"_s, uR"({"action": "keep", "notify": {"title": "注意", "body": " 看一下 "}})"_s);

  struct Case {
    QString label;
    QList<ToolHookConfig> hooks;
    ToolHookOutcome expected;
  };
  // Fills the three fields that every case states. The rest keep their defaults and are compared
  // all the same, so a case sets just what should differ.
  auto expect = [](ToolHookAction action, QString content, std::optional<QString> reason) {
    ToolHookOutcome outcome;
    outcome.action = action;
    outcome.content = std::move(content);
    outcome.reason = std::move(reason);
    return outcome;
  };
  std::vector<Case> cases;
  {
    // An abort without a reason gets a sentence naming the hook. The failure before it stays in
    // the notes, and the content is still the event's own.
    ToolHookOutcome o = expect(ToolHookAction::abort, u"结果"_s, u"工具钩子「stopper」中止了这一轮。"_s);
    o.notes = {u"工具钩子「broken」失败：退出码 1：no"_s};
    cases.push_back({u"a failing hook is a note"_s,
                     {broken, answering(u"stopper"_s, uR"({"action": "abort"})"_s), late},
                     o});
  }
  {
    // A fail-closed error is not an action: the action reads keep even though an earlier hook
    // replaced the content, and failed with its message carries the result. The replaced content
    // and the notices gathered so far are not thrown away.
    ToolHookOutcome o = expect(ToolHookAction::keep, u"fixed"_s, std::nullopt);
    o.failed = true;
    o.failureMessage = u"工具钩子「guard」失败：退出码 1：no"_s;
    o.notices = {{u"注意"_s, u"看一下"_s}};
    cases.push_back({u"fail-closed stops"_s, {noticing, replacing, guard, late}, o});
  }
  {
    // A reason of blanks counts as none, so the default sentence is used. The content is the one
    // the earlier hook had put in place.
    ToolHookOutcome o = expect(ToolHookAction::fail, u"fixed"_s, u"工具钩子「judge」判定这次调用失败。"_s);
    cases.push_back({u"fail without reason"_s,
                     {replacing, answering(u"judge"_s, uR"({"action": "fail", "reason": "  "})"_s), late},
                     o});
  }
  {
    ToolHookOutcome o = expect(ToolHookAction::fail, u"结果"_s, u"格式不对"_s);
    cases.push_back(
        {u"fail with reason"_s, {answering(u"judge"_s, uR"({"action": "fail", "reason": "格式不对"})"_s), late}, o});
  }
  {
    // The permission comes from the hook's settings and not from its answer, which does not
    // mention it.
    ToolHookOutcome o = expect(ToolHookAction::retry, u"结果"_s, std::nullopt);
    o.allowRetry = true;
    cases.push_back({u"retry carries the hook's permission"_s, {retrying, late}, o});
  }
  {
    ToolHookOutcome o = expect(ToolHookAction::retry, u"结果"_s, u"再来"_s);
    o.maxRetries = 1;
    cases.push_back(
        {u"retry"_s, {answering(u"again"_s, uR"({"action": "retry", "reason": "再来"})"_s), late}, o});
  }
  {
    // An empty replacement is a real one and must not be mistaken for missing content. Content
    // goes from 结果 to fixed, the failure in between changes nothing, and the last hook empties it.
    ToolHookOutcome o = expect(ToolHookAction::replace, u""_s, std::nullopt);
    o.notes = {u"工具钩子「broken」失败：退出码 1：no"_s};
    cases.push_back({u"emptied, and a note"_s,
                     {replacing, broken, answering(u"eraser"_s, uR"({"action": "replace", "content": ""})"_s)},
                     o});
  }

  for (const Case &c : cases) {
    SCOPED_TRACE(c.label.toStdString());
    // Clears the mark first, so a late hook that ran in one case is not blamed on the next.
    QFile::remove(inWork(u"late-ran"_s));
    const ToolHookOutcome outcome = test::await(makeRunner(c.hooks)->afterTool(event()));
    EXPECT_EQ(outcome.action, c.expected.action);
    EXPECT_EQ(outcome.content, c.expected.content);
    EXPECT_EQ(outcome.reason, c.expected.reason);
    EXPECT_EQ(outcome.maxRetries, c.expected.maxRetries);
    EXPECT_EQ(outcome.allowRetry, c.expected.allowRetry);
    EXPECT_EQ(outcome.failed, c.expected.failed);
    EXPECT_EQ(outcome.failureMessage, c.expected.failureMessage);
    EXPECT_EQ(outcome.notices, c.expected.notices);
    EXPECT_EQ(outcome.notes, c.expected.notes);
    EXPECT_FALSE(QFile::exists(inWork(u"late-ran"_s)));
  }
}

TEST_F(ProcessToolHookRunnerTest, WorkingFolderIsTheProjectElseTheHome) {
  ScopedEnv userProfile("USERPROFILE");
  ScopedEnv home("HOME");
  QTemporaryDir homeDir;
  // The blanks around the path must be trimmed away, as the comparison with homeDir.path() shows.
  home.set(u"  "_s + homeDir.path() + u" "_s);
  userProfile.unset();

  projectFolder = u" "_s + work.path() + u"\t"_s;
  EXPECT_EQ(makeRunner({})->workingDirectory(), work.path());
  // No folder, a blank one and one that does not exist all fall back to the home folder.
  for (const std::optional<QString> &unusable :
       {std::optional<QString>(), std::optional<QString>(u" "_s), std::optional<QString>(work.filePath(u"gone"_s))}) {
    projectFolder = unusable;
    EXPECT_EQ(makeRunner({})->workingDirectory(), homeDir.path());
  }
  // USERPROFILE is asked before HOME. This path does not exist on the test machine and is returned
  // all the same, so a home folder, unlike a project, is not checked for existence.
  userProfile.set(u"C:\\Users\\me"_s);
  EXPECT_EQ(makeRunner({})->workingDirectory(), u"C:\\Users\\me"_s);
  // A blank USERPROFILE is set, so HOME is not asked.
  userProfile.set(u" "_s);
  EXPECT_EQ(makeRunner({})->workingDirectory(), std::nullopt);
  userProfile.unset();
  home.set(u""_s);
  EXPECT_EQ(makeRunner({})->workingDirectory(), std::nullopt);

  // A test run from the settings page has no project: it starts at home.
  home.set(homeDir.path());
  const HookProbeResult result =
      test::await(makeRunner({})->probe(shHook(u"where"_s, uR"(pwd; echo '{"action": "keep"}')"_s)));
  // Takes the first line, which pwd printed, and leaves out the decision. The canonical path is
  // used because pwd may print the folder with symbolic links resolved.
  EXPECT_EQ(result.stdoutText.section(u'\n', 0, 0), QFileInfo(homeDir.path()).canonicalFilePath());
}

TEST_F(ProcessToolHookRunnerTest, LauncherRunsABatchFileFromAFolderOfItsOwn) {
  // The blank in the name checks that the launcher's path is handed over whole and not split into
  // words.
  const QString launcher = inWork(u"fake launcher"_s);
  QFile file(launcher);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Keeps what it was given, then answers like the batch file would.
  file.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" > launched\ncp \"$1\" script\ncat > stdin\n"
             "echo '{\"action\": \"replace\", \"content\": \"via launcher\"}'\n");
  // Closing flushes the script to disk before the runner starts it.
  file.close();
  ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  // Python does not run here. The command is written into a batch file, and the fake launcher is
  // started in its place.
  const ToolHookConfig hook = hookOf(u"batch"_s, u"python"_s, {u"-c"_s, u"print(\"x\")"_s});
  auto runner = makeRunner({hook}, {}, launcher);
  EXPECT_EQ(runner->launcherPath(), launcher);
  const AfterToolEvent original = event();
  const ToolHookOutcome outcome = test::await(runner->afterTool(original));
  EXPECT_EQ(outcome.content, u"via launcher"_s);
  const QList<QByteArray> launched = readAll(inWork(u"launched"_s)).split('\n');
  // Guards the three indexes below, which would be out of range if the launcher had not written
  // its lines.
  ASSERT_GE(launched.size(), 3);
  EXPECT_EQ(launched[0], "2");
  const QFileInfo script(QString::fromUtf8(launched[1]));
  EXPECT_EQ(script.fileName(), u"hook.cmd"_s);
  EXPECT_TRUE(script.dir().dirName().startsWith(u"q7-hook-cmd"_s));
  // The prefix is 11 characters long, so the folder name must go on after it.
  EXPECT_GT(script.dir().dirName().size(), 11);
  EXPECT_EQ(QFileInfo(script.absolutePath()).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
  EXPECT_EQ(launched[2], QFile::encodeName(work.path()));
  // Each word is wrapped in quotes and a quote inside it is doubled, so print("x") becomes
  // "print(""x"")". Lines end in CR LF, and chcp 65001 switches the console to UTF-8 before the
  // command runs.
  EXPECT_EQ(readAll(inWork(u"script"_s)), "@echo off\r\nchcp 65001>nul\r\n\"python\" \"-c\" \"print(\"\"x\"\")\"\r\n");
  EXPECT_EQ(readAll(inWork(u"stdin"_s)), QByteArray::fromStdString(dumpJson(original.toJson())));
  // The folder goes with the run, whatever its outcome.
  EXPECT_FALSE(script.dir().exists());

  // With a launcher that does not exist the start fails, but the batch file has been written by
  // then, so its folder must be removed on this path as well.
  auto missing = makeRunner({}, {}, work.filePath(u"no-launcher"_s));
  const HookProbeResult failed = test::await(missing->probe(hook));
  EXPECT_EQ(failed.error, u"起不来：程序或工作目录不存在（No such file or directory）"_s);
  ASSERT_EQ(spawner->requests.size(), 2u);
  EXPECT_FALSE(QFileInfo(spawner->requests.back().arguments.value(0)).dir().exists());
}

}  // namespace
}  // namespace q7
