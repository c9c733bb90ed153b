// Memory recall, the conversation digest and the memory summariser in the
// chat's engine, over a real memory store on SQLite and a scripted model that
// answers the digest and summariser calls by what they ask.

#include "core/agent/conversation_session.h"

#include <QSet>

#include <gtest/gtest.h>

#include "core/memory/memory_entry.h"
#include "core/memory/memory_store.h"
#include "session_runtime_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

// Each phrase picks out one kind of model call by its prompt. The bytes are looked up in the raw
// request body, so they must match what the engine puts there as unescaped UTF-8.
const QByteArray kDigestAsk = u"你是一个对话压缩器"_s.toUtf8();
const QByteArray kSummaryAsk = u"你是一个记忆整理器"_s.toUtf8();

// Fixture for the digest and summary tests. The helpers tell the three kinds of request apart by
// body text, because the scripted server keeps digest calls, summary calls and ordinary runs in
// one list.
class SessionMemoryTest : public test::SessionRuntimeTest {
 protected:
  // count messages alternating from a user message (or from an answer).
  void storeConversation(const QString &id, int count, bool userFirst = true) {
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
      // The number is padded to two digits, giving texts such as c_legacy第00句 and c_legacy第11句, so
      // a test can look for one message by its exact text and find where a digest was cut.
      const QString text = u"%1第%2句"_s.arg(id).arg(i, 2, 10, QLatin1Char('0'));
      // Even positions are user messages when userFirst is true and answers when it is false.
      // Position 12 is therefore a user message in the first case and an answer in the second.
      const bool user = (i % 2 == 0) == userFirst;
      messages.append(user ? ChatMessage::user(text) : ChatMessage::assistant(text));
    }
    store(messages, id);
  }
  // Counts over everything the server has received in this test, so a caller interested in one
  // exchange takes the difference between two counts.
  int requestsAsking(const QByteArray &ask) const {
    int count = 0;
    for (const test::RecordedRequest &request : server.requests())
      if (request.body.contains(ask)) ++count;
    return count;
  }
  const test::RecordedRequest *lastAsking(const QByteArray &ask) const {
    // Searches from the newest request back. The result points into the server's own list and is
    // null when no body matches, so callers read it at once and do not keep it.
    for (auto it = server.requests().rbegin(); it != server.requests().rend(); ++it)
      if (it->body.contains(ask)) return &*it;
    return nullptr;
  }
  // The last request of a run (neither a digest nor a summary).
  const test::RecordedRequest *lastRunRequest() const {
    for (auto it = server.requests().rbegin(); it != server.requests().rend(); ++it)
      if (!it->body.contains(kDigestAsk) && !it->body.contains(kSummaryAsk)) return &*it;
    return nullptr;
  }
  // One complete turn with a plain answer. The digest attempt starts from the run and may outlast
  // it, so the helper also waits until none is under way; otherwise counts and digest text read
  // afterwards could still change.
  void exchange(ConversationSession &c, const QString &text) {
    server.enqueue(test::chatAnswer({test::chatText(u"好的"_s)}));
    await(c.submit(op::Send{text}));
    EXPECT_EQ(errorText(), QString());
    ASSERT_TRUE(pumpUntil([&] { return !c.digests().digesting(); }));
  }
};

