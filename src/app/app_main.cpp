#include "app/app_main.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include "app/ui_engine.h"
#include "core/util/debug_log.h"

int q7AppMain(int argc, char **argv) {
  QGuiApplication application(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Q7"));
  QGuiApplication::setApplicationVersion(QStringLiteral(Q7_VERSION));
  q7::debugLine(u"[app]", QStringLiteral("Q7 %1 starting").arg(QGuiApplication::applicationVersion()));
  // The controls are drawn by the module's own components over the plain
  // style, never by a platform style.
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  q7::ui::registerInterfaceFonts();
  QQmlApplicationEngine engine;
  q7::ui::prepareEngine(engine);
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreationFailed, &application, [] { QCoreApplication::exit(1); },
      Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Q7/shell/StartWindow.qml")));
  return QGuiApplication::exec();
}
