// Runs of the chat's engine over the booted runtime: a plain exchange, a
// refused or missing key, stop, joined sends, interjections, destruction and
// shutdown mid-answer.

#include "core/agent/conversation_session.h"

#include <gtest/gtest.h>

#include "core/models/conversation.h"
#include "session_runtime_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

class SessionRunsTest : public test::SessionRuntimeTest {
 protected:
  QList<Json> rows() {
    return sqlRows(u"SELECT role, content, origin, conversation_id, tool_calls FROM messages ORDER BY seq;"_s);
  }
};

TEST_F(SessionRunsTest, APlainExchangeIsShownKeptAndStored) {
  server.enqueue(test::chatAnswer({test::chatText(u"你好，"_s), test::chatText(u"我在。"_s)}));
  auto &c = make();
  await(c.submit(op::Send{u"  你好呀  "_s}));

  const QList<ChatItem> items = itemList();
  ASSERT_EQ(items.size(), 2);
  ASSERT_TRUE(std::holds_alternative<UserItem>(items[0]));
  EXPECT_EQ(std::get<UserItem>(items[0]).text, u"你好呀"_s);
  const AssistantItem *answer = lastAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, u"你好，我在。"_s);
  EXPECT_FALSE(answer->streaming);
  EXPECT_EQ(answer->stopReason, u"stop"_s);
  EXPECT_FALSE(c.busy());
  ASSERT_EQ(c.history().size(), 2);
  EXPECT_EQ(c.history()[0].id, std::get<UserItem>(items[0]).id);

  // The answer's row is made as it streams; its end replaces it.
  ASSERT_TRUE(pumpUntil([&] { return rows().size() == 2 && rows()[1]["content"] == "你好，我在。"; }));
  const QList<Json> stored = rows();
  EXPECT_EQ(stored[0]["role"], "user");
  EXPECT_EQ(stored[0]["content"], "你好呀");
  EXPECT_EQ(stored[0]["conversation_id"], "c_legacy");
  EXPECT_EQ(stored[1]["role"], "assistant");
  EXPECT_EQ(stored[1]["content"], "你好，我在。");
  EXPECT_EQ(test::sqliteValue(fixture.databasePath(), u"SELECT title FROM conversations WHERE id = 'c_legacy';"_s),
            u"你好呀"_s);
  EXPECT_EQ(c.workflow().snapshot().verdict, u"完成"_s);
}

TEST_F(SessionRunsTest, WithoutAKeyNothingIsShownAndNothingRuns) {
  struct Case {
    const char *name;
    bool failing;
    QString error;
    bool locked = false;
  };
  const std::vector<Case> cases = {
      {"no key", false, QString::fromUtf16(ConversationSession::kNoKey)},
      {"a broken store", true, u"读不到 API Key（钥匙串坏了）。去「设置」里重新填一次。"_s},
      {"a locked keyring", false, u"钥匙串没解锁，读不到已存的 Key。解锁系统钥匙串后再发一次。"_s, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fixture.secrets->entries.clear();
    fixture.secrets->failing = c.failing;
    fixture.secrets->locked = c.locked;
    if (c.locked) await(runtime->secureStore()->writeApiKey(u"sk-stored"_s, runtime->settings()->providerId()));
    auto &chatState = make();
    await(chatState.submit(op::Send{u"在吗"_s}));
    EXPECT_EQ(itemList().size(), 0);
    EXPECT_EQ(errorText().left(10), c.error.left(10));
    if (c.locked) EXPECT_EQ(errorText(), c.error);
    EXPECT_FALSE(chatState.busy());
    // The retry offered is that of the refused message alone.
    EXPECT_TRUE(chatState.canRetry());
    await(chatState.submit(op::Retry{}));
    EXPECT_EQ(itemList().size(), 0);
    EXPECT_EQ(server.requestCount(), 0);
  }
  fixture.secrets->failing = false;
  fixture.secrets->locked = false;
}

TEST_F(SessionRunsTest, StopKeepsThePartialAnswerAndStoresIt) {
  server.enqueue(test::heldAnswer(u"写到一半 "_s));
  auto &c = make();
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"写首诗"_s});
  ASSERT_TRUE(pumpUntil([&] { return lastAnswer() && !lastAnswer()->text.isEmpty(); }));
  ASSERT_TRUE(pumpUntil([&] { return itemList().size() == 2; }));
  c.submit(op::Stop{});
  EXPECT_FALSE(c.busy());
  EXPECT_EQ(lastAnswer()->stopReason, u"stopped"_s);
  EXPECT_FALSE(lastAnswer()->streaming);
  await(std::move(sending));
  ASSERT_TRUE(pumpUntil([&] { return rows().size() == 2 && rows()[1]["content"] == "写到一半"; }));
  EXPECT_EQ(rows()[0]["content"], "写首诗");
  EXPECT_EQ(rows()[1]["content"], "写到一半");
  ASSERT_TRUE(pumpUntil([&] { return server.clientCloses() >= 1; }));
}