TEST_F(SessionMemoryTest, ADigestReplacesTheOlderStretchInWhatIsSentOnly) {
  // 28 stored messages plus the question and answer of the first exchange make 30. The digest
  // covers positions 0 to 11, which leaves 18 messages to go out word for word.
  storeConversation(u"c_legacy"_s, 28);
  server.onBodyContaining(kDigestAsk, test::chatAnswer({test::chatText(u"摘要：前十二句聊了旅行"_s)}));
  auto &c = make();
  await(c.submit(op::Load{}));
  exchange(c, u"接着说"_s);
  ASSERT_EQ(c.digests().digest(), u"摘要：前十二句聊了旅行"_s);
  EXPECT_EQ(c.digests().covered(), 12);
  EXPECT_EQ(c.digests().attempts(), 1);
  const QByteArray asked = lastAsking(kDigestAsk)->body;
  EXPECT_TRUE(asked.contains(u"c_legacy第00句"_s.toUtf8()));
  EXPECT_TRUE(asked.contains(u"c_legacy第11句"_s.toUtf8()));
  EXPECT_FALSE(asked.contains(u"c_legacy第12句"_s.toUtf8()));

  exchange(c, u"再说一句"_s);
  // The digest request of an exchange can come after its run, so the last entry in the server's
  // list is not necessarily the run; lastRunRequest skips digest and summary calls.
  const Json sent = sentMessages(*lastRunRequest());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_NE(sent[0]["content"].get<std::string>().find("摘要：前十二句聊了旅行"), std::string::npos);
  QStringList shown;
  // Starts at 1 because message 0 is the system message, which carries the digest. What is joined
  // here is the conversation proper, where message 11 must be gone and message 12 must be the
  // first old one left.
  for (std::size_t i = 1; i < sent.size(); ++i) shown << QString::fromStdString(sent[i].value("content", ""));
  const QString joined = shown.join(u'\n');
  EXPECT_FALSE(joined.contains(u"c_legacy第11句"_s));
  EXPECT_TRUE(joined.contains(u"c_legacy第12句"_s));
  EXPECT_TRUE(joined.contains(u"接着说"_s));

  // The digest changes what is sent, not what is kept: 28 stored messages and two exchanges of two
  // messages each give 32, both in memory and in the database.
  EXPECT_EQ(c.history().size(), 32);
  EXPECT_EQ(c.history().first().content, u"c_legacy第00句"_s);
  ASSERT_TRUE(pumpUntil([&] { return sql(u"SELECT count(*) FROM messages;"_s) == u"32"_s; }));
}

TEST_F(SessionMemoryTest, DigestsArePlannedOnlyForLongEnoughStretchesAndAtMostEightTimes) {
  struct Case {
    QString id;
    int count;
    bool userFirst;
    bool digested;
  };
  // 27 messages become 29 after the exchange and are too few. With 28 that begin with an answer,
  // position 12 is an answer too and no digest is asked for; beginning with a user message,
  // position 12 is the user's and one is.
  const std::vector<Case> cases = {
      {u"conv_27"_s, 27, true, false},
      {u"conv_28_answer_at_12"_s, 28, false, false},
      {u"conv_28"_s, 28, true, true},
  };
  // Twelve runs: the memory summariser reads the conversation once.
  server.onBodyContaining(kSummaryAsk, test::chatAnswer({test::chatText(u"[]"_s)}));
  auto &c = make();
  await(c.submit(op::Load{}));
  for (const Case &one : cases) {
    SCOPED_TRACE(one.id.toStdString());
    storeConversation(one.id, one.count, one.userFirst);
    await(c.submit(op::OpenConversation{one.id}));
    const int before = requestsAsking(kDigestAsk);
    // A reply without any text yields no digest but still counts as an attempt, which lets the
    // test use up the attempts one exchange at a time.
    server.onBodyContaining(kDigestAsk, test::chatAnswer({}));
    exchange(c, u"下一句"_s);
    EXPECT_EQ(requestsAsking(kDigestAsk) - before, one.digested ? 1 : 0);
  }

  // conv_28 is open with one failed attempt: seven more, then no more.
  for (int attempt = 2; attempt <= 9; ++attempt) {
    SCOPED_TRACE(attempt);
    server.onBodyContaining(kDigestAsk, test::chatAnswer({}));
    exchange(c, u"又一句"_s);
    // The first two conversations asked for nothing, so the total equals the attempts of conv_28.
    // It rises with the loop from 2 to 8, and in the ninth round it stays at 8.
    EXPECT_EQ(requestsAsking(kDigestAsk), std::min(attempt, 8) + 0) << "attempts " << c.digests().attempts();
  }
  EXPECT_EQ(c.digests().attempts(), 8);
  EXPECT_FALSE(c.digests().digest());

  // Reopened, the conversation starts counting again.
  await(c.submit(op::OpenConversation{u"conv_27"_s}));
  await(c.submit(op::OpenConversation{u"conv_28"_s}));
  EXPECT_EQ(c.digests().attempts(), 0);
  exchange(c, u"回来了"_s);
  // The count in the session is back at zero, but the server's list still holds the eight earlier
  // requests, so one new attempt makes nine.
  EXPECT_EQ(requestsAsking(kDigestAsk), 9);
}

