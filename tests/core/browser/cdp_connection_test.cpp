/*
 * Tests the DevTools protocol connection against a transport that lives in memory. A request gets
 * a number, goes out as a JSON frame and waits until a reply with that number, a time-out or the
 * end of the connection settles it. The test reads the sent frames, pushes replies into the stream
 * and moves a manual clock, so it decides which of the three comes first. Tasks are started by
 * send and awaited later, which lets several requests be open at once.
 */
#include "core/browser/cdp_connection.h"

#include <gtest/gtest.h>

#include "core/browser/browser_exception.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Frames in and out in memory: the test plays the browser.
class MemoryTransport final : public CdpTransport {
 public:
  // Shared with the connection reading it, so the test can go on pushing frames after the
  // connection has closed.
  std::shared_ptr<CdpFrameStream> stream = std::make_shared<CdpFrameStream>();
  std::vector<Json> sent;
  int closes = 0;
  bool failClose = false;
  bool failSend = false;

  std::shared_ptr<CdpFrameStream> incoming() const override { return stream; }
  // A failing send throws before it records anything, so sent holds just the frames that really
  // went out.
  void send(const QByteArray &frame) override {
    if (failSend) throw BrowserException(u"管道断了。"_s);
    sent.push_back(Json::parse(frame.toStdString()));
  }
  QCoro::Task<> close() override {
    ++closes;
    // Ending the stream before the possible throw means that the connection sees an end it caused
    // itself. It must not report that as the browser going away.
    stream->end();
    if (failClose) throw BrowserException(u"关不上。"_s);
    co_return;
  }

  void reply(const Json &message) { stream->push(CdpFrame{jsonText(message)}); }
};

// Takes the task by reference because the tests start it earlier, push frames while it waits and
// only then ask how it ended.
template <typename T>
QString failureOf(QCoro::Task<T> &task) {
  try {
    test::await(task);
  } catch (const BrowserException &e) {
    return e.message();
  }
  return u"(no failure)"_s;
}

