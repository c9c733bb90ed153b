/*
 * Runs coroutine tasks to their end from plain blocking code, and feeds SQL to a separate process.
 * wait starts fill, which leaves the task's value or exception in a shared Slot, and turns the Qt
 * event loop until done is set. waitVoid takes the same path through asValue, because a Slot needs
 * a value type. The loop needs the application object, so ensureApp comes before any wait.
 */
#pragma once
// What the storage benchmarks share: an application object, a blocking wait
// for a task, and the sqlite3 program for building big files fast.

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace q7::bench {

using namespace Qt::StringLiterals;

inline void ensureApp() {
  static int argc = 1;
  static char name[] = "storage_bench";
  static char *argv[] = {name, nullptr};
  // QCoreApplication keeps references to argc and argv, so they are static like the pointer.
  static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

template <typename T>
struct Slot {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> fill(QCoro::Task<T> task, std::shared_ptr<Slot<T>> slot) {
  try {
    T value = co_await task;
    slot->value = std::move(value);
  } catch (...) {
    slot->error = std::current_exception();
  }
  slot->done = true;
}

inline QCoro::Task<bool> asValue(QCoro::Task<> task) {
  co_await task;
  co_return true;
}

template <typename T>
T wait(QCoro::Task<T> task) {
  auto slot = std::make_shared<Slot<T>>();
  fill<T>(std::move(task), slot);
  while (!slot->done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  if (slot->error) std::rethrow_exception(slot->error);
  return std::move(*slot->value);
}

inline void waitVoid(QCoro::Task<> task) { wait(asValue(std::move(task))); }

inline void sqlite(const QString &path, const QString &sql) {
  QProcess process;
  process.start(u"sqlite3"_s, {path});
  process.write(sql.toUtf8());
  process.closeWriteChannel();
  // A run beyond ten minutes throws just as a failing exit code does.
  if (!process.waitForFinished(600'000) || process.exitCode() != 0)
    throw std::runtime_error(process.readAllStandardError().toStdString());
}

}  // namespace q7::bench
