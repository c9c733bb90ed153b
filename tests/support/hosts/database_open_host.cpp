// Opens the application's database at a path and prints what came of it:
// "opened", or the message of the failure. For the test of a data folder
// that does not take writes, run inside a mount namespace of its own.
//   database_open_host <path>

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <cstdio>

#include "services/storage/database.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  try {
    auto database = QCoro::waitFor(q7::Database::open(QString::fromLocal8Bit(argv[1])));
    std::printf("opened\n");
  } catch (const q7::DatabaseException &error) {
    std::printf("%s\n", error.message().toUtf8().constData());
  }
  return 0;
}
