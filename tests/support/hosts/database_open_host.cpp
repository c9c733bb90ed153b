// Opens the application's database at a path and prints what came of it:
// "opened", or the message of the failure. For the test of a data folder
// that does not take writes, run inside a mount namespace of its own.
//   database_open_host <path>

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>

#include "services/storage/database.h"

namespace {

QCoro::Task<> openAndSay(QString path) {
  try {
    auto opening = q7::Database::open(path);
    auto database = co_await opening;
    std::printf("opened\n");
  } catch (const q7::DatabaseException &error) {
    std::printf("%s\n", error.message().toUtf8().constData());
  }
  std::fflush(stdout);
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  const QString path = QString::fromLocal8Bit(argv[1]);
  QTimer::singleShot(0, [path] { openAndSay(path); });
  return app.exec();
}
