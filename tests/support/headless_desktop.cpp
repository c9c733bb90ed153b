#include "headless_desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include "support/hang_report.h"
#include "support/outside_programs.h"

namespace q7::test {

using namespace Qt::StringLiterals;

namespace {
const char *const kErrorFile = "q7ErrorFile";
// How long the desktop's programs (the server, the buses, the window
// manager) may take to say they are ready: they start beside whatever else
// the machine runs, so a bound for "never", not for "slow".
constexpr int kReadyWithinMs = 60'000;
}  // namespace

HeadlessDesktop::HeadlessDesktop(Options options) : runtime_(std::make_unique<QTemporaryDir>()) {
  QFile::setPermissions(runtime_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  environment_ = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER"})
    environment_.remove(QString::fromLatin1(name));
  environment_.insert(u"XDG_RUNTIME_DIR"_s, runtime_->path());
  environment_.insert(u"XDG_SESSION_TYPE"_s, u"x11"_s);
  // The tests themselves run on the offscreen platform; the programs they
  // start must draw on this display.
  environment_.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
  environment_.insert(u"GDK_BACKEND"_s, u"x11"_s);
  environment_.insert(u"NO_AT_BRIDGE"_s, options.accessibility ? u"0"_s : u"1"_s);
  // The desktop's programs keep their GSettings in memory: none reads or
  // writes the account's dconf, whose bus is not this desktop's.
  environment_.insert(u"GSETTINGS_BACKEND"_s, u"memory"_s);

  QProcess *server = startChild(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, options.screen,
                                             u"-nolisten"_s, u"tcp"_s, u"-noreset"_s});
  if (!server) return;
  const std::optional<QString> number =
      waitForLine(*server, [](const QString &line) { return !line.isEmpty(); }, kReadyWithinMs);
  if (!number) {
    error_ = u"Xvfb gave no display number"_s;
    return;
  }
  display_ = ":" + number->toLatin1();
  environment_.insert(u"DISPLAY"_s, QString::fromLatin1(display_));

  // A bus that starts nothing by itself: the session configuration would
  // activate any installed service (a notification server) on first use,
  // a process nobody here started or stops.
  const QString busConfig = runtime_->filePath(u"bus.conf"_s);
  {
    QFile config(busConfig);
    if (!config.open(QIODevice::WriteOnly)) {
      error_ = u"cannot write the bus configuration"_s;
      return;
    }
    config.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=" +
        runtime_->path().toUtf8() +
        "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  }
  const QStringList busArguments{u"--config-file="_s + busConfig, u"--nofork"_s, u"--print-address=1"_s};
  QProcess *bus = startChild(u"dbus-daemon"_s, busArguments);
  if (!bus) return;
  const std::optional<QString> address =
      waitForLine(*bus, [](const QString &line) { return line.startsWith(u"unix:"); }, kReadyWithinMs);
  if (!address) {
    error_ = u"the session bus gave no address"_s;
    return;
  }
  environment_.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, *address);

  if (options.systemBus) {
    QProcess *system = startChild(u"dbus-daemon"_s, busArguments);
    if (!system) return;
    const std::optional<QString> systemAddress =
        waitForLine(*system, [](const QString &line) { return line.startsWith(u"unix:"); }, kReadyWithinMs);
    if (!systemAddress) {
      error_ = u"the system bus gave no address"_s;
      return;
    }
    environment_.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, *systemAddress);
  }

  if (options.accessibility) {
    // Switched on from the start: a program reads the switch once, as it
    // starts, and the launcher would otherwise take it from the settings
    // (off on a fresh account). Its settings live in memory, so a switch
    // made here never reaches the user's dconf, nor comes back from it.
    QProcess *launcher = startChild(u"/usr/libexec/at-spi-bus-launcher"_s, {u"--a11y=1"_s});
    if (!launcher) return;
    // Clients look the accessibility bus up by this name; until the
    // launcher holds it they would find no accessibility at all.
    QElapsedTimer timer;
    timer.start();
    bool owned = false;
    while (!owned && timer.elapsed() < kReadyWithinMs) {
      const std::optional<QByteArray> answer =
          run(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.DBus"_s,
                               u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus.NameHasOwner"_s,
                               u"string:org.a11y.Bus"_s});
      owned = answer && answer->contains("boolean true");
      if (!owned) QThread::msleep(50);
    }
    if (!owned) {
      error_ = u"the accessibility bus launcher took no name"_s;
      return;
    }
  }
  if (options.windowManager) {
    windowManager_ = startChild(u"openbox"_s, {u"--sm-disable"_s});
    if (!windowManager_) return;
    if (!waitForWindowManager()) error_ = u"openbox did not take the screen"_s;
  }
}