// An attempt still under way when the user opens another conversation is
// dropped whole: the new conversation's counters and its own attempt are
// untouched by it.
TEST_F(SessionMemoryTest, ADigestOfAConversationLeftChangesNothing) {
  storeConversation(u"conv_a"_s, 28);
  storeConversation(u"conv_b"_s, 28);
  addConversation(u"conv_a"_s, u"甲"_s, 1000);
  // Load opens the conversation named in this setting, so the run below belongs to conv_a.
  await(runtime->settings()->setLastConversationId(u"conv_a"_s));
  // The headers go out and the body is held back, which keeps the digest under way for as long as
  // the test needs it.
  server.onBodyContaining(kDigestAsk, test::ScriptedResponse(200).header("Content-Type", "text/event-stream").hold());
  auto &c = make();
  await(c.submit(op::Load{}));
  // Written out instead of calling exchange, which waits for the digest to end and would time out
  // on the held reply.
  server.enqueue(test::chatAnswer({test::chatText(u"好的"_s)}));
  await(c.submit(op::Send{u"甲的新一句"_s}));
  ASSERT_TRUE(pumpUntil([&] { return requestsAsking(kDigestAsk) == 1; }));
  EXPECT_TRUE(c.digests().digesting());

  await(c.submit(op::OpenConversation{u"conv_b"_s}));
  // The server seeing the client hang up in the middle of a response shows that the attempt was
  // really cancelled. The short pump after it gives a late result the chance to arrive and be
  // noticed.
  ASSERT_TRUE(pumpUntil([&] { return server.clientClosesMidResponse() >= 1; }));
  test::pump(100);
  EXPECT_FALSE(c.digests().digesting());
  EXPECT_EQ(c.digests().attempts(), 0);

  server.onBodyContaining(kDigestAsk, test::chatAnswer({test::chatText(u"乙的摘要"_s)}));
  exchange(c, u"乙的新一句"_s);
  EXPECT_EQ(c.digests().digest(), u"乙的摘要"_s);
  EXPECT_EQ(c.digests().attempts(), 1);
  EXPECT_TRUE(lastAsking(kDigestAsk)->body.contains(u"conv_b第00句"_s.toUtf8()));
}

class SessionRecallTest : public SessionMemoryTest {
 protected:
  void SetUp() override {
    SessionMemoryTest::SetUp();
    // Thirty notes on one topic, with importance going 1 to 5 and round again, six notes of each.
    // That is more than the larger index of 20 can list, so there are notes left over for recall.
    for (int i = 0; i < 30; ++i)
      await(runtime->memoryStore()->save(MemoryEntry::create(
          u"咖啡笔记%1：第%1种喝法"_s.arg(i, 2, 10, QLatin1Char('0')), 1 + i % 5, MemoryKind::fact, std::nullopt)));
  }
  // The memories the last run's user message carried.
  QStringList recalledInLastRun() const {
    const Json sent = sentMessages(*lastRunRequest());
    QString last;
    // Overwritten by each user message in turn, so the newest one remains. Notes carried by
    // earlier turns would otherwise be counted as recalled in this run.
    for (const Json &message : sent)
      if (message.value("role", "") == "user") last = QString::fromStdString(message.value("content", ""));
    QStringList found;
    for (int i = 0; i < 30; ++i) {
      // The two digits keep the match exact: without padding, the name of note 1 would also be
      // found inside note 10.
      const QString content = u"咖啡笔记%1"_s.arg(i, 2, 10, QLatin1Char('0'));
      if (last.contains(content)) found << content;
    }
    return found;
  }
  QSet<QString> indexed(int size) {
    QSet<QString> contents;
    // Six characters are the four of the title and the two digits, the same form recalledInLastRun
    // returns, so the two can be compared directly.
    for (const MemoryEntry &entry : await(runtime->memoryStore()->index(size))) contents.insert(entry.content.left(6));
    return contents;
  }
};

TEST_F(SessionRecallTest, RecallSkipsWhatTheIndexListsAndKeepsToTheLevel) {
  struct Case {
    const char *level;
    int indexSize;
    int recall;
  };
  const std::vector<Case> cases = {{"standard", 20, 6}, {"frugal", 8, 3}};
  auto &c = make();
  await(c.submit(op::Load{}));
  for (const Case &one : cases) {
    SCOPED_TRACE(one.level);
    await(runtime->settings()->setWorkLevel(WorkLevel::fromId(QString::fromLatin1(one.level))));
    c.submit(op::ResetSession{});
    // Read before the exchange, since the search in the run counts each use and so writes to the
    // same memories.
    const QSet<QString> listed = indexed(one.indexSize);
    test::DebugLines debug;
    exchange(c, u"咖啡怎么喝"_s);
    const QStringList recalled = recalledInLastRun();
    EXPECT_GE(recalled.size(), 1);
    EXPECT_LE(recalled.size(), one.recall);
    for (const QString &content : recalled) EXPECT_FALSE(listed.contains(content)) << content.toStdString();
    // The debug line must give the same number as the notes found in the message. The collector is
    // made anew for each level, so exactly one such line is expected.
    EXPECT_EQ(debug.starting(u"[记忆] 按这句话捞到 %1 条"_s.arg(recalled.size())).size(), 1);
  }
}

