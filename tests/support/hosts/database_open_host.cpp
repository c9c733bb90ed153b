// Opens the application's database at a path and prints what came of it:
// "opened", or the message of the failure. For the test of a data folder
// that does not take writes, run inside a mount namespace of its own.
//   database_open_host <path>

#include <QCoreApplication>

#include <cstdio>

#include "core/util/async.h"
#include "services/storage/database.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  const QString path = QString::fromLocal8Bit(argv[1]);
  // Waited for as the program waits before its window: a failed open comes
  // back as its exception.
  try {
    const std::shared_ptr<q7::Database> database = q7::waitForTask(q7::Database::open(path));
    std::printf("opened\n");
  } catch (const q7::DatabaseException &error) {
    std::printf("%s\n", error.message().toUtf8().constData());
  }
  std::fflush(stdout);
  return 0;
}
