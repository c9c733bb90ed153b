// The real program in a desktop of its own (an X server, openbox, a session
// bus that starts nothing by itself), with HOME and the XDG folders in a
// temporary folder. The
// program is copied there too, beside a "userdata" folder that makes it a
// portable copy, so its data lands there and nowhere else. The window is closed as a user would, through
// the window manager.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <QElapsedTimer>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>

#include "core/view/palette.h"
#include "support/headless_desktop.h"
#include "support/outside_programs.h"
#include "support/paths.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::pumpUntil;

constexpr char kTitle[] = "tolvane v38";

// A child that ends with the test: killed (by its own pid) when still
// running.
struct Peer {
  QProcess process;
  ~Peer() {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(30'000);
  }
};

class ProgramWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // "app/userdata" makes the copy a portable one.
    for (const char *folder : {"home", "config", "data", "cache", "app", "app/userdata"})
      ASSERT_TRUE(QDir().mkpath(dir.filePath(QString::fromLatin1(folder))));
    program = dir.filePath(u"app/q7"_s);
    ASSERT_TRUE(QFile::copy(test::programPath(), program)) << "the program is not built: " << test::programPath().toStdString();
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();

    environment = desktop.environment();
    environment.remove(u"QT_QUICK_BACKEND"_s);
    environment.insert(u"HOME"_s, dir.filePath(u"home"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, dir.filePath(u"cache"_s));
    // Mesa's driver leaks a few bytes whose stacks end in a module unloaded
    // at exit; the program's own leaks are checked by the in-process tests.
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"_s);
  }