TEST_F(SessionRecallTest, AFailingStoreRecallsNothingAndTheRunGoesOn) {
  auto &c = make();
  await(c.submit(op::Load{}));
  // The prompt's index still reads; the search, which counts each use,
  // cannot write.
  test::sqliteCli(fixture.databasePath(), u"CREATE TRIGGER no_writes BEFORE UPDATE ON memories "
                                          "BEGIN SELECT RAISE(ABORT, 'read only'); END; "
                                          "CREATE TRIGGER no_inserts BEFORE INSERT ON memories "
                                          "BEGIN SELECT RAISE(ABORT, 'read only'); END;"_s);
  test::DebugLines debug;
  exchange(c, u"咖啡怎么喝"_s);
  EXPECT_EQ(lastAnswer()->text, u"好的"_s);
  EXPECT_TRUE(recalledInLastRun().isEmpty());
  // The failure is reported once in the debug output, while the answer arrives as usual and the
  // user sees no error.
  EXPECT_EQ(debug.starting(u"[记忆] 按话题捞记忆失败："_s).size(), 1);
  EXPECT_EQ(errorText(), QString());
}

// The summariser reads the conversation after the 10th run whose stream
// ended, then after 8 more; stopped runs do not count, a switch keeps the
// count and a session reset starts it again.
TEST_F(SessionMemoryTest, TheSummariserRunsOnItsScheduleAndSavesMemories) {
  const auto scriptSummary = [&] {
    // Scripted again before each summary that is due, so that every expected call has its reply
    // with one memory to save.
    server.onBodyContaining(
        kSummaryAsk,
        test::chatAnswer({test::chatText(u"[{\"content\":\"用户爱喝手冲咖啡\",\"kind\":\"preference\",\"importance\":4}]"_s)}));
  };
  // The conversation grows long enough for digests; they get nothing.
  for (int i = 0; i < 8; ++i) server.onBodyContaining(kDigestAsk, test::chatAnswer({}));
  auto &c = make();
  await(c.submit(op::Load{}));
  const auto run = [&](int n) {
    for (int i = 0; i < n; ++i) exchange(c, u"第 %1 轮"_s.arg(i));
  };
  scriptSummary();
  run(5);
  // A stopped run, then a switch: neither moves the count.
  server.enqueue(test::heldAnswer(u"半"_s));
  // Started without waiting, because the reply is held after its first piece. Stop is sent once
  // that piece is on screen, so it hits a stream that has begun but not ended.
  QCoro::Task<OpResult> stopped = c.submit(op::Send{u"停下的这轮"_s});
  ASSERT_TRUE(pumpUntil([&] { return lastAnswer() && lastAnswer()->text == u"半"_s; }));
  c.submit(op::Stop{});
  await(std::move(stopped));
  await(c.submit(op::NewConversation{}));
  // Five runs before the stop and four after the switch make nine, one short of the first summary.
  // Had the stopped run counted, this would already be the tenth.
  run(4);
  EXPECT_EQ(requestsAsking(kSummaryAsk), 0);
  run(1);
  ASSERT_TRUE(pumpUntil([&] { return requestsAsking(kSummaryAsk) == 1; }));
  // The memory is saved after the model has replied, so seeing the request is not enough and the
  // database is polled.
  ASSERT_TRUE(pumpUntil([&] {
    return sql(u"SELECT count(*) FROM memories WHERE content = '用户爱喝手冲咖啡';"_s) == u"1"_s;
  }));

  scriptSummary();
  run(7);
  EXPECT_EQ(requestsAsking(kSummaryAsk), 1);
  run(1);
  ASSERT_TRUE(pumpUntil([&] { return requestsAsking(kSummaryAsk) == 2; }));

  c.submit(op::ResetSession{});
  scriptSummary();
  // After the reset the first interval applies again: nine runs bring nothing and the tenth brings
  // the third summary. Had the interval of eight still held, it would have come within the nine.
  run(9);
  EXPECT_EQ(requestsAsking(kSummaryAsk), 2);
  run(1);
  ASSERT_TRUE(pumpUntil([&] { return requestsAsking(kSummaryAsk) == 3; }));
}

}  // namespace
}  // namespace q7
