// A long conversation in the message list: 2,000 stored messages (questions,
// answers calling a tool, the tools' results, Markdown answers) read from a
// real SQLite file and shown. Measured: the first frame after opening, the
// private memory over the empty chat, the delegates alive, the frames
// while a new answer streams at the bottom, and the first frame of the same
// opening again in that window; one answer of up to a million units
// streamed into the list (`longAnswer`).
//
// Memory is the process's own: run one benchmark per process for it
// (run_on_xvfb.sh <binary> --benchmark_filter=...).

#include <QJSValue>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <malloc.h>
#include <time.h>

#include "../services/storage/bench_support.h"
#include "bench_window.h"
#include "providers/chat_items_model.h"
#include "providers/chat_provider.h"
#include "services/storage/db_schema.h"
#include "services/storage/sqlite_message_store.h"

namespace {

using namespace Qt::StringLiterals;
using namespace q7;
using namespace q7::bench;

constexpr int kMessages = 2000;

// 500 rounds of four messages: a question; an answer that reads a file;
// the file's text; the Markdown answer (heading, list, quote, code, link).
struct LongConversation {
  QTemporaryDir dir;
  std::shared_ptr<Database> db;

  LongConversation() {
    const QString path = dir.filePath(u"q7.db"_s);
    waitVoid(wait(DbSchema::open(path))->close());
    sqlite(path, uR"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1 - 1)
INSERT INTO messages (id, role, content, created_at, images, attachments, tool_calls, tool_call_id, tool_name,
                      origin, seq, conversation_id)
SELECT printf('m%05d', i),
  CASE i % 4 WHEN 0 THEN 'user' WHEN 2 THEN 'tool' ELSE 'assistant' END,
  CASE i % 4
    WHEN 0 THEN printf('第 %d 个问题：帮我看看 src/main.cpp 为什么启动这么慢？', i / 4)
    WHEN 1 THEN '我先读一下这个文件。'
    WHEN 2 THEN 'int main() {
  loadConfig();
  connectDatabase();
  return run();
}'
    ELSE printf('## 第 %d 个问题的结论

我看了 `src/main.cpp`，慢在 **初始化顺序**：连数据库之前先把整个配置目录读了一遍，*每次*都要几百毫秒。

1. 先连数据库，再按需读配置
2) 配置读一次就缓存起来
- 日志照旧写到 ~/logs
- 出错时重试三次，~~不要无限重试~~

> 提示：改之前先备份配置。

```cpp
int main() {
  connectDatabase();
  return run(loadConfigOnce());
}
```

详见 https://example.org/doc/%d。', i / 4, i / 4)
  END,
  i, '[]', '[]',
  CASE i % 4 WHEN 1 THEN printf('[{"id":"c%d","name":"read_file","arguments":"{\"path\":\"src/main.cpp\"}"}]', i) END,
  CASE i % 4 WHEN 2 THEN printf('c%d', i - 1) END,
  CASE i % 4 WHEN 2 THEN 'read_file' END,
  'chat', i, 'conv_long'
FROM n;)"_s.arg(kMessages));
    db = wait(DbSchema::open(path));
  }
};

LongConversation &conversation() {
  static LongConversation instance;
  return instance;
}

// The list as the chat page holds it: given the chat's items, opened at its
// end, following the newest line while the user has not scrolled away.
const QByteArray kScene = R"(
import QtQuick
import Q7
Rectangle {
    property alias model: list.items
    property alias list: list
    color: Theme.colors.background
    ChatMessageList {
        id: list
        objectName: "list"
        anchors.fill: parent
        opensAtEnd: true
        onContentHeightChanged: Qt.callLater(() => list.positionViewAtEnd())
    }
}
)";

double trimmedPrivateMiB(bool dirtyOnly = false) {
  malloc_trim(0);
  return privateMiB(dirtyOnly);
}

// Live bytes of the main thread's malloc arena (the interface thread's),
// from malloc_info: what the arena holds from the system less its free
// chunks. The render thread and the GL driver allocate in arenas of their own.
double mainArenaLiveMiB() {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  if (!out) return -1;
  malloc_info(0, out);
  fclose(out);
  const QByteArray xml(text, static_cast<qsizetype>(size));
  free(text);
  const qsizetype start = xml.indexOf("<heap nr=\"0\">");
  const qsizetype end = xml.indexOf("</heap>", start);
  if (start < 0 || end < 0) return -1;
  const QByteArray heap = xml.mid(start, end - start);
  const auto attribute = [&](const QByteArray &tag) {
    const qsizetype at = heap.indexOf(tag);
    if (at < 0) return 0.0;
    const qsizetype value = heap.indexOf("size=\"", at) + 6;
    return heap.mid(value, heap.indexOf('"', value) - value).toDouble();
  };
  const double unused = attribute("<total type=\"fast\"") + attribute("<total type=\"rest\"");
  return (attribute("<system type=\"current\"") - unused) / (1024.0 * 1024.0);
}

