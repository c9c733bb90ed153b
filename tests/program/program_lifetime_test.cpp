// The real program, started the way a launcher or a script starts it (not
// leading a process group of its own), ends everything it started along
// with it: a code run the model asked for, what a hook left behind, an MCP
// server, and the group guard itself, whether it is asked to end (SIGTERM)
// or killed outright, and after its group guard was killed and started
// again. The model is a scripted server in this process; the key is in a
// private Secret Service on the desktop's own bus.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <unistd.h>

#include <map>
#include <memory>
#include <vector>

#include "core/util/json.h"
#include "support/headless_desktop.h"
#include "support/outside_programs.h"
#include "support/paths.h"
#include "support/processes.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::pumpUntil;

constexpr char kTitle[] = "tolvane v38";
constexpr char kGuard[] = "q7-group-guard";

// /proc/<pid>/stat's fields after the command's closing bracket: [0] is the
// state, [1] the parent, [2] the group, [3] the session, [19] the start time.
QList<QByteArray> statFields(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return {};
  return line.mid(close + 2).trimmed().split(' ');
}

QString commandLine(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  if (bytes.endsWith('\0')) bytes.chop(1);
  return QString::fromLocal8Bit(bytes.replace('\0', ' '));
}

std::vector<qint64> allProcesses() {
  std::vector<qint64> pids;
  for (const QString &name : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = name.toLongLong(&number);
    if (number) pids.push_back(pid);
  }
  return pids;
}

// One process as seen once: a later process under the same number is
// another one.
struct Seen {
  qint64 pid = 0;
  QByteArray start;
  qint64 group = 0;
  QString command;

  static std::optional<Seen> of(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 20 || fields[0] == "Z") return std::nullopt;
    return Seen{pid, fields[19], fields[2].toLongLong(), commandLine(pid)};
  }
  bool alive() const {
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() >= 20 && fields[0] != "Z" && fields[19] == start;
  }
};

// Every living descendant of root, and every living process whose command
// line holds one of the markers (what a hook left behind has been handed to
// init long ago).
std::map<qint64, Seen> startedBy(qint64 root, const QStringList &markers) {
  std::multimap<qint64, qint64> children;
  std::map<qint64, Seen> found;
  for (const qint64 pid : allProcesses()) {
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() > 1) children.emplace(fields[1].toLongLong(), pid);
    const QString command = commandLine(pid);
    for (const QString &marker : markers)
      if (command.contains(marker))
        if (const std::optional<Seen> seen = Seen::of(pid)) found[pid] = *seen;
  }
  std::vector<qint64> next{root};
  while (!next.empty()) {
    const qint64 parent = next.back();
    next.pop_back();
    const auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      if (const std::optional<Seen> seen = Seen::of(it->second)) found[it->second] = *seen;
      next.push_back(it->second);
    }
  }
  return found;
}

// The living children of parent whose command line is exactly command.
std::vector<qint64> childrenRunning(qint64 parent, const QString &command) {
  std::vector<qint64> found;
  for (const qint64 pid : allProcesses()) {
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() > 1 && fields[0] != "Z" && fields[1].toLongLong() == parent && commandLine(pid) == command)
      found.push_back(pid);
  }
  return found;
}

bool anyRunning(const QString &marker) {
  for (const qint64 pid : allProcesses())
    if (commandLine(pid).contains(marker) && !test::processGone(pid)) return true;
  return false;
}

class ProgramLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    startKeyring();
  }

  // gnome-keyring on the desktop's bus, unlocked, holding the key for the
  // "custom" provider where the program looks for it.
  void startKeyring() {
    QProcessEnvironment changes;
    changes.insert(u"HOME"_s, home.path());
    changes.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    QProcess *keyring = desktop.spawn(u"gnome-keyring-daemon"_s,
                                      {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s}, changes);
    ASSERT_NE(keyring, nullptr);
    keyring->write("q7-test-password");
    keyring->closeWriteChannel();
    ASSERT_TRUE(pumpUntil(
        [&] {
          const std::optional<QByteArray> answer =
              desktop.run(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                                           u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.NameHasOwner"_s,
                                           u"string:org.freedesktop.secrets"_s});
          return (answer && answer->contains("boolean true")) || keyring->state() == QProcess::NotRunning;
        },
        60'000));
    ASSERT_NE(keyring->state(), QProcess::NotRunning) << keyring->readAllStandardError().toStdString();
    // Under the attributes and the schema name the credential library
    // looks the program's entries up by.
    QProcess *store = desktop.spawn(u"secret-tool"_s,
                                    {u"store"_s, u"--label=Q7"_s, u"xdg:schema"_s, u"org.qt.keychain"_s, u"server"_s,
                                     u"Q7"_s, u"user"_s, u"q7.api_key.custom"_s, u"type"_s, u"plaintext"_s},
                                    changes);
    ASSERT_NE(store, nullptr);
    store->write("sk-lifetime-test");
    store->closeWriteChannel();
    ASSERT_TRUE(pumpUntil([&] { return store->state() == QProcess::NotRunning; }, 60'000));
    ASSERT_EQ(store->exitCode(), 0) << store->readAllStandardError().toStdString();
  }

  QTemporaryDir home;
  test::HeadlessDesktop desktop{{.windowManager = true, .screen = QStringLiteral("1280x1024x24")}};
};

// One start of the program on folders of its own, with the model, the hook
// and the MCP server set up in its preferences.
struct Scene {
  QTemporaryDir dir;
  QString program;
  QProcessEnvironment environment;
  QProcess q7;
  QByteArray log;
  test::ScriptedHttpServer model;

  ~Scene() {
    if (q7.state() == QProcess::NotRunning) return;
    q7.kill();
    q7.waitForFinished(30'000);
  }

  bool logged(const char *text) {
    return pumpUntil([&] { return log.contains(text) || q7.state() == QProcess::NotRunning; }, 180'000) &&
           log.contains(text);
  }

  QByteArray run(const QString &name, const QStringList &arguments) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(test::outsideProgram(name), arguments);
    if (!tool.waitForStarted(30'000)) return {};
    tool.waitForFinished(60'000);
    return tool.readAllStandardOutput();
  }

  // The window's inner size once it is on the screen; empty before.
  QSize windowSize() {
    QSize size;
    const QByteArray geometry = run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, QString::fromLatin1(kTitle),
                                                   u"getwindowgeometry"_s, u"--shell"_s, u"%1"_s});
    for (const QByteArray &line : geometry.split('\n')) {
      if (line.startsWith("WIDTH=")) size.setWidth(line.mid(6).toInt());
      if (line.startsWith("HEIGHT=")) size.setHeight(line.mid(7).toInt());
    }
    return size;
  }

  int chatRequests() const {
    int count = 0;
    for (const test::RecordedRequest &request : model.requests())
      if (request.path().endsWith("/chat/completions")) ++count;
    return count;
  }
};

Json runCommand(const QString &command) {
  return Json{{"command", toStd(command)}, {"timeout_seconds", 3600}};
}

test::ScriptedResponse callTool(const char *id, const QString &name, const Json &arguments) {
  const Json call = Json{{"index", 0}, {"id", id}, {"function", {{"name", toStd(name)}, {"arguments", dumpJson(arguments)}}}};
  return test::chatAnswer({test::chatDelta(Json{{"tool_calls", Json::array({call})}})}, "tool_calls");
}

TEST_F(ProgramLifetimeTest, EverythingItStartedEndsWithItAfterAGuardRestart) {
  struct Row {
    const char *name;
    int signal;
  };
  const Row rows[] = {{"SIGTERM", SIGTERM}, {"kill -9", SIGKILL}};
  int index = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Marks this run's sleeps apart from any other test's: GNU sleep takes
    // a fraction.
    const QString tag = u"%1%2"_s.arg(::getpid()).arg(++index);
    const QString runSleep = u"sleep 4321."_s + tag;
    const QString runChild = u"sleep 4323."_s + tag;
    const QString hookSleep = u"sleep 4322."_s + tag;

    Scene scene;
    ASSERT_TRUE(scene.dir.isValid());
    for (const char *folder : {"home", "config", "data", "cache", "app", "app/userdata"})
      ASSERT_TRUE(QDir().mkpath(scene.dir.filePath(QString::fromLatin1(folder))));
    scene.program = scene.dir.filePath(u"app/q7"_s);
    ASSERT_TRUE(QFile::copy(test::programPath(), scene.program)) << "not built: " << test::programPath().toStdString();

    // A quick command first, after which the hook leaves its sleep behind;
    // then the long one, which is still running when the program ends.
    scene.model.onPath("/v1/chat/completions", callTool("call_1", u"run_command"_s, runCommand(u"echo warm"_s)));
    scene.model.onPath("/v1/chat/completions",
                       callTool("call_2", u"run_command"_s, runCommand(runChild + u" & "_s + runSleep + u"; wait"_s)));
    const QString everything =
        test::fixturePath(u"npm/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js"_s);
    ASSERT_TRUE(QFile::exists(everything)) << "run scripts/setup";
    const Json servers = Json::array({Json{{"id", "everything"},
                                           {"name", "everything"},
                                           {"command", toStd(test::outsideProgram(u"node"_s))},
                                           {"args", Json::array({toStd(everything), "stdio"})},
                                           {"enabled", true}}});
    const Json hooks = Json::array({Json{{"id", "leftover"},
                                         {"command", "sh"},
                                         {"args", Json::array({"-c", toStd(hookSleep + u" >/dev/null 2>&1 &"_s)})},
                                         {"tools", Json::array({"run_command"})},
                                         {"timeoutMs", 5000}}});
    const Json preferences{{"q7.settings.provider_id", "custom"},
                           {"q7.settings.custom_base_url", toStd(scene.model.url(u"/v1"_s))},
                           {"q7.settings.model.custom", "test-model"},
                           {"q7.settings.auto_approve", true},
                           {"q7.settings.mcp_servers", dumpJson(servers)},
                           {"q7.settings.tool_hooks", dumpJson(hooks)}};
    {
      QFile file(scene.dir.filePath(u"app/userdata/preferences.json"_s));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray::fromStdString(dumpJson(preferences)));
    }

    scene.environment = desktop.environment();
    scene.environment.remove(u"QT_QUICK_BACKEND"_s);
    scene.environment.insert(u"HOME"_s, scene.dir.filePath(u"home"_s));
    scene.environment.insert(u"XDG_CONFIG_HOME"_s, scene.dir.filePath(u"config"_s));
    scene.environment.insert(u"XDG_DATA_HOME"_s, scene.dir.filePath(u"data"_s));
    scene.environment.insert(u"XDG_CACHE_HOME"_s, scene.dir.filePath(u"cache"_s));
    scene.environment.insert(u"ASAN_OPTIONS"_s,
                             u"detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"_s);

    // Started by this process, the program joins this process's group, as
    // it joins a launcher's or a script's.
    scene.q7.setProcessEnvironment(scene.environment);
    QObject::connect(&scene.q7, &QProcess::readyReadStandardError,
                     [&scene] { scene.log += scene.q7.readAllStandardError(); });
    scene.q7.start(scene.program, {});
    ASSERT_TRUE(scene.q7.waitForStarted(30'000));
    const qint64 q7 = scene.q7.processId();
    ASSERT_NE(test::processGroup(q7), q7) << "the program leads its own group";

    ASSERT_TRUE(scene.logged("[app] splash done")) << scene.log.toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !scene.windowSize().isEmpty(); }, 60'000));
    // The composer runs along the window's foot. The splash may still be
    // fading out, so the words are typed again until the model is asked.
    const QSize window = scene.windowSize();
    ASSERT_TRUE(pumpUntil(
        [&] {
          scene.run(u"xdotool"_s, {u"search"_s, u"--name"_s, QString::fromLatin1(kTitle), u"mousemove"_s, u"--window"_s,
                                   u"%1"_s, QString::number(window.width() * 4 / 10),
                                   QString::number(window.height() - 76), u"click"_s, u"1"_s});
          scene.run(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"20"_s, u"go"_s});
          scene.run(u"xdotool"_s, {u"key"_s, u"Return"_s});
          return pumpUntil([&] { return scene.chatRequests() > 0; }, 5'000);
        },
        180'000))
        << scene.log.toStdString();

    // The long command runs, the hook's sleep is left behind, the server
    // is up.
    std::map<qint64, Seen> started;
    const auto has = [&](const QString &marker) {
      return std::any_of(started.begin(), started.end(),
                         [&](const auto &each) { return each.second.command.contains(marker); });
    };
    ASSERT_TRUE(pumpUntil(
        [&] {
          started = startedBy(q7, {hookSleep});
          return (has(runSleep) && has(runChild) && has(hookSleep) && has(u"server-everything"_s)) ||
                 scene.q7.state() == QProcess::NotRunning;
        },
        180'000))
        << "requests: " << scene.chatRequests() << "\n" << scene.log.toStdString();
    ASSERT_TRUE(has(runSleep) && has(runChild) && has(hookSleep) && has(u"server-everything"_s))
        << scene.log.toStdString();

    // The guard dies; the program starts another and hands it every group.
    const std::vector<qint64> guards = childrenRunning(q7, QString::fromLatin1(kGuard));
    ASSERT_EQ(guards.size(), 1u) << scene.log.toStdString();
    ASSERT_EQ(::kill(pid_t(guards[0]), SIGKILL), 0);
    const QByteArray ended = "[process] the group guard " + QByteArray::number(guards[0]) + " ended";
    ASSERT_TRUE(scene.logged(ended.constData())) << scene.log.toStdString();
    ASSERT_TRUE(pumpUntil(
        [&] {
          const std::vector<qint64> now = childrenRunning(q7, QString::fromLatin1(kGuard));
          return now.size() == 1 && now[0] != guards[0];
        },
        60'000))
        << scene.log.toStdString();

    started = startedBy(q7, {hookSleep});
    for (const auto &[pid, seen] : started)
      EXPECT_NE(seen.group, test::processGroup(q7)) << seen.command.toStdString() << " stayed in the program's group";

    ASSERT_EQ(::kill(pid_t(q7), row.signal), 0);
    ASSERT_TRUE(pumpUntil([&] { return scene.q7.state() == QProcess::NotRunning; }, 120'000))
        << "the program did not end\n" << scene.log.toStdString();
    // The bound a user is promised, as a deadline for the state.
    const bool allGone = pumpUntil(
        [&] {
          return std::none_of(started.begin(), started.end(), [](const auto &each) { return each.second.alive(); });
        },
        2'000);
    for (const auto &[pid, seen] : started) {
      if (!seen.alive()) continue;
      ADD_FAILURE() << pid << " " << seen.command.toStdString() << " outlived the program";
      ::kill(pid_t(pid), SIGKILL);
    }
    EXPECT_TRUE(allGone);
    // Nothing left that this run marked, whoever it belongs to now.
    for (const QString &marker : {runSleep, runChild, hookSleep}) EXPECT_FALSE(anyRunning(marker)) << marker.toStdString();
    if (HasFailure()) std::cout << scene.log.toStdString();
  }
}

}  // namespace
}  // namespace q7
