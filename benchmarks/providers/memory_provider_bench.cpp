// The memory page opens with a load and searches as the user types: how
// long the state object takes for each over 500 memories in a real file.

#include "providers/memory_provider.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "../services/storage/bench_support.h"
#include "services/storage/db_schema.h"
#include "services/storage/sqlite_memory_store.h"

namespace {

using namespace Qt::StringLiterals;
using namespace q7;
using namespace q7::bench;

// Fills a new database file with 500 memories and times a provider's load and search over it.
// page() makes the database and the provider once, and both benchmarks share them; each reads
// entries() after its loop, when it holds the result of its own last call.
struct MemoryPage {
  QTemporaryDir dir;
  std::shared_ptr<SqliteMemoryStore> store;
  std::unique_ptr<MemoryProvider> provider;

  MemoryPage() {
    ensureApp();
    const QString path = dir.filePath(u"q7.db"_s);
    waitVoid(wait(DbSchema::open(path))->close());
    // The INSERT names no columns, so its ten values must match the table's columns in number and
    // order. The remainders spread the rows: 37 topics, and 1 + i % 5 runs from 1 to 5.
    sqlite(path, u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                 "INSERT INTO memories SELECT printf('mem_%03d', i), 'preference', "
                 "printf('用户第 %d 条记忆：喜欢在周末去杭州西湖边喝咖啡，顺便看书 note%d', i, i), "
                 "printf('主题%d', i % 37), '[\"日常\"]', 1 + i % 5, i, i, NULL, i % 7 FROM n;"_s);
    store = std::make_shared<SqliteMemoryStore>(wait(DbSchema::open(path)));
    provider = std::make_unique<MemoryProvider>(store);
    waitVoid(provider->loadAsync());
  }
};

MemoryPage &page() {
  static MemoryPage instance;
  return instance;
}

void load(benchmark::State &state) {
  auto &memory = page();
  for (auto _ : state) waitVoid(memory.provider->loadAsync());
  state.counters["entries"] = static_cast<double>(memory.provider->entries().size());
}
BENCHMARK(load)->Unit(benchmark::kMillisecond);

void search(benchmark::State &state) {
  auto &memory = page();
  for (auto _ : state) waitVoid(memory.provider->searchAsync(u"周末 咖啡"_s));
  state.counters["hits"] = static_cast<double>(memory.provider->entries().size());
}
BENCHMARK(search)->Unit(benchmark::kMillisecond);

}  // namespace
