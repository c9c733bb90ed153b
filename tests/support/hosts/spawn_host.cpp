// Starts one child through the application's process spawner, with its
// standard input open, prints the child's process id and waits to be
// killed. For the test of children that must end with the application.
//   spawn_host <end-with-parent: 0 or 1> <program> [arguments…]

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "core/platform/process_spawner.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  q7::SpawnRequest request;
  request.endWithParent = QByteArray(argv[1]) == "1";
  request.program = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) request.arguments.append(QString::fromLocal8Bit(argv[i]));
  request.stdinMode = q7::StdinMode::open;
  std::shared_ptr<q7::ChildProcess> child = q7::defaultProcessSpawner()->start(request);
  std::printf("%lld\n", static_cast<long long>(child->pid()));
  std::fflush(stdout);
  return app.exec();
}