int delegatesAlive(QQuickItem *item) {
  int count = item->objectName() == u"entrance"_s ? 1 : 0;
  for (QQuickItem *child : item->childItems()) count += delegatesAlive(child);
  return count;
}

QString streamedAnswer(qsizetype units) {
  const QString piece =
      u"## 换个顺序之后\n\n启动从 **2.4 秒** 降到 `0.3 秒`。改动如下：\n\n1. 先连数据库\n2. 配置只读一次\n"
      u"- 日志照旧\n- 重试三次\n\n> 记得跑一遍测试。\n\n```cpp\nint main() {\n  connectDatabase();\n"
      u"  return run(loadConfigOnce());\n}\n```\n\n详见 https://example.org/doc/startup。\n\n"_s;
  QString text;
  while (text.size() < units) text += piece;
  return text.left(units);
}

// Arg 0: the whole conversation in the list. Arg 1: the newest messages
// only, as the program reads them when it opens a conversation, in a window
// that has drawn no text yet. Arg 2: the same opened from a short
// conversation, as the user switches from one to another: the program's
// window has drawn text from its splash on, so its render thread has made
// its fonts and glyph caches before any conversation is opened.
void openLongConversation(benchmark::State &state) {
  ensureGuiApp();
  LongConversation &stored = conversation();
  const bool whole = state.range(0) == 0;
  const bool switched = state.range(0) == 2;
  for (auto _ : state) {
    ChatItemsModel model;
    TimedWindow window(kScene, {900, 1000});
    QQuickItem *list = window.root()->property("list").value<QQuickItem *>();
    window.root()->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&model)));
    window.settle();
    if (switched) {
      auto answer = std::make_shared<AssistantItem>(u"short_a"_s, AssistantItem::Options{.createdAt = 1});
      answer->text = u"好的，我先看看桌面上有哪些文件，再按类型分到几个文件夹里。"_s;
      model.replaceAll({UserItem{.id = u"short_q"_s, .text = u"帮我整理一下桌面上的文件。"_s}, std::move(answer)});
      // As the user sees it before switching: its entrances ended.
      pumpFor(1500);
      window.settle();
    }
    const double empty = trimmedPrivateMiB();

    const auto readConversation = [&] {
      QList<ChatMessage> read;
      if (whole) {
        const QList<Json> rows =
            wait(stored.db->query(u"SELECT * FROM messages WHERE conversation_id = ? ORDER BY seq"_s, {u"conv_long"_s}));
        for (const Json &row : rows)
          if (std::optional<ChatMessage> message = SqliteMessageStore::fromRow(row)) read.append(std::move(*message));
      } else {
        read = wait(SqliteMessageStore(stored.db).recent(u"conv_long"_s));
      }
      return read;
    };

    double readMs = 0;
    double rebuildMs = 0;
    qsizetype messages = 0;
    qsizetype items = 0;
    const std::optional<TimedWindow::Frame> first = window.frameAfter([&] {
      const qint64 start = nowNs();
      QList<ChatMessage> read = readConversation();
      const qint64 readDone = nowNs();
      QList<ChatItem> built = ConversationNavigator::rebuildItems(read);
      const qint64 rebuilt = nowNs();
      readMs = msBetween(start, readDone);
      rebuildMs = msBetween(readDone, rebuilt);
      messages = read.size();
      items = built.size();
      model.replaceAll(std::move(built));
    });
    if (!first) {
      state.SkipWithError("no frame after opening the conversation");
      return;
    }
    // Every row made calls the list's markSeen once.
    const int madeFirst = list->property("seen").value<QJSValue>().toVariant().toMap().size();
    window.settle(5);
    const double opened = trimmedPrivateMiB();
    const int alive = delegatesAlive(list);

    // A new question and its answer streaming at the bottom: 4,000 units in
    // 20-unit steps every 32 ms.
    model.append(UserItem{.id = u"live_q"_s, .text = u"那现在呢？"_s});
    auto live = std::make_shared<AssistantItem>(u"live_a"_s, AssistantItem::Options{.streaming = true, .createdAt = 1});
    model.append(live);
    window.settle();
    const QString answer = streamedAnswer(4000);
    const StreamTimes times = stream(window, static_cast<int>(answer.size() / 20), 32, [&](int i) {
      live->text = answer.left(static_cast<qsizetype>(i + 1) * 20);
      model.refresh(live.get());
    });
    live->streaming = false;
    model.refresh(live.get());
    window.settle();

    // Opened again in the same window, as after a switch back: the first
    // rows of a window pay once for what its render thread keeps (its own
    // fonts, the glyph caches, the pipelines), which this opening finds.
    model.replaceAll({});
    window.settle();
    const std::optional<TimedWindow::Frame> again =
        window.frameAfter([&] { model.replaceAll(ConversationNavigator::rebuildItems(readConversation())); });
    window.settle();

    state.counters["messages"] = static_cast<double>(messages);
    state.counters["items"] = static_cast<double>(items);
    state.counters["read_ms"] = readMs;
    state.counters["rebuild_ms"] = rebuildMs;
    state.counters["first_frame_ms"] = first->total;
    state.counters["first_render_ms"] = first->render;
    state.counters["rows_first_frame"] = madeFirst;
    state.counters["again_first_frame_ms"] = again ? again->total : -1;
    state.counters["again_first_render_ms"] = again ? again->render : -1;
    state.counters["empty_MiB"] = empty;
    state.counters["over_empty_MiB"] = opened - empty;
    state.counters["delegates"] = alive;
    state.counters["delegates_after_stream"] = delegatesAlive(list);
    report(state, times, "stream_");
  }
}

