// Builds the draft of a storyboard file into an output folder again and
// again, as another program building the same draft would: prints "ok" or
// "failed: <sentence>" for each build, and "warning: <sentence>" for each
// warning of a build, then exits.

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "core/util/detached.h"
#include "core/util/errors.h"
#include "core/video/jianying/draft_writer.h"

namespace {

QCoro::Task<> buildMany(QString storyboardFile, QString outputDir, int times) {
  QFile file(storyboardFile);
  if (!file.open(QIODevice::ReadOnly)) {
    QCoreApplication::exit(2);
    co_return;
  }
  const q7::Json board = q7::Json::parse(file.readAll().toStdString());
  const q7::JianyingDraftWriter writer(std::make_shared<const q7::EffectCatalog>(),
                                       std::make_shared<QRandomGenerator>(QRandomGenerator::system()->generate()));
  for (int i = 0; i < times; ++i) {
    try {
      QCoro::Task<q7::DraftBuildResult> building = writer.build(q7::Storyboard::parse(board), outputDir);
      const q7::DraftBuildResult result = co_await building;
      std::puts("ok");
      for (const QString &warning : result.warnings) std::printf("warning: %s\n", warning.toUtf8().constData());
    } catch (const q7::Q7Error &e) {
      std::printf("failed: %s\n", e.message().toUtf8().constData());
    }
    std::fflush(stdout);
  }
  // A build given up on may leave its wait's timers behind; nothing of
  // them matters once every answer is out.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) return 2;
  const QStringList args = app.arguments();
  QTimer::singleShot(0, [args] { q7::runDetached(buildMany(args[1], args[2], args[3].toInt())); });
  return app.exec();
}
