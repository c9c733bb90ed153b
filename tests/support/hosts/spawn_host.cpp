// Starts one child through the application's process spawner (attached,
// with its standard input open, or detached), prints the child's process
// id and waits to be killed. For the test of children that must end with
// the application.
//   spawn_host <attached: 1, detached: 0> <program> [arguments…]

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "core/platform/process_spawner.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) return 2;
  q7::SpawnRequest request;
  request.kind = q7::ChildKind::server;
  request.program = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) request.arguments.append(QString::fromLocal8Bit(argv[i]));
  request.stdinMode = q7::StdinMode::open;
  std::shared_ptr<q7::ChildProcess> child;
  std::shared_ptr<q7::DetachedProcess> detached;
  if (QByteArray(argv[1]) == "1") {
    child = q7::defaultProcessSpawner()->start(request);
  } else {
    detached = q7::defaultProcessSpawner()->startDetached(request);
  }
  std::printf("%lld\n", static_cast<long long>(child ? child->pid() : detached->pid()));
  std::fflush(stdout);
  return app.exec();
}
