#pragma once
// The application behind the window: the boot handed to the splash gate,
// the state objects once the runtime stands, the theme following the
// settings, and one way out. Every exit request (the window's close button,
// log-out, kill, Ctrl+C) ends the chat's run and shuts the runtime down
// before the event loop ends; a request during the boot waits for it.
//
// `AppRoot` (`app/app_root`): boot → gate (`succeed`, or `fail` with the
// error's text); on success it makes the `AppState`, installs it for QML, makes
// the `ExitGuard` over `ShutdownSequence(runtime, AppState::shutdownChat)` and
// binds `Theme.mode` to the stored theme (`SettingsProvider::changed`). It is
// the window's close filter and the termination signals' listener: every
// request is one exit; a request during the boot waits for it (then the guard,
// or a plain exit after a failed boot).
//
// Tests: `tests/app/app_root_test` (offscreen, real boot: hand-over, close,
// exit during the boot, boot failure), `tests/providers/app_state_test` (the
// singletons; a shutdown mid-answer with the "everything" server),
// `tests/core/view/splash_gate_test` (the gate as a timeline table, the
// curves), `tests/screens/splash_screen_check` (Xvfb pictures), and
// `tests/program` (`program_tests`: the real `q7` copied into a temporary
// folder under its own Xvfb, openbox and session bus, closed with `wmctrl -c`;
// screenshots under `build/<tree>/screenshots/`).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/view/splash_gate.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

class AppState;
class ExitGuard;

namespace ui {

class IncubationPacer;

class AppRoot : public QObject {
  Q_OBJECT

 public:
  explicit AppRoot(QObject *parent = nullptr);
  ~AppRoot() override;

  view::SplashGate &gate() { return gate_; }
  // None before the boot succeeded.
  AppState *state() const { return state_.get(); }

  // Starts the boot without waiting for it.
  void startBoot(BootOptions options = {});
  // In place of the boot: the refusal screen says why this start ends.
  void refuseStart(const QString &title, const QString &text);
  // The window's close requests become requestExit from now on (which
  // takes it off the screen while the shutdown runs), and its
  // engine makes the application page behind the splash between frames, in
  // slices (IncubationPacer), until the splash is gone.
  void guardWindow(QObject *window);
  void watchTerminationSignals();

  void requestExit();

  bool eventFilter(QObject *watched, QEvent *event) override;

 Q_SIGNALS:
  // The runtime (when there was one) has shut down; the event loop ends next.
  void shutDown();

 private:
  static QCoro::Task<> boot(QPointer<AppRoot> self, BootOptions options);
  void booted(std::shared_ptr<Q7Runtime> runtime);
  void bootFailed(const QString &text);
  void followTheme();
  void exitNow();

  view::SplashGate gate_;
  std::shared_ptr<Q7Runtime> runtime_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<ExitGuard> guard_;
  std::unique_ptr<IncubationPacer> pacer_;
  QList<QPointer<QWindow>> windows_;
  bool bootSettled_ = false;
  bool exitRequested_ = false;
  bool splashAnnounced_ = false;
  bool pageAnnounced_ = false;
};

}  // namespace ui
}  // namespace q7
