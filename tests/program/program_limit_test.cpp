// The real program at the user's process limit (RLIMIT_NPROC), where no
// process or thread can be made any more: run as a user no account uses
// (support/process_limit.h), root of a user namespace of its own
// (user_namespace_run) so its session bus and keyring know its name, its
// limit lowered to what that user runs once the window is up. The model, a
// scripted server reached by the name "localhost", asks for a web page by
// host name, one by a name no one knows, the page in the browser, a video
// draft and the words on the screen; then the user sends a picture picked
// in the file picker, made and opened for the first time at the limit.
// Every request answers (the browser and the draft with a sentence: they
// need a process or a thread), the program stays up, closes with status 0
// through the window manager and keeps every message.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <iostream>
#include <sys/resource.h>

#include "core/util/json.h"
#include "support/headless_desktop.h"
#include "support/outside_programs.h"
#include "support/paths.h"
#include "support/process_limit.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::pumpUntil;

constexpr char kTitle[] = "tolvane v38";

test::ScriptedResponse callTool(const char *id, const QString &name, const Json &arguments) {
  const Json call = Json{{"index", 0}, {"id", id}, {"function", {{"name", toStd(name)}, {"arguments", dumpJson(arguments)}}}};
  return test::chatAnswer({test::chatDelta(Json{{"tool_calls", Json::array({call})}})}, "tool_calls");
}

class ProgramLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "run as root: the program runs as another user";
    ASSERT_TRUE(stranger.isValid() && busFolder.isValid() && keyringHome.isValid());
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    ASSERT_TRUE(QDir(keyringHome.path()).mkpath(u"runtime"_s));
    QFile::setPermissions(keyringHome.filePath(u"runtime"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    test::giveToStranger(busFolder.path());
    test::giveToStranger(keyringHome.path());
    startBus();
    startKeyring();
  }

  void TearDown() override {
    if (q7.state() != QProcess::NotRunning) {
      q7.kill();
      q7.waitForFinished(30'000);
    }
    test::endStrangersProcesses();
    if (HasFailure()) std::cout << log.toStdString() << std::endl;
  }

  // The command that runs program as the stranger.
  static QStringList asStranger(const QString &program, const QStringList &arguments) {
    return QStringList{test::helperProgram(u"user_namespace_run"_s), QString::number(test::strangerId()),
                       test::outsideProgram(program)} +
           arguments;
  }

  // The stranger's session bus.
  void startBus() {
    QFile config(busFolder.filePath(u"bus.conf"_s));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=" +
                 busFolder.path().toUtf8() +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    const QStringList command =
        asStranger(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--print-address=1"_s});
    QProcess *bus = desktop.spawn(command.first(), command.mid(1));
    ASSERT_NE(bus, nullptr);
    const std::optional<QString> address =
        desktop.expectLine(*bus, [](const QString &line) { return line.startsWith(u"unix:"_s); });
    ASSERT_TRUE(address);
    busAddress = *address;
  }

  // gnome-keyring on the stranger's bus, unlocked, holding the key for the
  // "custom" provider where the program looks for it.
  void startKeyring() {
    QProcessEnvironment changes;
    changes.insert(u"HOME"_s, keyringHome.path());
    changes.insert(u"XDG_DATA_HOME"_s, keyringHome.filePath(u"data"_s));
    changes.insert(u"XDG_RUNTIME_DIR"_s, keyringHome.filePath(u"runtime"_s));
    changes.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
    const QStringList daemon =
        asStranger(u"gnome-keyring-daemon"_s, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
    QProcess *keyring = desktop.spawn(daemon.first(), daemon.mid(1), changes);
    ASSERT_NE(keyring, nullptr);
    keyring->write("q7-test-password");
    keyring->closeWriteChannel();
    ASSERT_TRUE(pumpUntil(
        [&] {
          return asStrangerOnBus(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                                                  u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.NameHasOwner"_s,
                                                  u"string:org.freedesktop.secrets"_s})
                     .contains("boolean true") ||
                 keyring->state() == QProcess::NotRunning;
        },
        60'000));
    ASSERT_NE(keyring->state(), QProcess::NotRunning) << desktop.describe().toStdString();
    const QStringList secret = asStranger(u"secret-tool"_s, {u"store"_s, u"--label=Q7"_s, u"xdg:schema"_s, u"org.qt.keychain"_s,
                                                            u"server"_s, u"Q7"_s, u"user"_s, u"q7.api_key.custom"_s,
                                                            u"type"_s, u"plaintext"_s});
    QProcess *store = desktop.spawn(secret.first(), secret.mid(1), changes);
    ASSERT_NE(store, nullptr);
    store->write("sk-limit-test");
    store->closeWriteChannel();
    ASSERT_TRUE(pumpUntil([&] { return store->state() == QProcess::NotRunning; }, 60'000));
    ASSERT_EQ(store->exitCode(), 0) << desktop.describe().toStdString();
  }

  // Runs a program to its end; its output.
  QByteArray run(const QStringList &command, const QProcessEnvironment &environment) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(command.first(), command.mid(1));
    if (!tool.waitForStarted(30'000)) return {};
    tool.waitForFinished(60'000);
    return tool.readAllStandardOutput();
  }
  QByteArray asStrangerOnBus(const QString &name, const QStringList &arguments) {
    QProcessEnvironment environment = desktop.environment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
    return run(asStranger(name, arguments), environment);
  }
  // An X client of the test's own on the desktop.
  QByteArray onDesktop(const QString &name, const QStringList &arguments) {
    return run(QStringList{test::outsideProgram(name)} + arguments, desktop.environment());
  }
  QByteArray xdotool(const QStringList &arguments) { return onDesktop(u"xdotool"_s, arguments); }

  // The program itself: the helper's child.
  pid_t programPid() const {
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile stat(u"/proc/%1/stat"_s.arg(entry));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray line = stat.readAll();
      const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
      if (fields.size() > 1 && fields[1].toLongLong() == q7.processId()) return pid_t(entry.toLongLong());
    }
    return 0;
  }

  bool logged(const char *text) {
    return pumpUntil([&] { return log.contains(text) || q7.state() == QProcess::NotRunning; }, 180'000) &&
           log.contains(text);
  }

  // The window's place on the screen and its size; empty before it shows.
  QRect window() {
    QRect rect;
    const QByteArray geometry = xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, QString::fromLatin1(kTitle),
                                         u"getwindowgeometry"_s, u"--shell"_s, u"%1"_s});
    for (const QByteArray &line : geometry.split('\n')) {
      if (line.startsWith("X=")) rect.moveLeft(line.mid(2).toInt());
      if (line.startsWith("Y=")) rect.moveTop(line.mid(2).toInt());
      if (line.startsWith("WIDTH=")) rect.setWidth(line.mid(6).toInt());
      if (line.startsWith("HEIGHT=")) rect.setHeight(line.mid(7).toInt());
    }
    return rect;
  }

  // A click at a point of the window, from its top left (or, negative, from
  // its right or bottom edge).
  void click(int x, int y) {
    const QRect at = window();
    xdotool({u"search"_s, u"--name"_s, QString::fromLatin1(kTitle), u"mousemove"_s, u"--window"_s, u"%1"_s,
             QString::number(x < 0 ? at.width() + x : x), QString::number(y < 0 ? at.height() + y : y), u"click"_s,
             u"1"_s});
  }

  // Types into the composer, along the window's foot, and sends.
  void send(const QString &words) {
    click(window().width() * 4 / 10, -76);
    // A try repeated on a loaded machine may find the last try's words still
    // in the composer, the caret wherever the click put it: type over them.
    xdotool({u"key"_s, u"ctrl+a"_s});
    xdotool({u"type"_s, u"--delay"_s, u"20"_s, words});
    xdotool({u"key"_s, u"Return"_s});
  }

  int requestsContaining(const test::ScriptedHttpServer &server, const QByteArray &needle) {
    int count = 0;
    for (const test::RecordedRequest &request : server.requests())
      if (request.body.contains(needle)) ++count;
    return count;
  }

  // Whether the picture (its colour) shows along the window's foot, where
  // the composer holds it.
  bool pictureShown() {
    const QString path = test::screenshotPath(u"program_limit_probe"_s);
    onDesktop(u"import"_s, {u"-window"_s, u"root"_s, path});
    const QImage shot(path);
    const QRect at = window();
    int found = 0;
    for (int y = std::max(at.bottom() - 200, 0); y < std::min(at.bottom(), shot.height()); ++y)
      for (int x = std::max(at.left(), 0); x < std::min(at.right(), shot.width()); ++x)
        if (shot.pixel(x, y) == qRgb(200, 40, 90)) ++found;
    return found > 100;
  }

  // The attach button, then its menu's "照片".
  void openPictureDialog() {
    click(-142, -79);
    test::pump(3'000);
    click(-336, -182);
    test::pump(4'000);
  }

  QString database() const { return QDir(stranger.path()).filePath(u"app/userdata/q7.db"_s); }
  // The stored messages, "role: content" in order.
  QStringList stored() const {
    QStringList rows;
    if (!QFile::exists(database())) return rows;
    for (const Json &row : test::sqliteRows(database(), u"SELECT role, content FROM messages ORDER BY created_at, rowid;"_s))
      rows << fromStd(row.value("role", std::string())) + u": "_s + fromStd(row.value("content", std::string()));
    return rows;
  }

  void screenshot(const QString &name) { onDesktop(u"import"_s, {u"-window"_s, u"root"_s, test::screenshotPath(name)}); }

  QTemporaryDir stranger{u"/tmp/q7-stranger-XXXXXX"_s};
  QTemporaryDir busFolder{u"/tmp/q7-bus-XXXXXX"_s};
  QTemporaryDir keyringHome{u"/tmp/q7-keyring-XXXXXX"_s};
  test::HeadlessDesktop desktop{{.windowManager = true, .screen = QStringLiteral("1280x1024x24")}};
  QString busAddress;
  QProcess q7;
  QByteArray log;
};

TEST_F(ProgramLimitTest, EveryRequestAnswersAndTheProgramEndsWell) {
  test::ScriptedHttpServer model;
  test::ScriptedHttpServer page;
  const QString pageUrl = u"http://localhost:%1/page"_s.arg(page.port());
  page.onPath("/page", test::ScriptedResponse::text(200, "<html><body><p>q7-page-marker</p></body></html>",
                                                    "text/html; charset=utf-8"));
  // A portable copy of the program, its data beside it, and a picture in
  // the folder the file picker opens.
  const QDir root(stranger.path());
  const QString picturePath = root.filePath(u"home/picture.png"_s);

  // Scripts by what a request holds, the furthest step looked at first:
  // the page's text asks for a site no one knows; its sentence, for the
  // page in the browser; the browser's sentence, for a video draft of the
  // picture; the draft's sentence, for the screen's words; those are
  // answered. Anything else (the first
  // turn, a title) is asked for the page.
  model.onBodyContaining("data:image/", test::chatAnswer({test::chatText(u"图片看到了"_s)}));
  // The recognition's answer, whether it read words or none.
  model.onBodyContaining(u"认出"_s.toUtf8(), test::chatAnswer({test::chatText(u"网页拿到了"_s)}));
  model.onBodyContaining(u"草稿没法做"_s.toUtf8(),
                         callTool("call_5", u"screen_ocr"_s, Json{{"x", 0}, {"y", 0}, {"width", 640}, {"height", 400}}));
  model.onBodyContaining(
      u"浏览器进程起不来"_s.toUtf8(),
      callTool("call_4", u"mcp_jianying_build_draft"_s,
               Json{{"storyboard", {{"name", "limit"}, {"video", {{{"material", toStd(picturePath)}, {"duration", 1}}}}}}}));
  model.onBodyContaining(u"这个网站的地址"_s.toUtf8(), callTool("call_3", u"browser_open"_s, Json{{"url", toStd(pageUrl)}}));
  model.onBodyContaining("q7-page-marker",
                         callTool("call_2", u"http_fetch"_s, Json{{"url", "http://q7-nowhere.invalid/"}}));
  model.onPath("/v1/chat/completions", callTool("call_1", u"http_fetch"_s, Json{{"url", toStd(pageUrl)}}));

  QProcessEnvironment environment = test::strangerEnvironment(stranger.path());
  for (const char *folder : {"app", "app/userdata"}) ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
  const QString program = root.filePath(u"app/q7"_s);
  ASSERT_TRUE(QFile::copy(test::programPath(), program)) << "not built: " << test::programPath().toStdString();
  const Json preferences{{"q7.settings.provider_id", "custom"},
                         {"q7.settings.custom_base_url", toStd(u"http://localhost:%1/v1"_s.arg(model.port()))},
                         {"q7.settings.model.custom", "test-model"},
                         {"q7.settings.auto_approve", true}};
  {
    QFile file(root.filePath(u"app/userdata/preferences.json"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(dumpJson(preferences)));
  }
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(QColor(200, 40, 90));
  ASSERT_TRUE(picture.save(picturePath));
  test::giveToStranger(stranger.path());

  for (const QString &name : desktop.environment().keys()) environment.insert(name, desktop.environment().value(name));
  for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR", "TMPDIR", "ASAN_OPTIONS"})
    environment.insert(QString::fromLatin1(name), test::strangerEnvironment(stranger.path()).value(QString::fromLatin1(name)));
  environment.remove(u"QT_QUICK_BACKEND"_s);
  for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
    environment.remove(QString::fromLatin1(name));
    environment.remove(QString::fromLatin1(name).toUpper());
  }
  environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
  q7.setProcessEnvironment(environment);
  q7.setWorkingDirectory(root.filePath(u"home"_s));
  QObject::connect(&q7, &QProcess::readyReadStandardError, [this] { log += q7.readAllStandardError(); });
  const QStringList command{test::helperProgram(u"user_namespace_run"_s), QString::number(test::strangerId()), program};
  q7.start(command.first(), command.mid(1));
  ASSERT_TRUE(q7.waitForStarted(30'000));
  ASSERT_TRUE(logged("[app] splash done"));
  ASSERT_TRUE(pumpUntil([&] { return !window().isEmpty(); }, 60'000));

  // The limit: below what the user runs, so no process or thread can be
  // made whatever ends meanwhile.
  const pid_t running = programPid();
  ASSERT_NE(running, 0);
  ASSERT_TRUE(test::lowerProcessLimitOf(running, test::strangerId(), 1));
  const auto heldAtTheLimit = [&] {
    QFile limits(u"/proc/%1/limits"_s.arg(running));
    if (!limits.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray &line : limits.readAll().split('\n'))
      if (line.startsWith("Max processes"))
        return line.mid(13).simplified().split(' ').value(0).toULongLong() <= test::tasksOfUser(test::strangerId());
    return false;
  };
  ASSERT_TRUE(heldAtTheLimit());

  // A page by host name: the model asks, the page is read, the model gets
  // it; then the browser and a draft, which cannot start a process or a
  // thread, each say so in a sentence the model gets.
  ASSERT_TRUE(pumpUntil(
      [&] {
        send(u"fetch the page"_s);
        return pumpUntil([&] { return !model.requests().empty(); }, 20'000) || q7.state() == QProcess::NotRunning;
      },
      180'000))
      << "the model was never asked" << (screenshot(u"program_limit_unsent"_s), "");
  ASSERT_TRUE(pumpUntil([&] { return requestsContaining(model, "q7-page-marker") > 0 || q7.state() == QProcess::NotRunning; },
                        120'000))
      << "the page never reached the model";
  ASSERT_FALSE(page.requests().empty());
  EXPECT_EQ(page.requests().front().header("host"), "localhost:" + QByteArray::number(page.port()));
  ASSERT_TRUE(pumpUntil([&] { return stored().contains(u"assistant: 网页拿到了"_s) || q7.state() == QProcess::NotRunning; },
                        120'000))
      << stored().join(u'\n').toStdString();
  // What each tool answered reached the model.
  for (const QString &said : {u"q7-page-marker"_s, u"找不到「q7-nowhere.invalid」这个网站的地址"_s, u"浏览器进程起不来"_s,
                              u"草稿没法做"_s, u"认出"_s})
    EXPECT_GT(requestsContaining(model, said.toUtf8()), 0) << said.toStdString();
  screenshot(u"program_limit_fetch"_s);

  // A picture: picked in the file picker, made and opened here for the
  // first time (it opens on the working folder, which holds only the
  // picture; a folder listed on a thread made now would show it empty), a
  // double click on its first row, shown in the composer, sent, and the
  // model answers it.
  // Clicks can land before a menu or the dialog is up on a loaded machine:
  // tried again until the picture shows in the composer.
  ASSERT_TRUE(pumpUntil(
      [&] {
        xdotool({u"key"_s, u"Escape"_s});
        openPictureDialog();
        screenshot(u"program_limit_dialog"_s);
        xdotool({u"search"_s, u"--name"_s, QString::fromLatin1(kTitle), u"mousemove"_s, u"--window"_s, u"%1"_s,
                 u"390"_s, u"298"_s, u"click"_s, u"--repeat"_s, u"2"_s, u"--delay"_s, u"120"_s, u"1"_s});
        return pumpUntil([&] { return pictureShown(); }, 10'000) || q7.state() == QProcess::NotRunning;
      },
      240'000))
      << "the picture was never attached" << (screenshot(u"program_limit_unpicked"_s), "");
  send(u"look at this"_s);
  ASSERT_TRUE(pumpUntil([&] { return requestsContaining(model, "data:image/") > 0 || q7.state() == QProcess::NotRunning; },
                        120'000))
      << "the picture never reached the model" << (screenshot(u"program_limit_unsent_picture"_s), "");
  ASSERT_TRUE(pumpUntil([&] { return stored().contains(u"assistant: 图片看到了"_s) || q7.state() == QProcess::NotRunning; },
                        120'000))
      << stored().join(u'\n').toStdString();
  screenshot(u"program_limit_picture"_s);

  ASSERT_NE(q7.state(), QProcess::NotRunning) << "the program died";
  EXPECT_TRUE(heldAtTheLimit());
  onDesktop(u"wmctrl"_s, {u"-c"_s, QString::fromLatin1(kTitle)});
  ASSERT_TRUE(pumpUntil([&] { return q7.state() == QProcess::NotRunning; }, 120'000)) << "the program did not end";
  EXPECT_EQ(q7.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(q7.exitCode(), 0);

  const QStringList kept = stored();
  EXPECT_TRUE(kept.contains(u"user: fetch the page"_s)) << kept.join(u'\n').toStdString();
  EXPECT_TRUE(kept.contains(u"assistant: 网页拿到了"_s)) << kept.join(u'\n').toStdString();
  EXPECT_TRUE(kept.contains(u"user: look at this"_s)) << kept.join(u'\n').toStdString();
  EXPECT_TRUE(kept.contains(u"assistant: 图片看到了"_s)) << kept.join(u'\n').toStdString();
  EXPECT_EQ(test::sqliteValue(database(), u"PRAGMA integrity_check;"_s), u"ok"_s);
}

}  // namespace
}  // namespace q7
