// Recall searches the memories before every user message and every save
// reads them all: how long search and saveSmart take over 500 memories in a
// real file.

#include "services/storage/sqlite_memory_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "services/storage/db_schema.h"

namespace {

using namespace Qt::StringLiterals;
using namespace q7;
using namespace q7::bench;

struct FullMemory {
  QTemporaryDir dir;
  std::shared_ptr<SqliteMemoryStore> store;

  FullMemory() {
    ensureApp();
    const QString path = dir.filePath(u"q7.db"_s);
    waitVoid(wait(DbSchema::open(path))->close());
    // Five hundred everyday memories of mixed kinds, subjects and lengths.
    sqlite(path, u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                 "INSERT INTO memories SELECT printf('mem_%03d', i), "
                 "CASE i % 5 WHEN 0 THEN 'fact' WHEN 1 THEN 'preference' WHEN 2 THEN 'event' WHEN 3 THEN 'relation' "
                 "ELSE 'summary' END, "
                 "printf('用户第 %d 条记忆：喜欢在周末去杭州西湖边喝咖啡，顺便看书 note%d', i, i), "
                 "printf('主题%d', i % 37), '[\"日常\",\"tag' || (i % 11) || '\"]', 1 + i % 5, i, i, NULL, i % 7 "
                 "FROM n;"_s);
    store = std::make_shared<SqliteMemoryStore>(wait(DbSchema::open(path)));
  }
};

FullMemory &full() {
  static FullMemory instance;
  return instance;
}

void searchUntracked(benchmark::State &state) {
  auto &memory = full();
  for (auto _ : state) benchmark::DoNotOptimize(wait(memory.store->search(u"周末 咖啡"_s, 8, false)));
}
BENCHMARK(searchUntracked)->Unit(benchmark::kMillisecond);

// Tracking writes back every result: eight saves after the read.
void searchTracked(benchmark::State &state) {
  auto &memory = full();
  for (auto _ : state) benchmark::DoNotOptimize(wait(memory.store->search(u"周末 咖啡"_s, 8, true)));
}
BENCHMARK(searchTracked)->Unit(benchmark::kMillisecond);

// A repeat of a stored memory: read all, merge, one save.
void saveSmartMerge(benchmark::State &state) {
  auto &memory = full();
  int i = 0;
  for (auto _ : state) {
    MemoryEntry entry = MemoryEntry::create(u"用户第 10 条记忆：喜欢在周末去杭州西湖边喝咖啡，顺便看书 note10。"_s, 3,
                                            MemoryKind::fact, u"主题10"_s, u"mem_bench_%1"_s.arg(i++));
    benchmark::DoNotOptimize(wait(memory.store->saveSmart(entry)));
  }
}
BENCHMARK(saveSmartMerge)->Unit(benchmark::kMillisecond);

}  // namespace
