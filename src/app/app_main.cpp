#include "app/app_main.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>
#include <QWindow>

#include <QCoro/QCoroTask>

#include <memory>

#include "app/app_root.h"
#include "app/quiet_settle.h"
#include "app/ui_engine.h"
#include "providers/app_state.h"
#include "providers/chat_provider.h"
#include "core/code/judgement_worker.h"
#include "design/theme.h"
#include "core/util/async.h"
#include "core/util/debug_log.h"
#include "core/util/network_access.h"
#include "providers/qml_registration.h"
#include "services/app/app_exit.h"
#include "services/app/app_start.h"
#include "services/app/worker_threads.h"
#include "services/platform/memory_release.h"
#include "services/platform/posix_group_guard.h"
#include "services/platform/session_bus_threads.h"
#include "services/platform/system_proxy.h"

namespace {

// How long after the splash the home page is taken as settled, and how long
// the window must then have drawn nothing: less than the caret's half-blink.
constexpr int kSettleMs = 1000;
constexpr int kQuietMs = 300;

// The controls' own texts (context menus of text fields, dialog buttons) in
// Chinese where the toolkit's translations are installed; English otherwise.
void installToolkitTranslations(QGuiApplication &application) {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char *catalogue : {"qtbase", "qtdeclarative"}) {
    auto *translator = new QTranslator(&application);
    if (translator->load(QLocale(), QString::fromLatin1(catalogue), QStringLiteral("_"), folder))
      QGuiApplication::installTranslator(translator);
    else
      delete translator;
  }
}

// Another start on the same data folder handed over: the window comes back
// from the task bar and to the front.
void showWindows(QQmlApplicationEngine &engine) {
  for (QObject *object : engine.rootObjects()) {
    auto *window = qobject_cast<QWindow *>(object);
    if (!window) continue;
    if (window->windowStates() & Qt::WindowMinimized)
      window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
  }
  q7::debugLine(u"[app]", QStringLiteral("window shown for another start"));
}

}  // namespace

int q7AppMain(int argc, char **argv) {
  q7::keepLargeBlocksMapped();
  q7::shareAllocatorArenas();
  q7::ui::applyRenderingDefaults();
  QGuiApplication application(argc, argv);
  // Before anything hands work to the pool or paints: what the window's
  // drawing and the way out wait for must not depend on a thread made later.
  q7::makeWorkerThreadsNow();
  q7::enableExitDeadline();
  QGuiApplication::setApplicationName(QStringLiteral("Q7"));
  QGuiApplication::setApplicationVersion(QStringLiteral(Q7_VERSION));
  q7::debugLine(u"[app]", QStringLiteral("Q7 %1 starting").arg(QGuiApplication::applicationVersion()));
  // Made now, while threads are to be had: the danger judge runs there,
  // off the window's thread, for the whole session.
  if (!q7::startJudgementWorker())
    q7::debugLine(u"[app]", QStringLiteral("no judgement worker: commands are judged on the window's thread"));
  // The same for the web: the system's proxy read once, and the HTTP
  // clients' threads and the name lookups' made now (see network_access.h).
  q7::installSystemProxy();
  q7::readyNetworkAccessNow();
  // The session buses' threads, which the keyring and the notices use.
  q7::connectSessionBusesNow();
  // The controls are drawn by the module's own components over the plain
  // style, never by a platform style.
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  installToolkitTranslations(application);

  // Held until the runtime below has closed the folder's files.
  q7::InstanceClaim claim = q7::waitForTask(q7::prepareDataFolder());
  if (claim.outcome == q7::InstanceClaim::Outcome::handedOver) {
    q7::debugLine(u"[app]", QStringLiteral("handed over to the running Q7"));
    return 0;
  }
  q7::registerStateQmlTypes();
  // Read with the claim above: the window's first colour and the splash
  // take the stored palette, the desktop's only when the user follows it.
  q7::ui::Theme::instance()->startIn(q7::waitForTask(q7::storedThemeMode()));

  auto root = std::make_unique<q7::ui::AppRoot>();
  root->watchTerminationSignals();
  if (claim.holder)
    root->startBoot();
  else
    root->refuseStart(q7::notAnsweringTitle(), q7::notAnsweringText(claim.seen));

  int code = 0;
  {
    QQmlApplicationEngine engine;
    q7::ui::prepareEngine(engine);
    engine.setInitialProperties({{QStringLiteral("gate"), QVariant::fromValue<QObject *>(&root->gate())}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Q7/shell/Q7Window.qml")));
    // Start-up frees much of what it made (the splash, the boot, the first
    // pages and the conversation's items): once the home page has settled,
    // the script heap's garbage, the pictures no item shows any more (the
    // picture cache would keep them for minutes), the renderer's cached
    // pipelines (the splash's among them; the next frame remakes what it
    // draws from the shader caches, once) and the allocator's free blocks
    // go back. It waits for a still window and no answer running
    // (QuietSettle): remaking the pipelines in the middle of an answer
    // stalled it.
    auto *settle = new q7::ui::QuietSettle(kSettleMs, kQuietMs, [&engine] {
      engine.collectGarbage();
      for (QObject *window : engine.rootObjects())
        if (auto *quick = qobject_cast<QQuickWindow *>(window)) quick->releaseResources();
      q7::releaseFreedMemory();
    }, [] {
      q7::AppState *state = q7::AppState::current();
      return state && state->madeChat() && state->chat()->busy();
    }, &engine);
    for (QObject *window : engine.rootObjects())
      if (auto *quick = qobject_cast<QQuickWindow *>(window))
        QObject::connect(quick, &QQuickWindow::afterAnimating, settle, &q7::ui::QuietSettle::frame);
    auto settled = std::make_shared<QMetaObject::Connection>();
    *settled = QObject::connect(&root->gate(), &q7::view::SplashGate::changed, settle,
                                [settle, gate = &root->gate(), settled] {
                                  if (!gate->done()) return;
                                  QObject::disconnect(*settled);
                                  settle->start();
                                });
    for (QObject *window : engine.rootObjects()) {
      root->guardWindow(window);
      q7::ui::showWindow(qobject_cast<QQuickWindow *>(window));
    }
    if (claim.holder)
      QObject::connect(claim.holder.get(), &q7::InstanceHolder::showRequested, &engine,
                       [&engine] { showWindows(engine); });
    code = QGuiApplication::exec();
  }
  // The pages are gone: now the state objects, then the runtime.
  root.reset();
  q7::endGuardedGroupsAtExit();
  return code;
}
