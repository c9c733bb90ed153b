// Opening a conversation reads its newest 200 messages and turns them into
// chat items: how long both take for a conversation of 200 messages with
// 300 tool calls in a database of 100,000 messages.

#include "providers/chat_provider.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "../services/storage/bench_support.h"
#include "services/storage/db_schema.h"
#include "services/storage/sqlite_message_store.h"

namespace {

using namespace Qt::StringLiterals;
using namespace q7;
using namespace q7::bench;

// 99,800 messages of another conversation, then the open one: groups of a
// question, an answer calling six tools, and two tool results.
struct BusyDatabase {
  // Declared before the store, so it is destroyed after it: the folder goes once this object has
  // released its hold on the database.
  QTemporaryDir dir;
  std::shared_ptr<SqliteMessageStore> store;

  BusyDatabase() {
    ensureApp();
    const QString path = dir.filePath(u"q7.db"_s);
    // Opening and closing once creates the tables that the INSERT statements below need.
    waitVoid(wait(DbSchema::open(path))->close());
    // The first statement adds 99,800 rows and the second 200, whose seq starts at 100000 and so
    // follows all the others. In the second, i % 4 picks the role: row 4 is a question, row 5 an
    // answer with calls c5_0 to c5_5, row 6 the result of c5_0 (6 - 1) and row 7 that of c5_1 (7 -
    // 2). The 50 groups make 300 calls, and four calls of each group have no result.
    sqlite(path, u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99800) "
                 "INSERT INTO messages (id, role, content, created_at, images, attachments, origin, seq, "
                 "conversation_id) SELECT printf('old_%06d', i), CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
                 "printf('第 %d 条消息，内容不长。', i), i, '[]', '[]', 'chat', i, 'conv_other' FROM n;"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
                 "INSERT INTO messages (id, role, content, created_at, images, attachments, tool_calls, "
                 "tool_call_id, tool_name, origin, seq, conversation_id) SELECT printf('open_%03d', i), "
                 "CASE i % 4 WHEN 0 THEN 'user' WHEN 1 THEN 'assistant' ELSE 'tool' END, "
                 "CASE i % 4 WHEN 0 THEN '帮我看看这个文件夹' WHEN 1 THEN '我来看看。' "
                 "WHEN 2 THEN 'a.txt\nb.txt' ELSE '工具执行失败：没有权限' END, i, '[]', '[]', "
                 "CASE i % 4 WHEN 1 THEN printf('[{\"id\":\"c%d_0\",\"name\":\"run_command\",\"arguments\":\"{}\"},"
                 "{\"id\":\"c%d_1\",\"name\":\"run_command\",\"arguments\":\"{}\"},"
                 "{\"id\":\"c%d_2\",\"name\":\"read_file\",\"arguments\":\"{}\"},"
                 "{\"id\":\"c%d_3\",\"name\":\"read_file\",\"arguments\":\"{}\"},"
                 "{\"id\":\"c%d_4\",\"name\":\"get_time\",\"arguments\":\"{}\"},"
                 "{\"id\":\"c%d_5\",\"name\":\"get_time\",\"arguments\":\"{}\"}]', i, i, i, i, i, i) END, "
                 "CASE i % 4 WHEN 2 THEN printf('c%d_0', i - 1) WHEN 3 THEN printf('c%d_1', i - 2) END, "
                 "CASE WHEN i % 4 >= 2 THEN 'run_command' END, 'chat', 100000 + i, 'conv_open' FROM n;"_s);
    // Opened again after the rows are in, and kept open for both benchmarks.
    store = std::make_shared<SqliteMessageStore>(wait(DbSchema::open(path)));
  }
};

BusyDatabase &busy() {
  static BusyDatabase instance;
  return instance;
}

void readAndRebuild(benchmark::State &state) {
  auto &fixture = busy();
  qsizetype traces = 0;
  for (auto _ : state) {
    // The timed work is the whole path of opening: the store's read is waited for, then its
    // messages are rebuilt into items.
    const QList<ChatItem> items = ConversationNavigator::rebuildItems(wait(fixture.store->recent(u"conv_open"_s)));
    // Starts again in each iteration, so the counter tells the traces of one rebuild and not a sum
    // that grows with the iteration count.
    traces = 0;
    for (const ChatItem &item : items)
      if (const auto *answer = std::get_if<std::shared_ptr<AssistantItem>>(&item))
        traces += static_cast<qsizetype>((*answer)->traces.size());
    benchmark::DoNotOptimize(items);
  }
  state.counters["traces"] = static_cast<double>(traces);
}
BENCHMARK(readAndRebuild)->Unit(benchmark::kMillisecond);

void rebuildOnly(benchmark::State &state) {
  // Read once before the loop, so the difference between this figure and readAndRebuild's is
  // roughly the cost of the read.
  const QList<ChatMessage> messages = wait(busy().store->recent(u"conv_open"_s));
  for (auto _ : state) benchmark::DoNotOptimize(ConversationNavigator::rebuildItems(messages));
}
BENCHMARK(rebuildOnly)->Unit(benchmark::kMillisecond);

}  // namespace