  // Runs a tool on the display to its end; its standard output.
  QByteArray run(const QString &name, const QStringList &arguments) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(test::outsideProgram(name), arguments);
    if (!tool.waitForStarted(30'000)) {
      ADD_FAILURE() << name.toStdString() << " did not start: " << tool.errorString().toStdString();
      return {};
    }
    tool.waitForFinished(60'000);
    return tool.readAllStandardOutput();
  }

  void startProgram() {
    q7.process.setProcessEnvironment(environment);
    QObject::connect(&q7.process, &QProcess::readyReadStandardError,
                     [this] { log += q7.process.readAllStandardError(); });
    q7.process.start(program, {});
    ASSERT_TRUE(q7.process.waitForStarted(30'000));
  }

  bool logged(const char *text) {
    return pumpUntil([&] { return log.contains(text) || q7.process.state() == QProcess::NotRunning; }, 180'000) &&
           log.contains(text);
  }

  // The window of one start as the window manager lists it (its id and
  // rectangle), told apart by its process: another start's window has the
  // same title, and a killed one's may still be listed for a moment.
  struct Listed {
    QString id;
    QRect rect;
  };
  Listed windowOf(const QProcess &process) {
    const QByteArray pid = QByteArray::number(process.processId());
    for (const QByteArray &line : run(u"wmctrl"_s, {u"-lpG"_s}).split('\n')) {
      if (!line.endsWith(kTitle)) continue;
      const QList<QByteArray> f = line.simplified().split(' ');
      if (f.size() >= 7 && f[2] == pid)
        return {QString::fromLatin1(f[0]), QRect(f[3].toInt(), f[4].toInt(), f[5].toInt(), f[6].toInt())};
    }
    return {};
  }
  QRect windowRect() { return windowOf(q7.process).rect; }

  // Asks the window manager to close the window of that start, as its
  // close button does.
  void closeWindowOf(const QProcess &process) {
    const QString id = windowOf(process).id;
    ASSERT_FALSE(id.isEmpty()) << "no window of the program is listed";
    run(u"wmctrl"_s, {u"-i"_s, u"-c"_s, id});
  }

  QImage screenshot(const QString &name) {
    const QString path = test::screenshotPath(name);
    QFile::remove(path);
    run(u"import"_s, {u"-window"_s, u"root"_s, path});
    return QImage(path);
  }

  // Pixels of the window within a little of colour.
  static int pixelsOf(const QImage &image, const QRect &area, QColor colour) {
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) + qAbs(c.blue() - colour.blue()) < 24)
          ++count;
      }
    return count;
  }

  void closeThroughTheWindowManager() {
    closeWindowOf(q7.process);
    ASSERT_TRUE(q7.process.waitForFinished(120'000))
        << "the program did not end\n" << (log + q7.process.readAllStandardError()).toStdString();
    log += q7.process.readAllStandardError();
    EXPECT_EQ(q7.process.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(q7.process.exitCode(), 0) << log.toStdString();
    EXPECT_FALSE(log.contains("退出前收尾失败")) << log.toStdString();
  }

  QString database() const { return dir.filePath(u"app/userdata/q7.db"_s); }
  QString dataFolder() const { return dir.filePath(u"app/userdata"_s); }

  // Every entry of the data folder with its size, change time and bytes.
  QStringList dataState() const {
    QStringList state;
    QDirIterator it(dataFolder(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo info(it.next());
      QFile file(info.filePath());
      const QByteArray digest = info.isFile() && file.open(QIODevice::ReadOnly)
                                    ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                    : QByteArray();
      state.append(u"%1 %2 %3 %4"_s.arg(info.filePath())
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch())
                       .arg(QString::fromLatin1(digest)));
    }
    state.sort();
    return state;
  }

  // Whether the window is on the screen (not minimised, not gone).
  bool windowShown() { return !run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, QString::fromLatin1(kTitle)}).trimmed().isEmpty(); }

  // Another start of the program on the same folders, run to its end; its
  // debug output.
  QByteArray startAgain(int &exitCode) {
    QProcess later;
    later.setProcessEnvironment(environment);
    later.start(program, {});
    // The event loop keeps turning meanwhile: the running program's output
    // is read as it comes, so a full pipe never stops it from answering.
    if (!later.waitForStarted(30'000) ||
        !pumpUntil([&] { return later.state() == QProcess::NotRunning; }, 120'000)) {
      ADD_FAILURE() << "the later start did not end";
      later.kill();
      later.waitForFinished(30'000);
    }
    exitCode = later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    return later.readAllStandardError();
  }

  QTemporaryDir dir;
  QString program;
  test::HeadlessDesktop desktop{{.windowManager = true, .screen = QStringLiteral("1280x1024x24")}};
  QProcessEnvironment environment;
  Peer q7;
  QByteArray log;
};

TEST_F(ProgramWindowTest, TheWindowOpensOnAFreshMachineAndClosesCleanly) {
  startProgram();
  ASSERT_TRUE(logged("[app] splash done")) << log.toStdString();
  ASSERT_TRUE(pumpUntil([&] { return windowRect().isValid(); }, 60'000));
  EXPECT_TRUE(QFile::exists(database())) << "the data lies beside the program";

  const QRect window = windowRect();
  const QColor background = view::Q7Colors::light().background;
  QImage image;
  // The splash has ended; its last frame may still be on its way to the
  // screen.
  // The backdrop's wash runs from the background colour into the accent,
  // so only part of the window is the background colour itself; the rest
  // must be painted (not the black of an empty window).
  const int area = window.width() * window.height();
  EXPECT_TRUE(pumpUntil([&] {
    image = screenshot(u"program-window"_s);
    return !image.isNull() && pixelsOf(image, window, background) > area / 20 &&
           pixelsOf(image, window, Qt::black) < area / 10;
  }, 120'000)) << "the window does not show the application's background";

  closeThroughTheWindowManager();
  EXPECT_EQ(test::sqliteValue(database(), u"PRAGMA integrity_check;"_s), u"ok"_s);
}

// From the moment the window is on the screen, before its first frame has
// been drawn, it shows the palette's background, never black.
TEST_F(ProgramWindowTest, TheFirstThingOnScreenIsThePalettesBackground) {
  startProgram();
  ASSERT_TRUE(pumpUntil([&] { return windowRect().isValid(); }, 120'000)) << log.toStdString();
  const QRect window = windowRect();
  const QImage image = screenshot(u"program-first-sight"_s);
  ASSERT_FALSE(image.isNull());
  // Inside the edges: the window manager's rectangle can be off by its
  // frame by a few pixels.
  const QRect inside = window.adjusted(40, 40, -40, -40);
  const int area = inside.width() * inside.height();
  EXPECT_GT(pixelsOf(image, inside, view::Q7Colors::light().background), area / 20);
  EXPECT_LT(pixelsOf(image, inside, Qt::black), area / 100);
  ASSERT_TRUE(logged("[app] splash done")) << log.toStdString();
  closeThroughTheWindowManager();
}

TEST_F(ProgramWindowTest, ABootFailureShowsTheErrorAndTheWindowStillCloses) {
  ASSERT_TRUE(QDir().mkpath(database()));
  startProgram();
  ASSERT_TRUE(logged("Q7 启动失败：")) << log.toStdString();
  ASSERT_TRUE(pumpUntil([&] { return windowRect().isValid(); }, 60'000));
  const QRect window = windowRect();
  const QColor danger = view::Q7Colors::light().danger;
  EXPECT_TRUE(pumpUntil([&] {
    const QImage image = screenshot(u"program-boot-failure"_s);
    return !image.isNull() && pixelsOf(image, window, danger) > 50;
  }, 60'000)) << "no error text drawn";
  closeThroughTheWindowManager();
}

// A keyring that never answers (an unlock prompt nobody answers looks the
// same to us): the settings page's key read waits on it from the start, and
// closing the window still ends the program within the shutdown's limit.
TEST_F(ProgramWindowTest, AKeyringThatNeverAnswersDoesNotHoldTheExit) {
  QProcess *keyring = desktop.spawn(u"/usr/bin/python3"_s, {test::fixturePath(u"keyring/silent_secret_service.py"_s)});
  ASSERT_NE(keyring, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return keyring->canReadLine() || keyring->state() == QProcess::NotRunning; }, 60'000));
  ASSERT_EQ(keyring->readLine().trimmed(), "ready") << keyring->readAllStandardError().toStdString();
  startProgram();
  ASSERT_TRUE(logged("[app] splash done")) << log.toStdString();
  ASSERT_TRUE(pumpUntil([&] { return windowRect().isValid(); }, 60'000));
  closeWindowOf(q7.process);
  // Well within the time a prompt or a D-Bus call would hold it.
  ASSERT_TRUE(q7.process.waitForFinished(60'000)) << "the program did not end: " << log.toStdString();
  log += q7.process.readAllStandardError();
  EXPECT_EQ(q7.process.exitStatus(), QProcess::NormalExit) << log.toStdString();
  EXPECT_EQ(q7.process.exitCode(), 0) << log.toStdString();
}

// Two starts on one data folder: the later one brings the running window
// back and ends without touching the folder; after a kill -9 of the first,
// the next start runs as usual.
TEST_F(ProgramWindowTest, ALaterStartHandsOverAndACrashBlocksNothing) {
  startProgram();
  ASSERT_TRUE(logged("[app] splash done")) << log.toStdString();
  ASSERT_TRUE(pumpUntil([&] { return windowShown(); }, 60'000));
  run(u"xdotool"_s, {u"search"_s, u"--name"_s, QString::fromLatin1(kTitle), u"windowminimize"_s});
  ASSERT_TRUE(pumpUntil([&] { return !windowShown(); }, 60'000)) << "the window was not minimised";
  const QStringList before = dataState();
  ASSERT_FALSE(before.isEmpty());

  int code = -1;
  const QByteArray later = startAgain(code);
  EXPECT_EQ(code, 0) << later.toStdString();
  EXPECT_TRUE(later.contains("handed over to the running Q7")) << later.toStdString() << "\nthe first:\n"
                                                              << log.toStdString();
  EXPECT_TRUE(logged("window shown for another start")) << log.toStdString();
  EXPECT_TRUE(pumpUntil([&] { return windowShown(); }, 60'000)) << "the window did not come back";
  EXPECT_EQ(dataState(), before);

  q7.process.kill();  // SIGKILL: nothing of the program runs its end
  ASSERT_TRUE(q7.process.waitForFinished(30'000));
  log.clear();
  startProgram();
  ASSERT_TRUE(logged("[app] splash done")) << log.toStdString();
  ASSERT_TRUE(pumpUntil([&] { return windowRect().isValid(); }, 60'000));
  closeThroughTheWindowManager();
  EXPECT_EQ(test::sqliteValue(database(), u"PRAGMA integrity_check;"_s), u"ok"_s);
}

// The first window is stopped (SIGSTOP: its socket still takes the
// connection, nothing answers): the later start gives up once its own bound
// expires, says so on its own screen, and touches nothing.
TEST_F(ProgramWindowTest, AStartBesideAStoppedWindowSaysItDoesNotAnswer) {
  Peer first;
  first.process.setProcessEnvironment(environment);
  QByteArray firstLog;
  QObject::connect(&first.process, &QProcess::readyReadStandardError,
                   [&] { firstLog += first.process.readAllStandardError(); });
  first.process.start(program, {});
  ASSERT_TRUE(first.process.waitForStarted(30'000));
  ASSERT_TRUE(pumpUntil([&] { return firstLog.contains("[app] splash done"); }, 180'000)) << firstLog.toStdString();
  const QStringList before = dataState();
  ASSERT_EQ(::kill(pid_t(first.process.processId()), SIGSTOP), 0);

  QElapsedTimer took;
  took.start();
  startProgram();
  ASSERT_TRUE(logged("[app] start refused")) << log.toStdString();
  std::cout << "refused after " << took.elapsed() << " ms\n";
  // The bounded wait ended it (the line only its expiry writes), not a
  // failure to connect or a wait of the system's own.
  EXPECT_TRUE(log.contains("3 秒内没有回话")) << log.toStdString();
  EXPECT_TRUE(log.contains("3 秒内没有回应")) << log.toStdString();
  EXPECT_EQ(dataState(), before);

  // The stopped window goes; the refusal's window still closes as usual.
  first.process.kill();
  ASSERT_TRUE(first.process.waitForFinished(30'000));
  ASSERT_TRUE(pumpUntil([&] { return windowRect().isValid(); }, 60'000));
  screenshot(u"program-not-answering"_s);
  closeThroughTheWindowManager();
}


// Ten starts at once after a kill -9 of the window: they meet the dead
// start's socket file, one takes the folder and shows the one window, and
// the other nine keep asking until it listens, then hand over and end;
// none is refused. Each round's window is killed for the next round.
// Q7_TEN_START_ROUNDS sets the rounds (the suite runs a few; a machine with
// time to spare runs twenty).
TEST_F(ProgramWindowTest, TenStartsAtOnceAfterAKillShowExactlyOneWindow) {
  constexpr int kStarts = 10;
  const int rounds =
      qEnvironmentVariableIsSet("Q7_TEN_START_ROUNDS") ? qEnvironmentVariableIntValue("Q7_TEN_START_ROUNDS") : 5;
  // One start of the program with its debug output.
  struct Start {
    Peer peer;
    QByteArray log;
  };
  auto launch = [&] {
    auto start = std::make_unique<Start>();
    start->peer.process.setProcessEnvironment(environment);
    QObject::connect(&start->peer.process, &QProcess::readyReadStandardError, [s = start.get()] {
      s->log += s->peer.process.readAllStandardError();
    });
    start->peer.process.start(program, {});
    return start;
  };
  auto visibleWindows = [&] {
    const QByteArray ids =
        run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, QString::fromLatin1(kTitle)}).trimmed();
    return ids.isEmpty() ? 0 : ids.count('\n') + 1;
  };

  std::unique_ptr<Start> holder = launch();
  ASSERT_TRUE(holder->peer.process.waitForStarted(30'000));
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(pumpUntil([&] { return holder->log.contains("[app] splash done") && windowShown(); }, 180'000))
        << holder->log.toStdString();
    holder->peer.process.kill();  // SIGKILL: its socket file stays
    ASSERT_TRUE(holder->peer.process.waitForFinished(30'000));
    ASSERT_TRUE(pumpUntil([&] { return !windowShown(); }, 60'000));

    std::vector<std::unique_ptr<Start>> starts;
    for (int i = 0; i < kStarts; ++i) starts.push_back(launch());
    for (auto &start : starts) ASSERT_TRUE(start->peer.process.waitForStarted(30'000));
    // Each start has ended, runs the folder, or has been refused.
    auto settled = [](const Start &s) {
      return s.peer.process.state() == QProcess::NotRunning || s.log.contains("[app] splash done") ||
             s.log.contains("[app] start refused");
    };
    ASSERT_TRUE(pumpUntil([&] { return std::ranges::all_of(starts, [&](auto &s) { return settled(*s); }); },
                          180'000));
    std::string logs;
    int handedOver = 0;
    std::vector<std::unique_ptr<Start>> running;
    for (auto &start : starts) {
      start->log += start->peer.process.readAllStandardError();
      logs += start->log.toStdString() + "\n----\n";
      EXPECT_FALSE(start->log.contains("[app] start refused"));
      // Every start looked at the same data folder.
      EXPECT_FALSE(start->log.contains("便携数据目录不可用"));
      if (start->peer.process.state() != QProcess::NotRunning) {
        running.push_back(std::move(start));
        continue;
      }
      EXPECT_EQ(start->peer.process.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(start->peer.process.exitCode(), 0);
      if (start->log.contains("handed over to the running Q7")) ++handedOver;
    }
    EXPECT_EQ(handedOver, kStarts - 1) << logs;
    ASSERT_EQ(running.size(), 1u) << logs;
    holder = std::move(running.front());
    ASSERT_TRUE(pumpUntil([&] { return windowShown(); }, 60'000)) << holder->log.toStdString();
    EXPECT_EQ(visibleWindows(), 1) << logs;
  }
  // The last window closes as usual and leaves a sound database.
  closeWindowOf(holder->peer.process);
  ASSERT_TRUE(holder->peer.process.waitForFinished(120'000)) << holder->log.toStdString();
  EXPECT_EQ(holder->peer.process.exitCode(), 0) << holder->log.toStdString();
  EXPECT_EQ(test::sqliteValue(database(), u"PRAGMA integrity_check;"_s), u"ok"_s);
}

}  // namespace
}  // namespace q7