// 30 exchanges at the bottom of the list, as a working session has them: a
// question, then an answer that streams in a few steps and ends. The rows
// that scroll away are dropped, so once every kind of row has been made and
// the glyphs are in the caches (10 exchanges), what grows should be the
// conversation's own items. Measured from exchange 10 to 30,
// with the script heap collected and the allocator trimmed at both ends:
// growth_MiB, private dirty memory; live_MiB, the allocator's live bytes in
// every arena; main_MiB, those of the interface thread's arena alone. The
// GL driver's pools (llvmpipe's, on the render thread) grow and shrink by
// megabytes whatever the list does, so main_MiB is the one that shows what
// the list keeps. Arg 0: into the list on screen; arg 1: into the items
// alone, with no list, for what the items themselves take.
void manyExchanges(benchmark::State &state) {
  ensureGuiApp();
  constexpr int kExchanges = 30;
  constexpr int kWarm = 10;
  const bool shown = state.range(0) == 0;
  for (auto _ : state) {
    ChatItemsModel model;
    TimedWindow window(kScene, {900, 1000});
    QQuickItem *list = window.root()->property("list").value<QQuickItem *>();
    if (shown) window.root()->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&model)));
    window.settle();
    struct Memory {
      double dirty = 0;
      double live = 0;
      double main = 0;
    };
    const auto settled = [&] {
      window.settle();
      window.engine().collectGarbage();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      malloc_trim(0);
      const struct mallinfo2 info = mallinfo2();
      return Memory{privateMiB(true), static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0), mainArenaLiveMiB()};
    };
    const QString answer = streamedAnswer(600);
    Memory warm;
    qsizetype textBytes = 0;
    for (int i = 0; i < kExchanges; ++i) {
      if (i == kWarm) warm = settled();
      const QString question = u"第 %1 个问题：接下来呢？"_s.arg(i);
      model.append(UserItem{.id = u"q%1"_s.arg(i), .text = question});
      auto live = std::make_shared<AssistantItem>(u"a%1"_s.arg(i),
                                                  AssistantItem::Options{.streaming = true, .createdAt = i + 1});
      model.append(live);
      for (int step = 1; step <= 4; ++step) {
        live->text = u"第 %1 轮。"_s.arg(i) + answer.left(answer.size() * step / 4);
        model.refresh(live.get());
        if (shown) window.frameAfter([] {});
      }
      live->streaming = false;
      model.refresh(live.get());
      if (i >= kWarm) textBytes += (question.size() + live->text.size()) * static_cast<qsizetype>(sizeof(QChar));
    }
    const Memory after = settled();
    state.counters["growth_MiB"] = after.dirty - warm.dirty;
    state.counters["per_exchange_KiB"] = (after.dirty - warm.dirty) * 1024.0 / (kExchanges - kWarm);
    state.counters["live_MiB"] = after.live - warm.live;
    state.counters["main_MiB"] = after.main - warm.main;
    state.counters["text_MiB"] = static_cast<double>(textBytes) / (1024.0 * 1024.0);
    state.counters["delegates"] = delegatesAlive(list);
  }
}
// The main thread's processor time, in microseconds.
double threadCpuUs() {
  timespec at{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
  return static_cast<double>(at.tv_sec) * 1e6 + static_cast<double>(at.tv_nsec) / 1e3;
}

// One answer of 100,000, 300,000 or 1,000,000 units streams into the list
// as a service sends it at 40,000 a second: 1,280 more every 32 ms, each
// growth noted by the run and told at the chat state's paced notification
// (`note`, `publishNoted`), then drawn. Measured: the interface thread's
// processor time per thousand units (the work of one update should follow
// what it added, not what the answer already says, so the figure holds
// from 100,000 to 1,000,000), the frames' times, and the private dirty
// memory the answer left once it ended and the view sits at its end (what
// the window shows, not the answer's length); `clean_moved_MiB`, how far
// the libraries' clean pages moved meanwhile, left out of it.
void streamLong(benchmark::State &state, const std::function<QString(qsizetype)> &source) {
  ensureGuiApp();
  const qsizetype units = state.range(0);
  constexpr qsizetype kStep = 1280;
  for (auto _ : state) {
    ChatItemsModel model;
    TimedWindow window(kScene, {900, 1000});
    window.root()->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&model)));
    model.append(UserItem{.id = u"q"_s, .text = u"写一份很长的说明"_s});
    auto live = std::make_shared<AssistantItem>(u"a"_s, AssistantItem::Options{.streaming = true, .createdAt = 1});
    model.append(live);
    window.settle(5);
    window.engine().collectGarbage();
    // The service's text, made before the count: only what the program
    // keeps of it counts.
    const QString answer = source(units);
    // Dirty pages only: the clean pages of the libraries (the GL driver's
    // compiler, Qt's own) count as private while no other process maps
    // them and as shared while one does, so with them the figure moved by
    // tens of MiB with whatever else ran on the machine.
    const double before = trimmedPrivateMiB(true);
    const double cleanBefore = privateMiB() - before;
    const double mainBefore = mainArenaLiveMiB();
    std::vector<double> frames;
    frames.reserve(static_cast<size_t>(units / kStep + 1));
    const double cpuStart = threadCpuUs();
    const qint64 wallStart = nowNs();
    for (qsizetype at = 0; at < units; at += kStep) {
      const std::optional<TimedWindow::Frame> frame = window.frameAfter([&] {
        live->appendText(answer.sliced(at, std::min(kStep, units - at)), false);
        model.note(live.get(), answerText);
        model.publishNoted();
      });
      if (!frame) {
        state.SkipWithError("no frame after a growth");
        return;
      }
      frames.push_back(frame->total);
    }
    const double cpuUs = threadCpuUs() - cpuStart;
    const double wallMs = msBetween(wallStart, nowNs());
    live->streaming = false;
    model.refresh(live.get());
    window.settle(5);
    window.engine().collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const double after = trimmedPrivateMiB(true);
    state.counters["clean_moved_MiB"] = privateMiB() - after - cleanBefore;
    // The interface thread's own live heap: what the view keeps, without
    // the render thread's and the GL driver's pools.
    state.counters["main_live_MiB"] = mainArenaLiveMiB() - mainBefore;
    state.counters["cpu_us_per_kunit"] = cpuUs / (static_cast<double>(units) / 1000.0);
    state.counters["wall_ms"] = wallMs;
    state.counters["frame_p95_ms"] = percentile(frames, 0.95);
    state.counters["frame_max_ms"] = *std::max_element(frames.begin(), frames.end());
    state.counters["grown_MiB"] = after - before;
  }
}

void longAnswer(benchmark::State &state) { streamLong(state, streamedAnswer); }

// One block as long as the answer: arg 1 is 0 for a code fence that never
// closes, 1 for a paragraph of sentences on one line. Each growth should
// cost what it added here too: the fence's earlier lines are kept, the
// paragraph's earlier pieces closed.
void longBlock(benchmark::State &state) {
  const bool fence = state.range(1) == 0;
  streamLong(state, [fence](qsizetype units) {
    QString text = fence ? u"```cpp\n"_s : QString();
    for (int line = 0; text.size() < units; ++line)
      text += fence ? u"    total += values[%1] * weights[%1];  // 第 %1 项\n"_s.arg(line)
                    : u"第 %1 句说的是启动时先连数据库再读配置。"_s.arg(line);
    return text.left(units);
  });
}

BENCHMARK(openLongConversation)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(longAnswer)->Arg(100'000)->Arg(300'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(longBlock)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// After the openings: its thousand frames leave the allocator and the GL
// driver in a state no opening starts from.
BENCHMARK(manyExchanges)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
