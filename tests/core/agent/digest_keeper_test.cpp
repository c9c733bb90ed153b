// The rolling digest of a conversation on its own, over a real client and
// the scripted model server: what an attempt keeps, what a run then sends,
// a failed attempt, and an attempt that ends after a reset.

#include "core/agent/digest_keeper.h"

#include <gtest/gtest.h>

#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::pumpUntil;

// count messages alternating from a user message.
QList<ChatMessage> talk(int count) {
  QList<ChatMessage> messages;
  for (int i = 0; i < count; ++i) {
    const QString text = u"第%1句"_s.arg(i);
    messages.append(i % 2 == 0 ? ChatMessage::user(text) : ChatMessage::assistant(text));
  }
  return messages;
}

class DigestKeeperTest : public ::testing::Test {
 protected:
  test::ScriptedHttpServer server;
  DigestKeeper keeper;
};

// A kept digest stands for the stretch it folded: what a run sends starts
// after it. A failed attempt keeps nothing and still counts.
TEST_F(DigestKeeperTest, AnAttemptKeepsItsDigestOrCountsItsFailure) {
  struct Case {
    const char *name;
    test::ScriptedResponse answer;
    std::optional<QString> digest;
  };
  const std::vector<Case> cases = {
      {"kept", test::chatAnswer({test::chatText(u"前面聊了十二句"_s)}), u"前面聊了十二句"_s},
      {"refused", test::ScriptedResponse::json(500, R"({"error":{"message":"boom"}})"), std::nullopt},
  };
  const QList<ChatMessage> history = talk(30);
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    keeper.reset();
    server.enqueue(row.answer);
    keeper.consider(history, test::clientFor(server));
    EXPECT_TRUE(keeper.digesting());
    // One attempt at a time.
    keeper.consider(history, test::clientFor(server));
    ASSERT_TRUE(pumpUntil([&] { return !keeper.digesting(); }));
    EXPECT_EQ(keeper.attempts(), 1);
    EXPECT_EQ(keeper.digest(), row.digest);
    const QList<ChatMessage> sent = keeper.pastDigest(history);
    if (row.digest) {
      EXPECT_GT(keeper.covered(), 0);
      ASSERT_EQ(sent.size(), history.size() - keeper.covered());
      EXPECT_EQ(sent.first().id, history[keeper.covered()].id);
    } else {
      EXPECT_EQ(sent.size(), history.size());
    }
  }
  EXPECT_EQ(server.requestCount(), 2);
}

// Nothing is due in a short conversation or without a client; an attempt
// that ends after a reset changes nothing.
TEST_F(DigestKeeperTest, NothingDueNoClientOrAResetMeanwhile) {
  keeper.consider(talk(10), test::clientFor(server));
  keeper.consider(talk(30), nullptr);
  EXPECT_FALSE(keeper.digesting());

  server.enqueue(test::heldAnswer(u"前面"_s));
  keeper.consider(talk(30), test::clientFor(server));
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
  keeper.reset();
  EXPECT_FALSE(keeper.digesting());
  // The stopped attempt ends meanwhile and keeps nothing.
  test::pump(200);
  EXPECT_FALSE(keeper.digesting());
  EXPECT_FALSE(keeper.digest());
  EXPECT_EQ(keeper.attempts(), 0);
  EXPECT_EQ(server.requestCount(), 1);
}

}  // namespace
}  // namespace q7
