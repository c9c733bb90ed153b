// Boots a runtime over a folder, connects one MCP server, stores a user
// message and waits under the exit guard for a termination signal. Prints
// "ready" once all of that stands. Like the program, it makes the worker
// pool's threads and the exit deadline's at its start.
//   exit_guard_host <folder> <node> <server script> [hang | busy | at-limit]
// With "hang", the main thread never comes back once the event loop ended,
// as a teardown waiting on a peer that never answers. With "busy", it never
// comes back to its event loop once it said "ready", as a window's thread
// caught in work: the signal's byte is never read there. With "at-limit", it
// then lowers its process limit to what its user runs (no process or
// thread can be made any more) and stores a second message, the answer
// written at the limit, before it says "ready".

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

#include "../process_limit.h"

#include "core/models/chat_message.h"
#include "core/util/detached.h"
#include "services/app/app_exit.h"
#include "services/app/app_start.h"
#include "services/app/worker_threads.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/preferences.h"

namespace {

using namespace Qt::StringLiterals;

class NoKeys : public q7::SecureKeyBackend {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

QCoro::Task<> start(QString folder, QString node, QString script, bool atLimit) {
  std::shared_ptr<q7::FilePreferencesStore> store =
      co_await q7::FilePreferencesStore::open(QDir(folder).filePath(u"config"_s));
  q7::Preferences::installStore(store);
  q7::BootOptions options;
  options.supportDir = QDir(folder).filePath(u"support"_s);
  options.secretBackend = std::make_shared<NoKeys>();
  std::shared_ptr<q7::Q7Runtime> runtime = co_await q7::bootForStart(options);
  co_await runtime->settings()->setMcpServers({q7::McpServerConfig{u"mcp-e"_s, u"everything"_s, node, {script, u"stdio"_s}, true}});
  co_await runtime->ensureMcpReady();
  co_await runtime->messageStore()->append({q7::ChatMessage::user(u"退出前这句要留下"_s)}, u"conv_exit"_s);
  if (atLimit) {
    if (const QString why = q7::test::lowerProcessLimit(0); !why.isEmpty()) {
      std::printf("limit: %s\n", qUtf8Printable(why));
      std::fflush(stdout);
      QCoreApplication::exit(3);
      co_return;
    }
    co_await runtime->messageStore()->append({q7::ChatMessage::assistant(u"在上限时写下的回答"_s)}, u"conv_exit"_s);
  }

  auto sequence = std::make_shared<q7::ShutdownSequence>(runtime);
  auto *guard = new q7::ExitGuard(sequence, QCoreApplication::instance());
  guard->watchTerminationSignals();
  std::puts("ready");
  std::fflush(stdout);
  if (QCoreApplication::arguments().value(4) == u"busy"_s) {
    QTimer::singleShot(0, [] {
      for (;;) ::usleep(1'000);
    });
  }
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) return 2;
  q7::makeWorkerThreadsNow();
  q7::enableExitDeadline();
  const bool atLimit = argc > 4 && QByteArray(argv[4]) == "at-limit";
  QTimer::singleShot(0, [folder = QString::fromLocal8Bit(argv[1]), node = QString::fromLocal8Bit(argv[2]),
                         script = QString::fromLocal8Bit(argv[3]), atLimit] {
    q7::runDetached(start(folder, node, script, atLimit));
  });
  const int code = app.exec();
  if (argc > 4 && QByteArray(argv[4]) == "hang") {
    for (;;) ::pause();
  }
  return code;
}
