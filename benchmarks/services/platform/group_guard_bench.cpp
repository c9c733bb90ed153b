// The process-group guard's memory beside an application whose heap moves
// a lot: one MCP server (the reference "everything" server under node)
// connected through the engine's own client, which starts the guard; the
// application's heap holds 300 MB written before that start, then each
// iteration writes it all again, frees it, and grows and writes 300 MB
// anew. A guard forked from the application would keep a private copy of
// every page written after its start; one started by exec keeps its own.
//
//   guard_dirty_mb   Private_Dirty of the guard (/proc/<pid>/smaps_rollup)
//                    after the last iteration
//   app_dirty_mb     the same of this process, holding the 300 MB then
//   total_dirty_mb   the two together: what the user pays with one server
//                    connected

#include <QFile>

#include <benchmark/benchmark.h>

#include <cstring>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <vector>

#include "../storage/bench_support.h"
#include "core/mcp/mcp_client.h"
#include "core/mcp/stdio_mcp_transport.h"
#include "services/platform/posix_group_guard.h"
#include "support/paths.h"

namespace {

using namespace Qt::StringLiterals;
using q7::bench::ensureApp;
using q7::bench::waitVoid;

constexpr size_t kHeapMb = 300;
constexpr size_t kBlock = 1 << 20;

double privateDirtyMb(qint64 pid) {
  QFile rollup(u"/proc/%1/smaps_rollup"_s.arg(pid));
  if (!rollup.open(QIODevice::ReadOnly)) throw std::runtime_error("no smaps_rollup");
  for (const QByteArray &row : rollup.readAll().split('\n')) {
    const QList<QByteArray> fields = row.simplified().split(' ');
    if (fields.size() >= 2 && fields[0] == "Private_Dirty:") return fields[1].toDouble() / 1024.0;
  }
  throw std::runtime_error("no Private_Dirty");
}

// 300 blocks of 1 MiB, written. The mmap threshold is raised (at start) so
// that they come from the malloc heap as the application's objects do.
std::vector<std::unique_ptr<char[]>> grow(char fill) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (size_t i = 0; i < kHeapMb; ++i) {
    blocks.emplace_back(new char[kBlock]);
    std::memset(blocks.back().get(), fill, kBlock);
  }
  return blocks;
}

void rewrite(std::vector<std::unique_ptr<char[]>> &blocks, char fill) {
  for (auto &block : blocks) std::memset(block.get(), fill, kBlock);
}

void guardBesideARewrittenHeap(benchmark::State &state) {
  ensureApp();
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  try {
    auto heap = grow('a');
    const QString server = q7::test::fixturePath(
        u"npm/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js"_s);
    if (!QFile::exists(server)) throw std::runtime_error("run scripts/setup: no " + server.toStdString());
    auto transport = q7::StdioMcpTransport::start(u"node"_s, {server, u"stdio"_s}, {});
    q7::McpClient client(transport);
    waitVoid(client.connect(u"everything"_s));
    const pid_t guard = q7::groupGuardPid();
    if (guard <= 0) throw std::runtime_error("no group guard runs");
    char fill = 'b';
    for (auto _ : state) {
      rewrite(heap, fill++);
      heap.clear();
      heap = grow(fill++);
    }
    state.counters["guard_dirty_mb"] = privateDirtyMb(guard);
    state.counters["app_dirty_mb"] = privateDirtyMb(::getpid());
    state.counters["total_dirty_mb"] = state.counters["guard_dirty_mb"] + state.counters["app_dirty_mb"];
    heap.clear();
    waitVoid(client.close());
  } catch (const std::exception &error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(guardBesideARewrittenHeap)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