class CdpConnectionTest : public ::testing::Test {
 protected:
  CdpConnectionTest() {
    // The callback writes to closedWith_, which is declared before connection_ and so is destroyed
    // after it.
    connection_ = std::make_unique<CdpConnection>(
        transport_, [this](QString reason) { closedWith_.push_back(reason); },
        CdpConnection::Options{.timeoutMs = 20'000, .clock = &clock_});
    connection_->start();
  }

  ManualClock clock_;  // outlives the connection, whose time-outs sleep on it
  std::shared_ptr<MemoryTransport> transport_ = std::make_shared<MemoryTransport>();
  std::vector<QString> closedWith_;
  std::unique_ptr<CdpConnection> connection_;
};

TEST_F(CdpConnectionTest, RequestsAreNumberedAndCarryTheSessionOnlyToThePage) {
  // The frame is handed to the transport before the task is awaited, so the sending order alone
  // fixes the ids 1 to 5.
  auto first = connection_->send(u"Page.enable"_s);
  auto second = connection_->send(u"Target.getTargets"_s, Json::object());
  // Applies to later requests only. Page.navigate then carries the session, while Target and
  // Browser methods address the browser itself and go without it.
  connection_->setSessionId(u"S1"_s);
  auto third = connection_->send(u"Page.navigate"_s, Json{{"url", "about:blank"}});
  auto fourth = connection_->send(u"Target.attachToTarget"_s, Json{{"targetId", "T"}, {"flatten", true}});
  auto fifth = connection_->send(u"Browser.close"_s);
  ASSERT_EQ(transport_->sent.size(), 5u);
  EXPECT_EQ(dumpJson(transport_->sent[0]), R"({"id":1,"method":"Page.enable"})");
  EXPECT_EQ(dumpJson(transport_->sent[1]), R"({"id":2,"method":"Target.getTargets","params":{}})");
  EXPECT_EQ(dumpJson(transport_->sent[2]),
            R"({"id":3,"method":"Page.navigate","params":{"url":"about:blank"},"sessionId":"S1"})");
  EXPECT_FALSE(transport_->sent[3].contains("sessionId"));
  EXPECT_FALSE(transport_->sent[4].contains("sessionId"));

  // Replies in any order, matched by id.
  for (int id : {5, 3, 1, 4, 2}) transport_->reply(Json{{"id", id}, {"result", Json{{"n", id}}}});
  EXPECT_EQ(test::await(first), Json({{"n", 1}}));
  EXPECT_EQ(test::await(third), Json({{"n", 3}}));
  EXPECT_EQ(test::await(fifth), Json({{"n", 5}}));
  EXPECT_EQ(test::await(second), Json({{"n", 2}}));
  EXPECT_EQ(test::await(fourth), Json({{"n", 4}}));
}

TEST_F(CdpConnectionTest, RepliesAndRefusals) {
  const struct {
    const char *name;
    CdpFrame reply;  // "@" stands for the request's id
    std::optional<Json> result;
    QString failure;
  } cases[] = {
      {"result object", CdpFrame{uR"({"id":@,"result":{"frameId":"F"}})"_s}, Json{{"frameId", "F"}}, {}},
      {"no result", CdpFrame{uR"({"id":@})"_s}, Json::object(), {}},
      {"result not an object", CdpFrame{uR"({"id":@,"result":5})"_s}, Json::object(), {}},
      {"null error is no error", CdpFrame{uR"({"id":@,"error":null,"result":{}})"_s}, Json::object(), {}},
      {"bytes with broken UTF-8", CdpFrame{QByteArray(R"({"id":@,"result":{"t":"a)") + "\xff" + R"("}})"},
       Json{{"t", "a\xEF\xBF\xBD"}}, {}},
      {"a lone surrogate escape", CdpFrame{uR"({"id":@,"result":{"t":"\ud83d"}})"_s}, Json{{"t", "\xEF\xBF\xBD"}}, {}},
      {"error object", CdpFrame{uR"({"id":@,"error":{"code":-32000,"message":"No target"}})"_s}, std::nullopt,
       u"浏览器拒绝了这次操作：No target"_s},
      {"error text", CdpFrame{uR"({"id":@,"error":"plain refusal"})"_s}, std::nullopt,
       u"浏览器拒绝了这次操作：plain refusal"_s},
      {"error object without message", CdpFrame{uR"({"id":@,"error":{"code":1}})"_s}, std::nullopt,
       uR"(浏览器拒绝了这次操作：{"code":1})"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto task = connection_->send(u"Page.enable"_s);
    // Read back from the frame because the ids keep rising from case to case on the one
    // connection.
    const QString id = QString::number(transport_->sent.back()["id"].get<qint64>());
    // A frame is either text or bytes. The placeholder is replaced in a copy of the same kind, so
    // the bytes with broken UTF-8 reach the decoder untouched.
    if (const auto *text = std::get_if<QString>(&c.reply)) {
      transport_->stream->push(CdpFrame{QString(*text).replace(u'@', id)});
    } else {
      transport_->stream->push(CdpFrame{QByteArray(std::get<QByteArray>(c.reply)).replace('@', id.toUtf8())});
    }
    if (c.result) {
      // A reply without an error succeeds even if its result is missing or not an object; the
      // caller then gets an empty object.
      EXPECT_EQ(test::await(task), *c.result);
    } else {
      EXPECT_EQ(failureOf(task), c.failure);
    }
  }
}

TEST_F(CdpConnectionTest, StrayFramesChangeNothing) {
  auto task = connection_->send(u"Runtime.enable"_s);
  // The open request has id 1. Neither the text "1" nor the number 1.5 may settle it, nor may an
  // event without an id, an unknown id or a frame that is not an object.
  for (const QString &stray : {uR"({"method":"Page.loadEventFired","params":{}})"_s, uR"({"id":"1","result":{}})"_s,
                               uR"({"id":1.5,"result":{}})"_s, uR"({"id":99,"result":{}})"_s, u"[1]"_s,
                               u"not json"_s, QString()})
    transport_->stream->push(CdpFrame{stray});
  // The length is given because the literal starts with a zero byte, where a length found by
  // scanning would be 0.
  transport_->stream->push(CdpFrame{QByteArray("\x00\x01garbage", 9)});
  // Lets the stray frames be read while the request is still open; otherwise the real reply might
  // hide a wrong match.
  test::pump(20);
  transport_->reply(Json{{"id", 1}, {"result", Json{{"ok", true}}}});
  EXPECT_EQ(test::await(task), Json({{"ok", true}}));
  EXPECT_TRUE(closedWith_.empty());
  EXPECT_FALSE(connection_->isClosed());
}

TEST_F(CdpConnectionTest, ARequestTimesOutAfterTwentySecondsAndItsLateReplyIsDropped) {
  auto slow = connection_->send(u"Page.navigate"_s, Json{{"url", "https://example.com"}});
  // One millisecond short of the limit, so the request must still be waiting when the stray reply
  // is read.
  clock_.advance(19'999);
  transport_->reply(Json{{"id", 2}, {"result", Json::object()}});  // not asked yet: dropped
  test::pump(10);
  clock_.advance(1);
  EXPECT_EQ(failureOf(slow), u"浏览器 20 秒没回话（Page.navigate），可能卡住了。"_s);

  auto next = connection_->send(u"Page.enable"_s);
  // The reply to the timed-out request arrives while the next one, with id 2, is waiting. It must
  // be dropped and not handed to that request, and the earlier reply for id 2 must not have been
  // kept.
  transport_->reply(Json{{"id", 1}, {"result", Json{{"late", true}}}});
  transport_->reply(Json{{"id", 2}, {"result", Json{{"fresh", true}}}});
  EXPECT_EQ(test::await(next), Json({{"fresh", true}}));
  // The clock has not moved since the second request, so its time-out can only be gone because the
  // reply cancelled it.
  EXPECT_TRUE(test::pumpUntil([&] { return clock_.sleepers() == 0; }));
  EXPECT_FALSE(connection_->isClosed());
}

TEST_F(CdpConnectionTest, TheBrowserEndingTheStreamFailsEveryWaiterOnce) {
  const struct {
    const char *name;
    std::function<void(CdpFrameStream &)> end;
    QString reason;
  } cases[] = {
      {"end", [](CdpFrameStream &s) { s.end(); }, u"浏览器被关掉了。"_s},
      {"error", [](CdpFrameStream &s) { s.fail(u"pipe broke"_s); }, u"浏览器连接出错了：pipe broke"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a connection of its own, since one that has ended does not open again. It
    // shares the fixture's clock, so the sleeper check at the end covers its time-outs.
    auto transport = std::make_shared<MemoryTransport>();
    std::vector<QString> closed;
    CdpConnection connection(transport, [&](QString reason) { closed.push_back(reason); },
                             CdpConnection::Options{.timeoutMs = 20'000, .clock = &clock_});
    connection.start();
    auto a = connection.send(u"Page.enable"_s);
    auto b = connection.send(u"Runtime.enable"_s);
    c.end(*transport->stream);
    EXPECT_EQ(failureOf(a), c.reason);
    EXPECT_EQ(failureOf(b), c.reason);
    // The stream ends twice more, but the first reason stays and the callback has run only once.
    transport->stream->fail(u"again"_s);
    transport->stream->end();
    test::pump(10);
    EXPECT_EQ(closed, std::vector<QString>{c.reason});
    EXPECT_TRUE(connection.isClosed());
    EXPECT_EQ(connection.closeReason(), c.reason);
    // A request after the end fails at once with the stored reason and is not written: sent still
    // holds the first two.
    auto later = connection.send(u"Page.enable"_s);
    EXPECT_EQ(failureOf(later), c.reason);
    EXPECT_EQ(transport->sent.size(), 2u);
    EXPECT_TRUE(test::pumpUntil([&] { return clock_.sleepers() == 0; }));
  }
}

TEST_F(CdpConnectionTest, ClosingFromThisSideFailsWaitersWithoutTheCallback) {
  auto waiting = connection_->send(u"Page.enable"_s);
  transport_->failClose = true;  // ignored
  test::await(connection_->close());
  EXPECT_EQ(failureOf(waiting), u"浏览器连接已经关掉了。"_s);
  // The callback reports only an end that comes from the browser; whoever calls close already
  // knows, and waiting requests learn it from their own failure.
  EXPECT_TRUE(closedWith_.empty());
  EXPECT_EQ(transport_->closes, 1);
  auto later = connection_->send(u"Page.enable"_s);
  EXPECT_EQ(failureOf(later), u"浏览器连接已经关掉了。"_s);
  // Closing again is harmless and does not reach the transport a second time.
  test::await(connection_->close());
  EXPECT_EQ(transport_->closes, 1);
  transport_->reply(Json{{"id", 1}, {"result", Json::object()}});
  test::pump(10);
  EXPECT_TRUE(closedWith_.empty());
}

TEST_F(CdpConnectionTest, AFrameThatCannotGoOutFailsItsRequest) {
  transport_->failSend = true;
  auto task = connection_->send(u"Page.enable"_s);
  EXPECT_EQ(failureOf(task), u"管道断了。"_s);
  // The request failed before any reply could come, so its time-out has to be released as well and
  // not sleep on for 20 seconds.
  EXPECT_TRUE(test::pumpUntil([&] { return clock_.sleepers() == 0; }));
}

TEST_F(CdpConnectionTest, EvaluateGivesThePlainValue) {
  // Undefined, null and a missing result all give no value. A string stays a string even if it
  // contains JSON; decoding it is left to the caller.
  const struct {
    const char *name;
    Json reply;
    std::optional<Json> value;
    QString failure;
  } cases[] = {
      {"number", Json{{"result", Json{{"type", "number"}, {"value", 2}, {"description", "2"}}}}, Json(2), {}},
      {"string", Json{{"result", Json{{"type", "string"}, {"value", "{\"a\":1}"}}}}, Json("{\"a\":1}"), {}},
      {"undefined", Json{{"result", Json{{"type", "undefined"}}}}, std::nullopt, {}},
      {"null", Json{{"result", Json{{"type", "object"}, {"subtype", "null"}, {"value", nullptr}}}}, std::nullopt, {}},
      {"no result", Json::object(), std::nullopt, {}},
      {"exception",
       Json{{"result", Json{{"type", "object"}}},
            {"exceptionDetails", Json{{"text", "Uncaught"},
                                      {"lineNumber", 0},
                                      {"columnNumber", 5},
                                      {"exception", Json{{"description", "ReferenceError: x is not defined"}}}}}},
       std::nullopt, u"页面上的脚本出错了：ReferenceError: x is not defined （第 1 行 第 6 列）"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto task = connection_->evaluate(u"window.x"_s);
    // Refers into the sent vector, so it is valid only until the next request is added; the reply
    // below copies the id before that.
    const Json &sent = transport_->sent.back();
    EXPECT_EQ(sent["method"], "Runtime.evaluate");
    EXPECT_EQ(sent["params"], Json({{"expression", "window.x"}, {"returnByValue", true}, {"userGesture", false}}));
    transport_->reply(Json{{"id", sent["id"]}, {"result", c.reply}});
    // A script exception arrives as a successful reply with exceptionDetails, and evaluate has to
    // turn it into a failure itself.
    if (c.failure.isEmpty()) {
      EXPECT_EQ(test::await(task), c.value);
    } else {
      EXPECT_EQ(failureOf(task), c.failure);
    }
  }
}

TEST(CdpDescribeException, TextAndOneBasedPosition) {
  const struct {
    Json details;
    QString text;
  } cases[] = {
      {Json{{"lineNumber", 0}, {"columnNumber", 5}, {"exception", Json{{"description", "Error: boom"}}}},
       u"Error: boom （第 1 行 第 6 列）"_s},
      {Json{{"text", "Uncaught"}}, u"Uncaught"_s},
      {Json{{"text", "Uncaught"}, {"exception", Json{{"description", "  "}}}, {"lineNumber", 2}},
       u"Uncaught （第 3 行）"_s},
      {Json{{"text", "Uncaught"}, {"exception", Json{{"value", 42}}}}, u"42"_s},
      {Json{{"text", "Uncaught"}, {"exception", Json{{"description", nullptr}, {"value", "thrown"}}}}, u"thrown"_s},
      {Json{{"lineNumber", 1.5}, {"columnNumber", 3}}, uR"({"lineNumber":1.5,"columnNumber":3})"_s},
      {Json::object(), u"{}"_s},
      {Json("just a text"), u"just a text"_s},
      {Json(7), u"7"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(dumpJson(c.details));
    EXPECT_EQ(CdpConnection::describeException(c.details), c.text);
  }
}

}  // namespace
}  // namespace q7
