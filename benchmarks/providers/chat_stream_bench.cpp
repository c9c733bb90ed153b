// An answer of 20,000 text deltas streaming into the chat state, one every
// millisecond of the chat's clock, while a screen reads the answer's row at
// every notification: how long the chat state takes for all of it, and how
// many notifications the 32 ms throttle lets through (about 625). The run
// is a real one over a booted runtime whose model request is held open, so
// the deltas go to the run's own answer.

#include "providers/chat_provider.h"

#include <benchmark/benchmark.h>

#include "../services/storage/bench_support.h"
#include "core/util/clock.h"
#include "core/util/detached.h"
#include "providers/chat_items_model.h"
#include "support/runtime_fixture.h"
#include "support/scripted_http_server.h"
#include "services/runtime/runtime_chat_host.h"

namespace {

using namespace Qt::StringLiterals;
using namespace q7;
using namespace q7::bench;

constexpr int kDeltas = 20'000;

struct StreamingChat {
  // Before the server: a listening socket made with no application never
  // hears its connections, and a bench run alone has none yet.
  bool appMade = (ensureApp(), true);
  ManualClock clock;
  test::ScriptedHttpServer server;
  test::TestRuntime fixture;
  std::unique_ptr<ChatProvider> chat;
  std::shared_ptr<AssistantItem> answer;
  quint64 screenReads = 0;

  StreamingChat() {
    fixture.boot();
    fixture.useModelAt(server.url(u"/v1"_s));
    server.enqueue(test::ScriptedResponse().header("Content-Type", "text/event-stream").hold());
    chat = std::make_unique<ChatProvider>(fixture.runtime, std::make_shared<RuntimeChatHost>(fixture.runtime),
                                          fixture.runtime->messageStore(),
                                          fixture.runtime->conversationStore(), &clock);
    // What a view does at each notification: the streaming row's text and
    // the layout decided from it.
    QObject::connect(chat.get(), &ChatProvider::changed, chat.get(), [this] {
      QAbstractListModel *items = chat->itemsModel();
      const QModelIndex last = items->index(items->rowCount() - 1);
      benchmark::DoNotOptimize(items->data(last, ChatItemsModel::TextRole));
      benchmark::DoNotOptimize(items->data(last, ChatItemsModel::LayoutRole));
      ++screenReads;
    });
    runDetached(chat->sendAsync(u"写一篇长文"_s));
    while (server.requestCount() == 0)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    for (const ChatItem &item : chat->itemList())
      if (const auto *shared = std::get_if<std::shared_ptr<AssistantItem>>(&item)) answer = *shared;
    if (!answer || !chat->busy()) throw std::runtime_error("the run did not start");
  }
  ~StreamingChat() {
    // As the program ends: the run stopped and stored before the database
    // closes.
    waitVoid(chat->shutdownAsync());
    chat.reset();
    fixture.shutDown();
  }
};

void streamTwentyThousandDeltas(benchmark::State &state) {
  static StreamingChat streaming;
  ChatProvider &chat = *streaming.chat;
  const AgentEvent delta = TextDelta{u"字"_s};
  quint64 notifications = 0;
  for (auto _ : state) {
    state.PauseTiming();
    streaming.answer->text.clear();
    streaming.clock.advance(1000);
    const quint64 before = chat.notifications();
    state.ResumeTiming();
    for (int i = 0; i < kDeltas; ++i) {
      streaming.clock.advance(1);
      chat.onEvent(delta);
    }
    notifications = chat.notifications() - before;
  }
  state.counters["notifications"] = static_cast<double>(notifications);
  state.counters["deltas"] = benchmark::Counter(static_cast<double>(kDeltas) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(streamTwentyThousandDeltas)->Unit(benchmark::kMillisecond);

}  // namespace
