// The chat page in a window while a model floods it with tool calls: an
// answer of 10,000 calls runs none of them and says why in each result,
// while the window keeps drawing, and a stop asked meanwhile ends the run.
// How long the stop took and how many frames were drawn go to the test's
// record: figures, not bounds.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQuickWindow>

#include <cstdio>

#include "core/agent/agent_loop.h"
#include "providers/chat_items_model.h"
#include "widgets/live_chat_page.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;
using test::waitFor;

constexpr int kCalls = 10'000;

test::ScriptedResponse floodOfCalls() {
  Json calls = Json::array();
  for (int i = 0; i < kCalls; ++i)
    calls.push_back(Json{{"index", i},
                         {"id", "flood_" + std::to_string(i)},
                         {"function", {{"name", "get_time"}, {"arguments", "{}"}}}});
  return test::chatAnswer({test::chatDelta(Json{{"tool_calls", calls}})}, "tool_calls");
}

// Through the real chat and loop: the model's answer of 10,000 calls comes
// in one chunk, none of them runs, the window keeps drawing, and a stop
// asked while the next turn waits ends the run.
TEST_F(LiveChatPage, TenThousandToolCallsKeepTheWindowDrawingAndStopEndsTheRun) {
  server.enqueue(floodOfCalls());
  // The next turn's answer never ends: the run is still going when the
  // stop comes.
  server.enqueue(test::ScriptedResponse().header("Content-Type", "text/event-stream").hold());
  int frames = 0;
  // The window outlives this body (TearDown still draws frames): the count's
  // connection ends with the counter, before frames goes out of scope.
  QObject frameCounter;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &frameCounter, [&frames] { ++frames; });

  say(u"把这些都跑一遍"_s);
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 2; }));
  std::shared_ptr<AssistantItem> answer;
  for (const ChatItem &item : chat->itemList())
    if (const auto *shared = std::get_if<std::shared_ptr<AssistantItem>>(&item)) answer = *shared;
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->traces.size(), std::size_t(AgentLoop::kMaxCallsPerTurn));
  for (const ToolTrace &trace : answer->traces) {
    ASSERT_TRUE(trace.result);
    EXPECT_FALSE(trace.result->ok);
    EXPECT_EQ(trace.result->content, AgentLoop::tooManyCallsText(kCalls));
  }
  QAbstractListModel *items = chat->itemsModel();
  const QModelIndex answerRow = items->index(items->rowCount() - 1);
  auto *rows = qobject_cast<QAbstractListModel *>(items->data(answerRow, ChatItemsModel::TraceRowsRole).value<QObject *>());
  ASSERT_TRUE(rows);
  ASSERT_TRUE(waitFor([&] { return rows->rowCount() == AgentLoop::kMaxCallsPerTurn; }));
  // The window drew while the answer went in.
  const int framesWhileCalling = frames;
  EXPECT_GT(framesWhileCalling, 0);

  // The stop goes through the event queue, as the button's click does.
  QElapsedTimer sinceStop;
  sinceStop.start();
  QMetaObject::invokeMethod(chat.get(), "stop", Qt::QueuedConnection);
  // Over once the state says so and the model's request was let go.
  ASSERT_TRUE(waitFor([&] { return !chat->busy() && server.clientClosesMidResponse() > 0; }));
  const qint64 stopMs = sinceStop.elapsed();
  EXPECT_EQ(answer->stopReason, u"stopped"_s);

  RecordProperty("framesWhileCalling", framesWhileCalling);
  RecordProperty("stopMs", static_cast<int>(stopMs));
  std::printf("[flood] %d calls answered, %d frames drawn meanwhile, stop took %lld ms\n", kCalls, framesWhileCalling,
              static_cast<long long>(stopMs));
}

}  // namespace
}  // namespace q7::ui
