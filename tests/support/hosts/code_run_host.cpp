// Runs one command line through the application's code runner and keeps
// running, as the application does while a run is under way. A SIGTERM (or
// SIGINT, SIGHUP) closes the runner and ends at once, as the application's
// exit does; a kill -9 ends it without a word. For the test of runs that
// must not outlive the application.
//   code_run_host <script folder> <command>

#include <QCoreApplication>

#include <memory>

#include "core/util/detached.h"
#include "services/code/process_code_runner.h"
#include "services/platform/termination_signals.h"

namespace {

QCoro::Task<QString> noBackgroundFolder() { co_return QString(); }

QCoro::Task<> runAndForget(std::shared_ptr<q7::ProcessCodeRunner> runner, QString command) {
  q7::CommandRequest request;
  request.command = command;
  request.timeout = std::chrono::milliseconds(120'000);
  auto running = runner->runCommand(request);
  co_await running;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  q7::CodeRunnerPlatform platform;
  platform.scriptFolder = QString::fromLocal8Bit(argv[1]);
  platform.candidates = {};
  auto runner = std::make_shared<q7::ProcessCodeRunner>(noBackgroundFolder, platform);
  if (q7::TerminationSignals *signals = q7::TerminationSignals::instance()) {
    QObject::connect(signals, &q7::TerminationSignals::requested, &app, [runner] {
      auto disposing = runner->dispose();
      q7::runDetached(std::move(disposing));
      QCoreApplication::exit(0);
    });
  }
  q7::runDetached(runAndForget(runner, QString::fromLocal8Bit(argv[2])));
  return app.exec();
}
