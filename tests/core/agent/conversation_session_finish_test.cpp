// The end of a run in the chat's engine: the checklist's turn limit, the
// automatic continuation within its limits and with the key of the moment,
// the verdict, and what the banner's retry sends again.

#include "core/agent/conversation_session.h"

#include <gtest/gtest.h>

#include "core/agent/work_level.h"
#include "session_runtime_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::checklist;
using test::waitFor;
using test::toolCallAnswer;

constexpr qint64 kMinute = 60'000;

class SessionFinishTest : public test::SessionRuntimeTest {
 protected:
  // Every request is answered by a successful tool call, so each run ends
  // at its turn limit.
  void answerEveryTurnWithATool(qint64 usageTokens = 0) {
    server.onPath("/v1/chat/completions", toolCallAnswer(u"get_time"_s, Json::object(), usageTokens));
  }
  int continuations() { return static_cast<int>(storedMessages(u"WHERE origin = 'autoContinue'"_s).size()); }
};

// A checklist with eleven steps open asks for 30 turns and gets 24, even
// over a loop limit of 30; the run that makes no progress on it is not continued.
TEST_F(SessionFinishTest, AChecklistSetsTheTurnLimitOfTheNextRun) {
  server.enqueue(toolCallAnswer(u"todo_write"_s, checklist(11, 0)));
  server.enqueue(test::chatAnswer({test::chatText(u"清单列好了。"_s)}));
  auto &c = make();
  await(c.submit(op::Send{u"把报表整理好"_s}), test::kLongWait);
  settle();
  ASSERT_EQ(server.requestCount(), 2);

  answerEveryTurnWithATool();
  await(c.submit(op::Send{u"开始吧"_s}), test::kLongWait);
  settle();
  EXPECT_EQ(server.requestCount() - 2, 24);
  EXPECT_EQ(lastAnswer()->stopReason, u"max_turns"_s);
  EXPECT_EQ(continuations(), 0);
}

// A run that hits its turn limit while its tools succeed goes on once by
// itself, within 30 minutes and 300,000 tokens of the user's request; a new
// request gives it one more.
TEST_F(SessionFinishTest, ARunStoppedByItsTurnLimitContinuesWithinTheLimits) {
  struct Case {
    const char *name;
    qint64 minutesLater;
    qint64 tokensPerAnswer;
    int continued;
  };
  const std::vector<Case> cases = {
      {"in time", 0, 0, 1},
      {"after 31 minutes", 31, 0, 0},
      {"over 300,000 tokens", 0, 300'000, 0},
  };
  await(runtime->settings()->setWorkLevel(WorkLevel::frugal()));
  ManualClock clock;
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    await(runtime->messageStore()->clear(u"c_legacy"_s));
    auto &c = make(&clock);
    answerEveryTurnWithATool(row.tokensPerAnswer);
    bool moved = false;
    // Time passes while the run works; no sleeper is due, so none wakes.
    const QMetaObject::Connection later =
        QObject::connect(&server, &test::ScriptedHttpServer::requestArrived, &c, [&](int) {
          if (moved || row.minutesLater == 0) return;
          moved = true;
          clock.setMicros(clock.nowMicros() + row.minutesLater * kMinute * 1000);
        });
    await(c.submit(op::Send{u"把报表整理好"_s}), test::kLongWait);
    settle();
    QObject::disconnect(later);
    EXPECT_EQ(continuations(), row.continued);
    if (row.continued == 0) continue;

    // Hidden, stored in the user's place, with the goal.
    for (const UserItem &user : userItems()) EXPECT_EQ(user.origin, MessageOrigin::chat);
    const QList<Json> continuation = storedMessages(u"WHERE origin = 'autoContinue'"_s);
    EXPECT_EQ(continuation[0]["role"], "user");
    EXPECT_EQ(continuation[0]["content"], "继续。目标：把报表整理好");
    EXPECT_EQ(c.history().first().content, u"把报表整理好"_s);

    // One more per request of the user's: the limits start over.
    await(c.submit(op::Send{u"再整理一遍"_s}), test::kLongWait);
    settle();
    EXPECT_EQ(continuations(), 2);
    EXPECT_EQ(userItems().size(), 2);
    // The later request is the goal of its own run and its continuation,
    // not the conversation's first one.
    EXPECT_EQ(storedMessages(u"WHERE origin = 'autoContinue'"_s).value(1)["content"], "继续。目标：再整理一遍");
    EXPECT_EQ(c.workflow().snapshot().goal, u"再整理一遍"_s);
  }
  chat.reset();
}