TEST_F(SessionRunsTest, ARefusedRequestGivesTheBannerAndARetry) {
  server.enqueue(test::ScriptedResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})"));
  auto &c = make();
  await(c.submit(op::Send{u"你好"_s}));
  EXPECT_FALSE(errorText().isEmpty());
  EXPECT_TRUE(c.canRetry());
  EXPECT_FALSE(c.busy());
  EXPECT_EQ(lastAnswer()->stopReason, u"stopped"_s);
  ASSERT_TRUE(pumpUntil([&] { return rows().size() == 1; }));
  EXPECT_EQ(rows()[0]["role"], "user");
  c.submit(op::DismissError{});
  EXPECT_FALSE(c.canRetry());
}

// Two quick sends: one run, the second joins it as an interjection shown
// after the first bubble.
TEST_F(SessionRunsTest, ASecondSendDuringTheKeyReadJoinsTheRun) {
  server.enqueue(test::chatAnswer({test::chatText(u"两条都看到了"_s)}));
  auto &c = make();
  QCoro::Task<OpResult> first = c.submit(op::Send{u"第一条"_s});
  EXPECT_TRUE(c.busy());
  QCoro::Task<OpResult> second = c.submit(op::Send{u"第二条"_s});
  await(std::move(second));
  await(std::move(first));
  EXPECT_EQ(server.requestCount(), 1);
  const QByteArray body = server.requests()[0].body;
  EXPECT_TRUE(body.contains("第一条"));
  EXPECT_TRUE(body.contains("第二条"));
  const QList<ChatItem> items = itemList();
  ASSERT_GE(items.size(), 3);
  EXPECT_EQ(std::get<UserItem>(items[0]).text, u"第一条"_s);
  EXPECT_EQ(std::get<UserItem>(items[1]).text, u"第二条"_s);
}

// Whether the chat took a message is known before the run ends, for every
// way a send can go: a message joining a run that is then refused for want
// of a key was not taken either, so its sender keeps it.
TEST_F(SessionRunsTest, ASendSaysWhetherTheChatTookTheMessage) {
  struct Case {
    const char *name;
    bool key;
    bool taken;
  };
  for (const Case &row : {Case{"with a key", true, true}, Case{"without a key", false, false}}) {
    SCOPED_TRACE(row.name);
    if (!row.key) fixture.secrets->entries.clear();
    else server.enqueue(test::chatAnswer({test::chatText(u"好"_s)}));
    auto &c = make();
    const OneShot<bool> first;
    const OneShot<bool> second;
    QCoro::Task<OpResult> sending = c.submit(op::Send{u"第一条"_s, {}, {}, first});
    QCoro::Task<OpResult> joining = c.submit(op::Send{u"第二条"_s, {}, {}, second});
    ASSERT_TRUE(pumpUntil([&] { return first.isSet() && second.isSet(); }));
    EXPECT_EQ(*first.peek(), row.taken);
    EXPECT_EQ(*second.peek(), row.taken);
    const OneShot<bool> blank;
    await(c.submit(op::Send{u"   "_s, {}, {}, blank}));
    EXPECT_EQ(blank.peek(), std::optional(false));
    await(std::move(joining));
    await(std::move(sending));
  }
}

TEST_F(SessionRunsTest, AStopDuringTheWaitsEndsTheRunBeforeAnyAnswer) {
  auto &c = make();
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"先停下"_s});
  ASSERT_TRUE(pumpUntil([&] { return itemList().size() == 1; }));
  c.submit(op::Stop{});
  await(std::move(sending));
  EXPECT_FALSE(c.busy());
  EXPECT_EQ(lastAnswer(), nullptr);
  EXPECT_EQ(server.requestCount(), 0);
  ASSERT_TRUE(pumpUntil([&] { return rows().size() == 1; }));
  EXPECT_EQ(rows()[0]["content"], "先停下");

  // A new send after the stop runs on its own.
  server.enqueue(test::chatAnswer({test::chatText(u"好的"_s)}));
  await(c.submit(op::Send{u"再来"_s}));
  EXPECT_EQ(lastAnswer()->text, u"好的"_s);
  EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(SessionRunsTest, DestroyedMidAnswerTheStreamIsClosed) {
  server.enqueue(test::heldAnswer(u"半句"_s));
  auto &c = make();
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"说点什么"_s});
  ASSERT_TRUE(pumpUntil([&] { return lastAnswer() && !lastAnswer()->text.isEmpty(); }));
  chat.reset();
  await(std::move(sending));
  ASSERT_TRUE(pumpUntil([&] { return server.clientCloses() >= 1; }));
}

// A message typed while a tool runs reaches the next request after the
// tool's result, and the answer goes on in a new bubble. It is typed as the
// tool call shows, before the loop can look for interjections again, so
// the test does not depend on how far the run got meanwhile.
TEST_F(SessionRunsTest, AnInterjectionJoinsTheNextTurnInANewBubble) {
  const Json call = Json{{"index", 0}, {"id", "call_t"}, {"function", {{"name", "get_time"}, {"arguments", "{}"}}}};
  server.enqueue(test::chatAnswer({test::chatText(u"我先看看时间。"_s), test::chatDelta(Json{{"tool_calls", Json::array({call})}})},
                                  "tool_calls"));
  server.enqueue(test::chatAnswer({test::chatText(u"好，顺便记住了。"_s)}));
  auto &c = make();
  bool typed = false;
  c.heard = [&](const SessionEvent &) {
    if (typed || !lastAnswer() || lastAnswer()->traces.empty()) return;
    typed = true;
    await(c.submit(op::Send{u"另外记得带伞"_s}));
  };
  await(c.submit(op::Send{u"现在几点"_s}));
  ASSERT_TRUE(typed);

  ASSERT_EQ(server.requestCount(), 2);
  const QByteArray second = server.requests()[1].body;
  const qsizetype result = second.indexOf("\"tool_call_id\"");
  const qsizetype extra = second.indexOf("另外记得带伞");
  ASSERT_GE(result, 0);
  EXPECT_GT(extra, result);
  const QList<ChatItem> items = itemList();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(std::get<UserItem>(items[2]).text, u"另外记得带伞"_s);
  const auto &first = std::get<std::shared_ptr<AssistantItem>>(items[1]);
  const auto &next = std::get<std::shared_ptr<AssistantItem>>(items[3]);
  EXPECT_EQ(first->text, u"我先看看时间。"_s);
  ASSERT_EQ(first->traces.size(), 1u);
  EXPECT_TRUE(first->traces[0].finished());
  EXPECT_FALSE(first->streaming);
  EXPECT_EQ(next->text, u"好，顺便记住了。"_s);
}

// Closing the window mid-answer loses nothing: the shutdown has stored the
// user message and the partial answer when it returns.
TEST_F(SessionRunsTest, AShutdownMidAnswerStoresWhatWasShown) {
  server.enqueue(test::heldAnswer(u"答到一半"_s));
  auto &c = make();
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"关之前"_s});
  ASSERT_TRUE(pumpUntil([&] { return lastAnswer() && !lastAnswer()->text.isEmpty(); }));
  await(c.shutdownAsync());
  const QList<Json> stored = rows();
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(stored[0]["content"], "关之前");
  EXPECT_EQ(stored[1]["content"], "答到一半");
  await(std::move(sending));
  // Reopened as the next start would: the exchange is there.
  fixture.shutDown();
  runtime = fixture.boot();
  const QList<ChatMessage> reread = await(runtime->messageStore()->recent(Conversation::kLegacyId));
  ASSERT_EQ(reread.size(), 2);
  EXPECT_EQ(reread[1].content, u"答到一半"_s);
}

}  // namespace
}  // namespace q7
