#pragma once
// A private headless desktop for tests: Xvfb on a display it picks itself
// (-displayfd), a private XDG_RUNTIME_DIR and session bus, optionally the
// accessibility bus and openbox. Everything it starts it stops by pid. A
// program it cannot start fails the test.
//
// Tests: `tests/support/headless_desktop.h` starts Xvfb with `-displayfd`, a
// private runtime folder, session bus (a configuration that activates nothing),
// optionally a second bus as the system bus, the accessibility bus
// (`at-spi-bus-launcher --a11y=1`: switched on from the start, as a Qt program
// reads the switch only when it starts) and openbox, and stops them by pid.
// openbox counts as started once a probe window (`xev`) is mapped, not when it
// names itself on the root: a map request sent before its event loop runs could
// stay unread for good on a loaded machine (the program's window never shown,
// openbox idle). `expectLine` waits for a child's line and, when none comes,
// fails with the child's output, standard error and, taken before anything
// kills it, its threads' stacks (`hang_report.h`, gdb), the desktop's programs
// and window tree. Its programs keep their GSettings in memory
// (`GSETTINGS_BACKEND=memory`): the private bus reaches no dconf, so a setting
// made there would otherwise fall back to the account's. `desktop_fixture` (Qt
// Widgets) reports what happens to it on standard output; `x_device_key`
// presses a key through a named device; `typing_host` types a run of CJK
// characters as a second Q7 would (from an offset, so two typists type texts of
// their own); `accessibility_switch_host` switches the accessibility flag as
// the program does, for the crash test (its dconf and bus launcher are the
// test's own). Folders in `Q7_X11_TEST_DIRS` get a test main that starts such a
// desktop before a `QGuiApplication` on xcb (the offscreen platform keeps its
// clipboard inside the process); logind and the screen saver are in-process
// D-Bus doubles there (that folder gets the QtDBus header path, nothing that
// changes its compile flags). Helper programs are found beside the test
// binaries (`helperProgram`), the tree and its fixtures through `sourcePath`
// and `fixturePath` (all in `tests/support/paths.h`), not through definitions,
// which would change the flags of every test.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/paths.h"

namespace q7::test {

class HeadlessDesktop {
 public:
  struct Options {
    bool windowManager = true;
    bool accessibility = false;
    // A second private bus in the role of the system bus
    // (DBUS_SYSTEM_BUS_ADDRESS), for test doubles of system services.
    bool systemBus = false;
    QString screen = QStringLiteral("1600x900x24");
  };

  HeadlessDesktop() : HeadlessDesktop(Options{}) {}
  explicit HeadlessDesktop(Options options);
  ~HeadlessDesktop();
  HeadlessDesktop(const HeadlessDesktop &) = delete;
  HeadlessDesktop &operator=(const HeadlessDesktop &) = delete;

  // Empty when something could not start; error() says what.
  bool ok() const { return error_.isEmpty(); }
  const QString &error() const { return error_; }
  // ":N"
  const QByteArray &display() const { return display_; }
  // openbox's process id; 0 without a window manager.
  qint64 windowManagerPid() const { return windowManager_ ? windowManager_->processId() : 0; }
  // For children: DISPLAY, the bus, the runtime folder; no Wayland.
  const QProcessEnvironment &environment() const { return environment_; }
  // Puts the same variables into this process.
  void exportToProcess() const;

  // Starts a program on the desktop; stopped with the desktop.
  QProcess *spawn(const QString &program, const QStringList &arguments);
  // The same with these variables changed (an empty value removes one).
  QProcess *spawn(const QString &program, const QStringList &arguments, const QProcessEnvironment &changes);
  // What a child started here wrote to its standard error so far.
  QByteArray errorOutput(const QProcess &child) const;
  // waitForLine for a child started here. When no line comes the test
  // fails, showing every line the child printed meanwhile, its standard
  // error and, if it still runs, where its threads wait (hangReport).
  std::optional<QString> expectLine(QProcess &child, const std::function<bool(const QString &)> &accept,
                                    int limitMs = 60'000);
  // For a failure message: each program started here, running or how it
  // ended, with its standard error; the X window tree; and where the
  // window manager waits.
  QString describe();
  // Runs a program to its end; its standard output, or none on failure.
  std::optional<QByteArray> run(const QString &program, const QStringList &arguments, int limitMs = 20'000);

 private:
  QProcess *startChild(const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &changes = QProcessEnvironment());
  bool waitForWindowManager();
  bool windowManagerMapsWindows();

  QString error_;
  QByteArray display_;
  QProcessEnvironment environment_;
  std::unique_ptr<QTemporaryDir> runtime_;
  std::vector<std::unique_ptr<QProcess>> children_;
  QProcess *windowManager_ = nullptr;
};

// The desktop a test main started before the application object (folders
// whose tests need the xcb platform); null elsewhere.
HeadlessDesktop *mainDesktop();
void setMainDesktop(HeadlessDesktop *desktop);

// Reads lines from a child's standard output until one satisfies accept
// (or the limit passes); the line, or none. The limit is one a machine
// loaded several times over its cores meets: a sanitizer-built window
// program took more than 20 s to say it was ready there.
std::optional<QString> waitForLine(QProcess &process, const std::function<bool(const QString &)> &accept,
                                   int limitMs = 60'000);
inline std::optional<QString> waitForLine(QProcess &process, const QString &exact, int limitMs = 60'000) {
  return waitForLine(process, [&](const QString &line) { return line == exact; }, limitMs);
}

}  // namespace q7::test