// With automatic approval a run whose checklist still has steps goes on
// while it advances, six times at most; a finished checklist ends it.
TEST_F(SessionFinishTest, WithAutoApproveAnUnfinishedChecklistContinues) {
  struct Case {
    const char *name;
    int steps;
    bool finishes;  // every run ticks all steps off
    int continued;
    QString verdict;
  };
  const std::vector<Case> cases = {
      {"steps left", 8, false, 6, u"未完成"_s},
      {"all done", 3, true, 0, u"完成"_s},
  };
  await(runtime->settings()->setAutoApprove(true));
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    await(runtime->messageStore()->clear(u"c_legacy"_s));
    const int before = server.requestCount();
    for (int run = 1; run <= row.continued + 1; ++run) {
      server.enqueue(toolCallAnswer(u"todo_write"_s, checklist(row.steps, row.finishes ? row.steps : run)));
      server.enqueue(test::chatAnswer({test::chatText(u"做完一步。"_s)}));
    }
    auto &c = make();
    await(c.submit(op::Send{u"把报表整理好"_s}), test::kLongWait);
    settle();
    EXPECT_EQ(continuations(), row.continued);
    EXPECT_EQ(server.requestCount() - before, 2 * (row.continued + 1));
    EXPECT_EQ(c.workflow().snapshot().verdict, row.verdict);
    EXPECT_FALSE(c.workflow().snapshot().running);
  }
}

// A session reset asked for during the run takes the checklist with it at
// the run's end, so the stop reason alone judges the run.
TEST_F(SessionFinishTest, AResetDuringTheRunLeavesTheVerdictToTheStopReason) {
  struct Case {
    bool reset;
    QString verdict;
  };
  for (const Case &row : {Case{false, u"未完成"_s}, Case{true, u"完成"_s}}) {
    SCOPED_TRACE(row.reset);
    await(runtime->messageStore()->clear(u"c_legacy"_s));
    server.enqueue(toolCallAnswer(u"todo_write"_s, checklist(3, 1)));
    server.enqueue(test::chatAnswer({test::chatText(u"先做了一步。"_s)}));
    auto &c = make();
    const QMetaObject::Connection resetting =
        QObject::connect(&server, &test::ScriptedHttpServer::requestArrived, &c, [&](int) {
          if (row.reset) c.submit(op::ResetSession{});
        });
    await(c.submit(op::Send{u"把报表整理好"_s}), test::kLongWait);
    settle();
    QObject::disconnect(resetting);
    EXPECT_EQ(c.workflow().snapshot().verdict, row.verdict);
  }
}

// The continuation reads the key again: a replaced key is the one sent, a
// cleared key ends the task.
TEST_F(SessionFinishTest, AContinuationUsesTheKeyOfTheMoment) {
  struct Case {
    const char *name;
    std::optional<QString> key;
    int continued;
  };
  const std::vector<Case> cases = {{"replaced", u"sk-new"_s, 1}, {"cleared", std::nullopt, 0}};
  await(runtime->settings()->setWorkLevel(WorkLevel::frugal()));
  answerEveryTurnWithATool();
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    await(runtime->messageStore()->clear(u"c_legacy"_s));
    fixture.useModelAt(server.url(u"/v1"_s));
    auto &c = make();
    const int before = server.requestCount();
    bool changed = false;
    // What the settings screen does when a key is saved or cleared.
    const QMetaObject::Connection changing =
        QObject::connect(&server, &test::ScriptedHttpServer::requestArrived, &c, [&](int) {
          if (changed) return;
          changed = true;
          for (auto &[name, value] : fixture.secrets->entries) value = row.key.value_or(QString());
          if (!row.key) fixture.secrets->entries.clear();
          c.submit(op::ResetSession{});
        });
    await(c.submit(op::Send{u"把报表整理好"_s}), test::kLongWait);
    settle();
    QObject::disconnect(changing);
    EXPECT_EQ(continuations(), row.continued);
    EXPECT_EQ(server.requests()[before].header("Authorization"), "Bearer sk-test");
    const QByteArray last = server.requests().back().header("Authorization");
    EXPECT_EQ(last, row.key ? "Bearer sk-new" : "Bearer sk-test");
    EXPECT_FALSE(c.busy());
    EXPECT_TRUE(errorText().isEmpty());
  }
}