HeadlessDesktop::~HeadlessDesktop() {
  // Newest first: the window manager and clients before the server.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    QProcess &child = **it;
    if (child.state() == QProcess::NotRunning) continue;
    const qint64 pid = child.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!child.waitForFinished(3000)) {
      child.kill();
      child.waitForFinished(3000);
    }
  }
}

void HeadlessDesktop::exportToProcess() const {
  for (const char *name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                           "XDG_SESSION_TYPE", "NO_AT_BRIDGE", "QT_QPA_PLATFORM"})
    if (environment_.contains(QString::fromLatin1(name)))
      qputenv(name, environment_.value(QString::fromLatin1(name)).toUtf8());
  qunsetenv("WAYLAND_DISPLAY");
}

QProcess *HeadlessDesktop::startChild(const QString &program, const QStringList &arguments,
                                      const QProcessEnvironment &changes) {
  auto child = std::make_unique<QProcess>();
  QProcessEnvironment environment = environment_;
  for (const QString &name : changes.keys()) {
    if (changes.value(name).isEmpty())
      environment.remove(name);
    else
      environment.insert(name, changes.value(name));
  }
  child->setProcessEnvironment(environment);
  child->setProcessChannelMode(QProcess::SeparateChannels);
  // Kept for the failure message of a test whose child never answered.
  const QString errors = runtime_->filePath(u"stderr-%1"_s.arg(children_.size()));
  child->setStandardErrorFile(errors);
  child->setProperty(kErrorFile, errors);
  const OutsideProgram found = findOutsideProgram(program);
  if (!found.problem.isEmpty()) {
    error_ = found.problem;
    return nullptr;
  }
  child->start(found.path, arguments);
  if (!child->waitForStarted(10'000)) {
    error_ = program + u" could not start: "_s + child->errorString();
    return nullptr;
  }
  children_.push_back(std::move(child));
  return children_.back().get();
}

QProcess *HeadlessDesktop::spawn(const QString &program, const QStringList &arguments) {
  return spawn(program, arguments, QProcessEnvironment());
}

QProcess *HeadlessDesktop::spawn(const QString &program, const QStringList &arguments,
                                 const QProcessEnvironment &changes) {
  if (!ok()) return nullptr;
  QProcess *child = startChild(program, arguments, changes);
  if (!child) ADD_FAILURE() << error_.toStdString();
  return child;
}

QByteArray HeadlessDesktop::errorOutput(const QProcess &child) const {
  QFile file(child.property(kErrorFile).toString());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QString> HeadlessDesktop::expectLine(QProcess &child, const std::function<bool(const QString &)> &accept,
                                                   int limitMs) {
  QStringList seen;
  const std::optional<QString> found = waitForLine(
      child,
      [&](const QString &line) {
        seen << line;
        return accept(line);
      },
      limitMs);
  if (found) return found;
  const bool running = child.state() != QProcess::NotRunning;
  ADD_FAILURE() << child.program().toStdString() << " never printed the line awaited ("
                << (running ? "still running" : "ended, exit code " + std::to_string(child.exitCode()))
                << ")\nits output:\n"
                << seen.join(u'\n').toStdString() << "\nits standard error:\n"
                << errorOutput(child).toStdString() << "\n"
                << (running ? hangReport(child.processId()).toStdString() : std::string()) << "\n"
                << describe().toStdString();
  return std::nullopt;
}

QString HeadlessDesktop::describe() {
  QString text = u"the desktop's programs:\n"_s;
  for (const std::unique_ptr<QProcess> &child : children_) {
    text += u"  %1 %2 %3\n"_s.arg(child->processId()).arg(child->program(),
                                                         child->state() == QProcess::NotRunning
                                                             ? u"ended, exit code %1"_s.arg(child->exitCode())
                                                             : u"running"_s);
    const QByteArray errors = errorOutput(*child).right(2000).trimmed();
    if (!errors.isEmpty()) text += u"    standard error: "_s + QString::fromUtf8(errors) + u'\n';
  }
  text += u"windows:\n"_s + QString::fromUtf8(run(u"xwininfo"_s, {u"-root"_s, u"-tree"_s}).value_or("?"));
  if (windowManager_ && windowManager_->state() != QProcess::NotRunning)
    text += u"the window manager: "_s + hangReport(windowManager_->processId());
  return text;
}

std::optional<QByteArray> HeadlessDesktop::run(const QString &program, const QStringList &arguments, int limitMs) {
  QProcess process;
  process.setProcessEnvironment(environment_);
  process.start(outsideProgram(program), arguments);
  if (!process.waitForStarted(10'000)) return std::nullopt;
  if (!process.waitForFinished(limitMs)) {
    process.kill();
    process.waitForFinished(3000);
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  return process.readAllStandardOutput();
}

bool HeadlessDesktop::waitForWindowManager() {
  QElapsedTimer timer;
  timer.start();
  bool announced = false;
  while (!announced && timer.elapsed() < kReadyWithinMs) {
    const std::optional<QByteArray> answer = run(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s});
    announced = answer && answer->contains("window id");
    if (!announced) QThread::msleep(50);
  }
  return announced && windowManagerMapsWindows();
}

// openbox names itself on the root before it has finished starting. A map
// request that comes meanwhile can stay unread in its queue while it waits
// for the next event on its connection: a loaded machine saw a program's
// first window stay unmapped for good, openbox idle. A window that is
// mapped proves it reads map requests; each new probe is such an event, so
// one left unanswered (5 s, no verdict) gets another beside it until one
// is mapped.
bool HeadlessDesktop::windowManagerMapsWindows() {
  const OutsideProgram xev = findOutsideProgram(u"xev"_s);
  if (!xev.problem.isEmpty()) {
    error_ = xev.problem;
    return false;
  }
  std::vector<std::unique_ptr<QProcess>> probes;
  QElapsedTimer timer;
  timer.start();
  bool mapped = false;
  while (!mapped && timer.elapsed() < kReadyWithinMs) {
    auto probe = std::make_unique<QProcess>();
    probe->setProcessEnvironment(environment_);
    probe->setStandardErrorFile(QProcess::nullDevice());
    probe->start(xev.path, {u"-name"_s, u"q7-window-manager-probe"_s, u"-geometry"_s, u"16x16+0+0"_s,
                            u"-event"_s, u"structure"_s});
    if (!probe->waitForStarted(10'000)) break;
    probes.push_back(std::move(probe));
    QElapsedTimer round;
    round.start();
    while (!mapped && round.elapsed() < 5000) {
      for (const std::unique_ptr<QProcess> &each : probes) {
        while (!mapped && each->canReadLine()) mapped = each->readLine().startsWith("MapNotify event");
        if (!mapped) each->waitForReadyRead(each == probes.back() ? 100 : 0);
      }
    }
  }
  for (const std::unique_ptr<QProcess> &probe : probes) {
    probe->kill();
    probe->waitForFinished(3000);
  }
  return mapped;
}

namespace {
HeadlessDesktop *theMainDesktop = nullptr;
}  // namespace

HeadlessDesktop *mainDesktop() { return theMainDesktop; }

void setMainDesktop(HeadlessDesktop *desktop) { theMainDesktop = desktop; }

std::optional<QString> waitForLine(QProcess &process, const std::function<bool(const QString &)> &accept,
                                   int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < limitMs) {
    while (process.canReadLine()) {
      const QString line = QString::fromUtf8(process.readLine()).trimmed();
      if (accept(line)) return line;
    }
    if (process.state() == QProcess::NotRunning && !process.canReadLine()) return std::nullopt;
    process.waitForReadyRead(100);
  }
  return std::nullopt;
}

}  // namespace q7::test
