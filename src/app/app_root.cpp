#include "app/app_root.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QWindow>

#include "app/incubation_pacer.h"
#include "app/ui_engine.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/errors.h"
#include "design/theme.h"
#include "providers/app_state.h"
#include "providers/settings_provider.h"
#include "services/app/app_exit.h"
#include "services/app/app_start.h"
#include "services/platform/termination_signals.h"

namespace q7::ui {

using namespace Qt::StringLiterals;

AppRoot::AppRoot(QObject *parent)
    : QObject(parent), gate_([] { debugLine(u"[app]", u"application built"_s); }) {
  // Tests and a reader of the log see when the application stands alone.
  connect(&gate_, &view::SplashGate::changed, this, [this] {
    if (gate_.pageReady() && !pageAnnounced_) {
      pageAnnounced_ = true;
      debugLine(u"[app]", u"application page ready"_s);
    }
    if (!gate_.done() || splashAnnounced_) return;
    splashAnnounced_ = true;
    debugLine(u"[app]", u"splash done"_s);
  });
}

AppRoot::~AppRoot() {
  // The state objects go before the runtime they read.
  if (AppState::current() == state_.get()) AppState::install(nullptr);
  state_.reset();
}

void AppRoot::startBoot(BootOptions options) { runDetached(boot(QPointer<AppRoot>(this), std::move(options))); }

void AppRoot::refuseStart(const QString &title, const QString &text) {
  debugLine(u"[app]", u"start refused: "_s + title + u" — "_s + text);
  registerInterfaceFonts();
  bootSettled_ = true;
  gate_.refuse(title, text);
  if (exitRequested_) exitNow();
}

QCoro::Task<> AppRoot::boot(QPointer<AppRoot> self, BootOptions options) {
  std::shared_ptr<Q7Runtime> runtime;
  QString failure;
  try {
    auto booting = bootForStart(std::move(options));
    runtime = co_await booting;
  } catch (...) {
    failure = describeException(std::current_exception());
  }
  if (!self) {
    // The window went while the boot ran: nothing shows the runtime, so it
    // only has to close.
    if (runtime) {
      auto disposing = runtime->dispose();
      co_await disposing;
    }
    co_return;
  }
  if (runtime)
    self->booted(std::move(runtime));
  else
    self->bootFailed(failure);
}

void AppRoot::booted(std::shared_ptr<Q7Runtime> runtime) {
  debugLine(u"[app]", u"boot finished"_s);
  // Before the page that needs them, if the splash's first frame has not
  // brought them yet.
  registerInterfaceFonts();
  runtime_ = runtime;
  state_ = std::make_unique<AppState>(runtime);
  AppState::install(state_.get());
  AppState *state = state_.get();
  guard_ = std::make_unique<ExitGuard>(
      std::make_shared<ShutdownSequence>(runtime, [state] { return state->shutdownChat(); }));
  connect(guard_.get(), &ExitGuard::shutDown, this, [this] {
    debugLine(u"[app]", u"shut down"_s);
    Q_EMIT shutDown();
  });
  bootSettled_ = true;
  followTheme();
  gate_.succeed();
  if (exitRequested_) guard_->requestExit();
}

void AppRoot::bootFailed(const QString &text) {
  registerInterfaceFonts();
  bootSettled_ = true;
  gate_.fail(text);
  if (exitRequested_) exitNow();
}

void AppRoot::followTheme() {
  std::shared_ptr<SettingsStore> store = runtime_->settings();
  SettingsProvider *settings = state_->settings();
  const auto apply = [store] { Theme::instance()->setMode(store->themeModeId()); };
  connect(settings, &SettingsProvider::changed, this, apply);
  apply();
}

void AppRoot::guardWindow(QObject *window) {
  window->installEventFilter(this);
  if (auto *shown = qobject_cast<QWindow *>(window)) windows_.append(shown);
  auto *quick = qobject_cast<QQuickWindow *>(window);
  // The splash draws no text: the fonts are read once its first frame is
  // up, while the boot still runs (or when it settles, whichever is first).
  if (quick)
    connect(quick, &QQuickWindow::frameSwapped, this, [] { registerInterfaceFonts(); },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
  // The splash makes the application page a little at a time, between the
  // frames the render thread draws: the window's own pacing (which
  // QQmlApplicationEngine installs) leaves most of each frame unused. Once
  // the splash is gone the window paces again, since the views then make
  // their rows ahead while the user scrolls.
  QQmlEngine *engine = qmlEngine(window);
  if (!engine || pacer_) return;
  pacer_ = std::make_unique<IncubationPacer>();
  engine->setIncubationController(pacer_.get());
  connect(&gate_, &view::SplashGate::changed, this,
          [this, engine = QPointer<QQmlEngine>(engine), quick = QPointer<QQuickWindow>(quick)] {
            if (!gate_.done() || !engine || engine->incubationController() != pacer_.get()) return;
            engine->setIncubationController(quick ? quick->incubationController() : nullptr);
          });
}

void AppRoot::watchTerminationSignals() {
  armExitDeadlineOnTerminationSignals();
  if (TerminationSignals *source = TerminationSignals::instance())
    connect(source, &TerminationSignals::requested, this, &AppRoot::requestExit);
}

bool AppRoot::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
  // The window stays until the shutdown has run; the event loop's end then
  // takes it down (quit() would send it another close, refused again).
  event->ignore();
  requestExit();
  return true;
}

void AppRoot::requestExit() {
  if (exitRequested_) return;
  exitRequested_ = true;
  armExitDeadline();
  debugLine(u"[app]", u"exit requested"_s);
  // Gone from the screen at once, the window draws and lays out nothing
  // more: the shutdown's steps then never wait behind a frame (a long
  // answer's layout may take seconds), and the user sees the close answered.
  for (const QPointer<QWindow> &window : std::as_const(windows_))
    if (window) window->hide();
  if (!bootSettled_) return;  // handled when the boot settles
  if (guard_)
    guard_->requestExit();
  else
    exitNow();
}

void AppRoot::exitNow() {
  debugLine(u"[app]", u"shut down"_s);
  Q_EMIT shutDown();
  QCoreApplication::exit(0);
}

}  // namespace q7::ui
