// The first browser tool call waits for the browser to start: how long a
// headless Chromium takes from the start to a connected page, and how long
// its teardown takes (kill and removal of the throw-away profile). And one
// snapshot of a busy page: the program, the parse and the model text.

#include "services/browser/cdp_browser_driver.h"

#include <QCoreApplication>
#include <QFile>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace Qt::StringLiterals;

// Drives a real headless Chromium through CdpBrowserDriver and times its start, its teardown and
// one page snapshot. The driver's calls are coroutines, so run() turns the event loop until the
// task has set a flag, and the application object must exist before that. startToReady and
// teardown repeat the same pair of warmUp and reload, each pausing the clock for the half it does
// not measure.
void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "services_browser_bench";
  static char *argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives as long as the process
}

// The task and the flag are taken by value, so the coroutine's frame owns the one and shares the
// other for as long as it is suspended.
QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done) {
  co_await task;
  *done = true;
}

void run(QCoro::Task<> task) {
  auto done = std::make_shared<bool>(false);
  auto watcher = markDone(std::move(task), done);
  while (!*done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

std::unique_ptr<q7::CdpBrowserDriver> makeDriver(const QString &temp) {
  const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
  if (chromium.isEmpty()) throw std::runtime_error("chromium is not installed");
  q7::CdpBrowserDriver::Seams seams;
  // Answers with the path already found, so a search for the browser is not part of the timed
  // start. The lambdas capture by value because the driver calls them after this function has
  // returned.
  seams.findExecutable = [chromium]() -> QCoro::Task<std::optional<QString>> { co_return chromium; };
  seams.tempDirectory = [temp]() -> QCoro::Task<QString> { co_return temp; };
  seams.log = [](const QString &) {};
  seams.extraArguments = {u"--disable-background-networking"_s, u"--disable-component-update"_s,
                          u"--disable-quic"_s};
  return std::make_unique<q7::CdpBrowserDriver>(q7::BrowserSettingsAccess{}, seams);
}

void startToReady(benchmark::State &state) {
  ensureApplication();
  // Declared before the driver, so the folder is removed after the driver is destroyed.
  QTemporaryDir temp;
  auto driver = makeDriver(temp.path());
  for (auto _ : state) {
    run(driver->warmUp());
    if (!driver->available()) throw std::runtime_error(driver->unavailableReason()->toStdString());
    state.PauseTiming();
    // Takes the browser down again off the clock, so the next warmUp measures a full start.
    run(driver->reload());
    state.ResumeTiming();
  }
  run(driver->dispose());
}
BENCHMARK(startToReady)->Unit(benchmark::kMillisecond)->Iterations(7)->Repetitions(3)->ReportAggregatesOnly();

void teardown(benchmark::State &state) {
  ensureApplication();
  QTemporaryDir temp;
  auto driver = makeDriver(temp.path());
  for (auto _ : state) {
    state.PauseTiming();
    run(driver->warmUp());
    if (!driver->available()) throw std::runtime_error(driver->unavailableReason()->toStdString());
    state.ResumeTiming();
    run(driver->reload());
  }
  run(driver->dispose());
}
BENCHMARK(teardown)->Unit(benchmark::kMillisecond)->Iterations(7)->Repetitions(3)->ReportAggregatesOnly();

// Holds a plain pointer, so the driver must outlive the task; the caller ensures this by waiting
// in run().
QCoro::Task<> snapshotInto(q7::CdpBrowserDriver *driver, std::shared_ptr<qsizetype> size) {
  const q7::BrowserSnapshot snapshot = co_await driver->snapshot();
  *size = snapshot.toModelText().size();
}

// 3,000 matching elements, 600 of them inputs.
void snapshotOfABusyPage(benchmark::State &state) {
  ensureApplication();
  QTemporaryDir temp;
  QString body;
  for (int i = 0; i < 3000; ++i)
    body += i % 5 == 0 ? u"<input placeholder=\"field %1\" value=\"v%1\">"_s.arg(i)
                       : u"<a href=\"/item/%1\">item %1</a> "_s.arg(i);
  QFile page(temp.filePath(u"busy.html"_s));
  if (!page.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the page");
  page.write((u"<!doctype html><title>busy</title><body>"_s + body + u"</body>"_s).toUtf8());
  // Closing flushes the page to disk before the browser reads it.
  page.close();
  auto driver = makeDriver(temp.path());
  run(driver->warmUp());
  if (!driver->available()) throw std::runtime_error(driver->unavailableReason()->toStdString());
  run(driver->open(u"file://"_s + page.fileName()));
  auto size = std::make_shared<qsizetype>(0);
  for (auto _ : state) run(snapshotInto(driver.get(), size));
  // Each snapshot overwrites the size, so this is the text length of the last one, in UTF-16 units
  // if the text is a QString.
  state.counters["model_text_units"] = static_cast<double>(*size);
  run(driver->dispose());
}
BENCHMARK(snapshotOfABusyPage)->Unit(benchmark::kMillisecond)->Iterations(7)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace
