// Installs a draft into the editor library of a LOCALAPPDATA and stops for
// good once the copy is made, so a test can kill it in the middle of the
// install. Prints "copied" then; "failed: <sentence>" when the install
// fails before.

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include "core/util/detached.h"
#include "core/video/jianying/jianying_drafts.h"

namespace {

QCoro::Task<> install(QString localAppData, QString name, QString folder) {
  q7::JianyingDrafts::Options options;
  options.copyDirectory = [](const QString &source, const QString &target) {
    q7::JianyingDrafts::copyDraftDirectory(source, target);
    std::puts("copied");
    std::fflush(stdout);
    for (;;) QThread::sleep(60);
  };
  const q7::JianyingDrafts drafts(q7::Environment{{QStringLiteral("LOCALAPPDATA"), localAppData}}, options);
  try {
    co_await drafts.install(name, folder);
  } catch (const q7::InstallException &e) {
    std::printf("failed: %s\n", e.message().toUtf8().constData());
    std::fflush(stdout);
    QCoreApplication::exit(1);
  }
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) return 2;
  const QStringList args = app.arguments();
  QTimer::singleShot(0, [args] { q7::runDetached(install(args[1], args[2], args[3])); });
  return app.exec();
}