// Each stored row as (id, role, content, seq): what "unchanged" means.
QList<QStringList> rowTuples(const QList<Json> &rows) {
  const auto field = [](const Json &value) {
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
  };
  QList<QStringList> tuples;
  for (const Json &row : rows) tuples.append({field(row["id"]), field(row["role"]), field(row["content"]), field(row["seq"])});
  return tuples;
}

// The user messages of a request; the newest carries the time and the
// task around the user's words.
QStringList userTextsSent(const QByteArray &body) {
  QStringList texts;
  const std::optional<Json> parsed = parseJson(QByteArrayView(body));
  if (!parsed) return texts;
  for (const Json &message : parsed->value("messages", Json::array()))
    if (message.value("role", "") == "user") texts.append(QString::fromStdString(message.value("content", "")));
  return texts;
}

// Without a keyring after a restart the send is refused; once a key is set,
// the retry sends the refused text, and only it: every earlier exchange,
// one of them with a tool call, stays in the file as it was, and no tool
// runs again.
TEST_F(SessionFinishTest, RetryAfterAMissingKeySendsOnlyTheRefusedText) {
  server.enqueue(toolCallAnswer(u"get_time"_s, Json::object()));
  server.enqueue(test::chatAnswer({test::chatText(u"现在是下午。"_s)}));
  server.enqueue(test::chatAnswer({test::chatText(u"好的，记下了。"_s)}));
  {
    auto &first = make();
    await(first.submit(op::Send{u"几点了"_s}), test::kLongWait);
    settle();
    await(first.submit(op::Send{u"记一下"_s}), test::kLongWait);
    settle();
  }
  const QList<QStringList> earlier = rowTuples(storedMessages());
  ASSERT_EQ(earlier.size(), 6);
  const int requestsBefore = server.requestCount();

  // The next start finds no key.
  fixture.secrets->entries.clear();
  auto &c = make();
  await(c.submit(op::Load{}));
  const qsizetype shown = itemList().size();
  const OneShot<bool> taken;
  await(c.submit(op::Send{u"刚才没发出去的那句"_s, {}, {}, taken}));
  ASSERT_TRUE(taken.isSet());
  EXPECT_FALSE(*taken.peek()) << "the composer keeps a refused message";
  EXPECT_EQ(errorText(), QString::fromUtf16(ConversationSession::kNoKey));
  EXPECT_TRUE(c.canRetry());
  EXPECT_EQ(itemList().size(), shown);

  // Retried while the key is still missing: refused again, nothing sent.
  await(c.submit(op::Retry{}), test::kLongWait);
  EXPECT_EQ(errorText(), QString::fromUtf16(ConversationSession::kNoKey));
  EXPECT_TRUE(c.canRetry());
  EXPECT_EQ(server.requestCount(), requestsBefore);

  fixture.useModelAt(server.url(u"/v1"_s));
  int sentAfterAll = 0;
  c.heard = [&](const SessionEvent &event) {
    if (std::holds_alternative<event::RefusedMessageSent>(event)) ++sentAfterAll;
  };
  server.enqueue(test::chatAnswer({test::chatText(u"这次收到了。"_s)}));
  await(c.submit(op::Retry{}), test::kLongWait);
  settle();
  EXPECT_TRUE(errorText().isEmpty());
  EXPECT_FALSE(c.canRetry());
  ASSERT_TRUE(waitFor([&] { return sentAfterAll == 1; }));
  ASSERT_EQ(server.requestCount(), requestsBefore + 1) << "one request, no tool ran again";
  const QStringList sent = userTextsSent(server.requests().back().body);
  ASSERT_EQ(sent.size(), 3);
  EXPECT_EQ(sent.mid(0, 2), (QStringList{u"几点了"_s, u"记一下"_s}));
  EXPECT_TRUE(sent[2].contains(u"\n刚才没发出去的那句\n"_s)) << sent[2].toStdString();

  const QList<QStringList> now = rowTuples(storedMessages());
  ASSERT_EQ(now.size(), 8);
  EXPECT_EQ(now.mid(0, 6), earlier) << "every earlier exchange is as it was";
  EXPECT_EQ(now[6][2], u"刚才没发出去的那句"_s);
  EXPECT_EQ(now[7][2], u"这次收到了。"_s);

  // Nothing is left to retry, whatever the banner says next.
  await(c.submit(op::Retry{}), test::kLongWait);
  EXPECT_EQ(server.requestCount(), requestsBefore + 1);
}

