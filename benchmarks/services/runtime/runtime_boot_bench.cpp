// Boot runs while the splash plays its 600 ms intro: how long it takes on an
// empty folder and on one whose database holds 100,000 messages and 500
// memories. Build in a Release tree to measure.

#include "services/runtime/q7_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>

#include "services/storage/db_schema.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/preferences.h"

#include "../storage/bench_support.h"

namespace {

using namespace Qt::StringLiterals;
using namespace q7;
using bench::ensureApp;
using bench::sqlite;
using bench::wait;
using bench::waitVoid;

// Holds no secrets: a read answers that there is none, and writes and removals finish without
// keeping anything, so no boot depends on what an earlier one stored.
class MemoryKeys : public SecureKeyBackend {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

// One boot and shutdown over folder, the preferences read afresh as a new
// process would.
void bootOnce(benchmark::State &state, const QString &folder) {
  // The timer must be running on entry, and it is running again on return; bootEmptyFolder resumes
  // it before the call for this reason.
  state.PauseTiming();
  Preferences::resetInstance();
  Preferences::installStore(wait(FilePreferencesStore::open(QDir(folder).filePath(u"config"_s))));
  BootOptions options;
  options.supportDir = QDir(folder).filePath(u"support"_s);
  options.secretBackend = std::make_shared<MemoryKeys>();
  state.ResumeTiming();
  // The only timed step. An exception from boot is rethrown here by wait.
  std::shared_ptr<Q7Runtime> runtime = wait(Q7Runtime::boot(options));
  state.PauseTiming();
  // Waited for before returning, since bootFullFolder boots again over the same folder and
  // shutdown must have ended by then.
  waitVoid(runtime->dispose());
  state.ResumeTiming();
}

void bootEmptyFolder(benchmark::State &state) {
  ensureApp();
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir dir;
    state.ResumeTiming();
    bootOnce(state, dir.path());
  }
}
BENCHMARK(bootEmptyFolder)->Unit(benchmark::kMillisecond);

void bootFullFolder(benchmark::State &state) {
  ensureApp();
  QTemporaryDir dir;
  // The support part must match the supportDir that bootOnce sets, or the boot would not look in
  // the filled folder.
  const QString database = QDir(dir.path()).filePath(u"support/q7.db"_s);
  // Opening creates the tables the inserts below need; closing lets go of the file before the
  // sqlite3 program writes to it.
  waitVoid(wait(DbSchema::open(database))->close());
  // Integer division puts 50 messages in a conversation: rows 50 to 99 go to conv_1, while conv_0
  // has 49 (i starts at 1) and conv_2000 only the last row. Even rows are the user's.
  sqlite(database, u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                   "INSERT INTO messages (id, role, content, created_at, images, attachments, origin, seq, "
                   "conversation_id) SELECT printf('msg_%06d', i), CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' "
                   "END, printf('第 %d 条消息，内容不长。', i), i, '[]', '[]', 'chat', i, printf('conv_%d', i / 50) "
                   "FROM n;"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                   "INSERT INTO memories SELECT printf('mem_%03d', i), 'fact', printf('第 %d 条记忆', i), NULL, "
                   "'[]', 1 + i % 5, i, i, NULL, i % 7 FROM n;"_s);
  // Filled once, outside the loop; each boot after the first finds the folder as the previous one
  // left it.
  for (auto _ : state) bootOnce(state, dir.path());
}
BENCHMARK(bootFullFolder)->Unit(benchmark::kMillisecond);

}  // namespace
