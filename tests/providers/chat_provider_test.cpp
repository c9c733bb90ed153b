#include "providers/chat_provider.h"
#include "providers/settings_provider.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "services/runtime/q7_runtime.h"
#include "support/runtime_fixture.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

class ChatProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = fixture.boot();
    fixture.useModelAt(server.url(u"/v1"_s));
  }
  void TearDown() override {
    chat.reset();
    fixture.shutDown();
  }

  ChatProvider &make(Clock *clock = nullptr) {
    chat = std::make_unique<ChatProvider>(runtime, std::make_shared<RuntimeChatHost>(runtime),
                                          runtime->messageStore(), runtime->conversationStore(), clock);
    return *chat;
  }

  test::ScriptedHttpServer server;
  test::TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime;
  std::unique_ptr<ChatProvider> chat;
};

// The exchange reaches the screen's model: its rows and roles, and the
// listeners told as it streamed.
TEST_F(ChatProviderTest, TheItemsModelShowsTheExchangeAsItStreams) {
  server.enqueue(test::heldAnswer(u"你好，"_s));
  ChatProvider &c = make();
  QCoro::Task<> sending = c.sendAsync(u"  你好呀  "_s);
  ASSERT_TRUE(pumpUntil([&] { return c.notifications() > 0 && c.itemsModel()->rowCount() == 2; }));
  EXPECT_EQ(c.itemsModel()->data(c.itemsModel()->index(0), ChatItemsModel::TextRole).toString(), u"你好呀"_s);
  ASSERT_TRUE(pumpUntil([&] {
    return c.itemsModel()->data(c.itemsModel()->index(1), ChatItemsModel::TextRole).toString() == u"你好，"_s;
  }));
  c.stop();
  await(std::move(sending));
  EXPECT_EQ(c.itemsModel()->rowCount(), 2);
}

// A banner goes with its cause: saving a key takes away the one that said
// there was none.
TEST_F(ChatProviderTest, TheNoKeyBannerGoesOnceAKeyIsSaved) {
  fixture.secrets->entries.clear();
  ChatProvider &c = make();
  SettingsProvider settings(runtime->secureStore(), runtime->settings());
  settings.setSessionControl(&c);
  await(c.sendAsync(u"在吗"_s));
  ASSERT_EQ(c.errorText(), QString::fromUtf16(ConversationSession::kNoKey));
  ASSERT_TRUE(await(settings.saveApiKeyAsync(u"sk-new"_s)));
  EXPECT_TRUE(pumpUntil([&] { return c.errorText().isEmpty(); })) << c.errorText().toStdString();
}

// Streamed text reaches the screens at most once per 32 ms; any other event
// shows at once and takes a pending text notification with it.
TEST_F(ChatProviderTest, StreamedTextIsThrottledOnTheClock) {
  ManualClock clock;
  ChatProvider &c = make(&clock);
  struct Step {
    qint64 at;  // ms since the first delta
    AgentEvent event;
    quint64 notifiedBy;  // notifications so far, right after the step
  };
  const std::vector<Step> steps = {
      {0, TextDelta{u"a"_s}, 1},   {10, TextDelta{u"b"_s}, 1}, {20, TextDelta{u"c"_s}, 1},
      {30, TextDelta{u"d"_s}, 1},  {32, TextDelta{u"e"_s}, 2}, {40, TextDelta{u"f"_s}, 2},
      {45, TurnComplete{}, 3},     {50, TextDelta{u"g"_s}, 3}, {76, TextDelta{u"h"_s}, 3},
      {77, TextDelta{u"i"_s}, 4},  {78, TextDelta{u"j"_s}, 4},
  };
  clock.advance(1000);
  const quint64 base = c.notifications();
  qint64 now = 0;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.at);
    clock.advance(step.at - now);
    now = step.at;
    c.onEvent(step.event);
    EXPECT_EQ(c.notifications() - base, step.notifiedBy);
  }
  // The one still pending fires 32 ms after the last notification.
  clock.advance(100);
  EXPECT_EQ(c.notifications() - base, 5u);
}

}  // namespace
}  // namespace q7
