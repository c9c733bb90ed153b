#include "app/app_main.h"

#include <QCoreApplication>
#include <QTextStream>

#include "core/util/debug_log.h"

int q7AppMain(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Q7"));
  QCoreApplication::setApplicationVersion(QStringLiteral(Q7_VERSION));
  q7::debugLine(u"[app]", QStringLiteral("Q7 %1 starting").arg(QCoreApplication::applicationVersion()));
  QTextStream out(stdout);
  out << "Q7 " << QCoreApplication::applicationVersion() << "\n"
      << "usage: q7\n"
      << "The desktop window is not part of this build yet; the engine and its tests are.\n";
  return 0;
}