// Only a user message nothing answered, or one whose answer a failure cut
// off, is sent again, keeping its id and its row; the cut answer goes with
// the retry.
TEST_F(SessionFinishTest, RetrySendsAgainOnlyAnUnansweredMessage) {
  struct Case {
    const char *name;
    test::ScriptedResponse failure;
    bool retried;
  };
  const std::vector<Case> cases = {
      {"refused by the service before a word", test::ScriptedResponse::json(400, R"({"error":{"message":"model not found"}})"), true},
      {"failed half way",
       test::ScriptedResponse(200)
           .header("Content-Type", "text/event-stream")
           .event(test::chatText(u"答到一半"_s))
           .event(R"({"error":{"message":"服务中断了"}})"),
       true},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    await(runtime->messageStore()->clear(u"c_legacy"_s));
    auto &c = make();
    server.enqueue(test::chatAnswer({test::chatText(u"第一个回答"_s)}));
    await(c.submit(op::Send{u"第一问"_s}), test::kLongWait);
    settle();
    server.enqueue(row.failure);
    await(c.submit(op::Send{u"第二问"_s}), test::kLongWait);
    ASSERT_TRUE(waitFor([&] { return !c.busy() && !errorText().isEmpty(); }));
    settle();
    EXPECT_EQ(c.canRetry(), row.retried);
    // Stored after it: a row of the turn written again would come after this.
    await(runtime->messageStore()->append({ChatMessage::user(u"别处的话"_s)}, u"conv_elsewhere"_s));
    const QList<QStringList> before = rowTuples(storedMessages());
    const int requests = server.requestCount();

    if (row.retried) server.enqueue(test::chatAnswer({test::chatText(u"第二个回答"_s)}));
    await(c.submit(op::Retry{}), test::kLongWait);
    settle();
    const QList<QStringList> after = rowTuples(storedMessages());
    if (!row.retried) {
      EXPECT_EQ(server.requestCount(), requests);
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_EQ(server.requestCount(), requests + 1);
    const QStringList sent = userTextsSent(server.requests().back().body);
    ASSERT_EQ(sent.size(), 2) << "the message goes once";
    EXPECT_EQ(sent[0], u"第一问"_s);
    EXPECT_TRUE(sent[1].contains(u"\n第二问\n"_s)) << sent[1].toStdString();
    // The message keeps its id and its place; the answer follows it.
    QList<QStringList> kept;
    for (const QStringList &tuple : before)
      if (tuple[2] != u"答到一半"_s) kept.append(tuple);
    ASSERT_EQ(after.size(), kept.size() + 1);
    EXPECT_EQ(after.mid(0, kept.size()), kept);
    EXPECT_EQ(after.last()[2], u"第二个回答"_s);
    EXPECT_EQ(userItems().size(), 2);
    const auto asked = std::find_if(before.begin(), before.end(),
                                    [](const QStringList &tuple) { return tuple[2] == u"第二问"_s; });
    ASSERT_NE(asked, before.end());
    EXPECT_EQ(userItems().last().id, (*asked)[0]);
    EXPECT_EQ(lastAnswer()->text, u"第二个回答"_s);
    EXPECT_FALSE(c.canRetry());
  }
}

}  // namespace
}  // namespace q7
