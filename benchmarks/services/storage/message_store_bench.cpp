// The chat reads a conversation's newest messages on every switch and
// appends after every run: how long both take on a database of 200,001
// messages, and what write-ahead logging buys an append; and what one beat's
// update of a long answer being written costs.

#include "services/storage/sqlite_message_store.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "services/storage/db_schema.h"

namespace {

using namespace Qt::StringLiterals;
using namespace q7;
using namespace q7::bench;

// 100,000 messages from before conversations, 100,000 of one old
// conversation, one of a new conversation, interleaved in seq.
struct BigDatabase {
  QTemporaryDir dir;
  std::shared_ptr<Database> db;
  std::shared_ptr<SqliteMessageStore> store;

  BigDatabase() {
    ensureApp();
    const QString path = dir.filePath(u"q7.db"_s);
    waitVoid(wait(DbSchema::open(path))->close());
    sqlite(path, u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                 "INSERT INTO messages (id, role, content, created_at, images, attachments, origin, seq, "
                 "conversation_id) SELECT printf('msg_%06d', i), CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END, "
                 "printf('第 %d 条消息，内容不长。', i), i, '[]', '[]', 'chat', i, "
                 "CASE i % 2 WHEN 0 THEN NULL ELSE 'conv_old' END FROM n;"
                 "INSERT INTO messages (id, role, content, created_at, images, attachments, origin, seq, "
                 "conversation_id) VALUES ('msg_new', 'user', '新的', 1, '[]', '[]', 'chat', 200001, 'conv_new');"_s);
    db = wait(DbSchema::open(path));
    store = std::make_shared<SqliteMessageStore>(db);
  }
};

BigDatabase &big() {
  static BigDatabase instance;
  return instance;
}

void recentOf(benchmark::State &state, const QString &conversation) {
  auto &fixture = big();
  for (auto _ : state) benchmark::DoNotOptimize(wait(fixture.store->recent(conversation)));
}

void recentNewConversation(benchmark::State &state) { recentOf(state, u"conv_new"_s); }
void recentOldConversation(benchmark::State &state) { recentOf(state, u"conv_old"_s); }
void recentLegacyConversation(benchmark::State &state) { recentOf(state, u"c_legacy"_s); }
BENCHMARK(recentNewConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(recentOldConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(recentLegacyConversation)->Unit(benchmark::kMillisecond);

// The same rows through COALESCE(conversation_id, ?) = ?, which no index
// serves: the figure the index form is measured against.
void recentNewConversationByCoalesce(benchmark::State &state) {
  auto &fixture = big();
  for (auto _ : state)
    benchmark::DoNotOptimize(wait(fixture.db->query(
        u"SELECT * FROM messages WHERE COALESCE(conversation_id, ?) = ? ORDER BY seq DESC, id DESC LIMIT 200"_s,
        {u"c_legacy"_s, u"conv_new"_s})));
}
BENCHMARK(recentNewConversationByCoalesce)->Unit(benchmark::kMillisecond);

ChatMessage sample(int i) {
  ChatMessage message;
  message.id = u"bench_%1"_s.arg(i);
  message.role = Role::assistant;
  message.content = u"一条普通长度的回答，带一点内容。"_s.repeated(4);
  message.createdAt = i;
  return message;
}

// Arg 1: write-ahead log with synchronous NORMAL (the layer's choice);
// arg 0: the rollback journal with synchronous FULL, SQLite's default.
std::shared_ptr<SqliteMessageStore> freshStore(QTemporaryDir &dir, bool wal, std::shared_ptr<Database> &db) {
  ensureApp();
  db = wait(DbSchema::open(dir.filePath(u"append.db"_s)));
  if (!wal) {
    wait(db->query(u"PRAGMA journal_mode = DELETE"_s));
    wait(db->execute(u"PRAGMA synchronous = FULL"_s));
  }
  return std::make_shared<SqliteMessageStore>(db);
}

void appendOne(benchmark::State &state) {
  QTemporaryDir dir;
  std::shared_ptr<Database> db;
  auto store = freshStore(dir, state.range(0) == 1, db);
  int i = 0;
  for (auto _ : state) waitVoid(store->append({sample(i++)}, u"conv"_s));
  waitVoid(db->close());
}
BENCHMARK(appendOne)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void appendBatchOf1000(benchmark::State &state) {
  QTemporaryDir dir;
  std::shared_ptr<Database> db;
  auto store = freshStore(dir, state.range(0) == 1, db);
  int i = 0;
  for (auto _ : state) {
    QList<ChatMessage> batch;
    for (int k = 0; k < 1000; ++k) batch.append(sample(i++));
    waitVoid(store->append(batch, u"conv"_s));
  }
  waitVoid(db->close());
}
BENCHMARK(appendBatchOf1000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The answer being written is stored whole at every beat while it streams
// (a second apart): one update of its row, grown by a beat's text (40,000
// units), at the answer's length in units. Arg 1: Chinese text, three
// bytes a unit in the file; arg 0: ASCII.
void updateStreamingAnswer(benchmark::State &state) {
  QTemporaryDir dir;
  std::shared_ptr<Database> db;
  auto store = freshStore(dir, true, db);
  const qsizetype length = state.range(0);
  const QString unit = state.range(1) == 1 ? u"答"_s : u"a"_s;
  ChatMessage answer = ChatMessage::assistant(unit.repeated(length - 40'000));
  answer.id = u"answer"_s;
  answer.cut = true;
  waitVoid(store->append({answer}, u"conv"_s));
  const QString beat = unit.repeated(40'000);
  const QString grown = answer.content + beat;
  for (auto _ : state) {
    answer.content = grown;
    waitVoid(store->append({answer}, u"conv"_s));
  }
  waitVoid(db->close());
}
BENCHMARK(updateStreamingAnswer)
    ->Args({100'000, 0})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond);
