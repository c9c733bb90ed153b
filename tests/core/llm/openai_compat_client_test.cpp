/*
 * Runs the streaming chat client against a scripted local HTTP server and checks both what it
 * yields and what it sent. Each test queues replies, drains the client's generator through collect
 * into an Outcome, then compares chunks, error text and recorded requests. Tests of timed retries
 * install a ManualClock and wait with awaitAdvancing, so back-offs cost no real time and can be
 * compared exactly; the others wait in real time with test::await. Replies must be queued before
 * the stream is read, since reading is what sends the request.
 */
#include "core/llm/openai_compat_client.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "core/llm/llm_exception.h"
#include "core/llm/wire_format.h"
#include "core/util/clock.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

using test::ScriptedHttpServer;
using test::ScriptedResponse;

// Keeps the chunks and the failure side by side, so a test can check the text that arrived before
// a stream broke.
struct Outcome {
  std::vector<LlmChunk> chunks;
  std::exception_ptr error;

  QString text() const {
    QString all;
    for (const LlmChunk &chunk : chunks) {
      if (const auto *text = std::get_if<TextChunk>(&chunk)) all += text->content;
    }
    return all;
  }
  // The LlmException the stream ended with; fails the test for anything else.
  LlmException llmError() const {
    try {
      // Rethrowing is how the stored pointer gets its type back. With no error stored, control
      // falls through to the last failure below; ADD_FAILURE does not leave the function, so each
      // path still returns a value.
      if (error) std::rethrow_exception(error);
    } catch (const LlmException &failure) {
      return failure;
    } catch (const std::exception &other) {
      ADD_FAILURE() << "not an LlmException: " << other.what();
      return LlmException(QString());
    }
    ADD_FAILURE() << "the stream did not fail";
    return LlmException(QString());
  }
};

// Reads the whole stream; with stopAfterFirstText, asks for a stop once the
// first text arrived and goes on reading until the stream ends by itself.
QCoro::Task<Outcome> collect(QCoro::AsyncGenerator<LlmChunk> stream, StopSource *stopAfterFirstText = nullptr) {
  Outcome outcome;
  try {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      outcome.chunks.push_back(*it);
      // The stop is requested before the generator is resumed, so the client meets it while it
      // waits for the next data.
      if (stopAfterFirstText != nullptr && std::holds_alternative<TextChunk>(*it)) stopAfterFirstText->requestStop();
      co_await ++it;
    }
  } catch (...) {
    // Catching everything turns a failure into data: the task itself completes normally and the
    // test decides which exception type it expected.
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

// Like test::await, moving a manual clock on whenever something sleeps on
// it (only retry waits do here), so back-offs pass in virtual time.
Outcome awaitAdvancing(QCoro::Task<Outcome> task, ManualClock &clock) {
  auto state = std::make_shared<test::detail::WaitState<Outcome>>();
  test::detail::capture<Outcome>(std::move(task), state);
  QElapsedTimer timer;
  timer.start();
  while (!state->done) {
    // This limit is real time, unlike the clock being advanced, so a stream that hangs still fails
    // the test.
    if (timer.elapsed() > 30'000) throw std::runtime_error("test wait ran out of time");
    test::waitForEvents(10);
    // Virtual time moves just while something sleeps, so slow network turns add nothing to it.
    // Steps of 50 divide the expected waits evenly: 500 ms is ten steps and 1000 ms twenty, so
    // request times can be compared for equality. A wait that is no multiple of 50 would be
    // overshot.
    if (clock.sleepers() > 0) clock.advance(50);
  }
  return std::move(*state->value);
}

// Builds the payload of one event without its "data: " prefix. For 好 it gives
// {"choices":[{"delta":{"content":"好"}}]}.
QByteArray textEvent(const QString &text) {
  Json payload = Json{{"choices", Json::array({Json{{"delta", Json{{"content", toStd(text)}}}}})}};
  return QByteArray::fromStdString(dumpJson(payload));
}

// The base address ends in a slash on purpose: the request target checked later must still be
// /v1/chat/completions. The model and temperature here are repeated in the expected request body,
// so change them together.
OpenAiCompatClient::Options optionsFor(const ScriptedHttpServer &server, QString key = u"sk-test"_s) {
  OpenAiCompatClient::Options options;
  options.apiKey = std::move(key);
  options.baseUrl = server.url(u"/v1/"_s);
  options.model = u"test-model"_s;
  options.temperature = 0.5;
  return options;
}

const QList<ChatMessage> kMessages = {ChatMessage::system(u"你是 Q7"_s), ChatMessage::user(u"你好"_s)};

TEST(OpenAiCompatClient, StreamsChunksCutInsideLinesAndCharacters) {
  ScriptedHttpServer server;
  // The stream arrives in pieces cut inside "data:", inside a CRLF and
  // inside the three bytes of a Chinese character; it ends without [DONE].
  const QByteArray stream = "data: " + textEvent(u"你好"_s) + "\r\n\r\nda" + "ta: " + textEvent(u"世界"_s) +
                            "\r\n\r\n" + R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})" + "\n\n";
  // indexOf finds the CR, and adding one puts the cut behind it: the first piece ends in CR and
  // the second starts with LF. A parser that takes each of them for a line end would see an extra
  // blank line.
  const qsizetype cr = stream.indexOf("\r\n") + 1;
  // One past the first byte of 世, so that byte ends the second piece and its other two open the
  // third. Decoding each piece by itself would garble the character.
  const qsizetype inWorld = stream.indexOf("世界") + 1;
  ScriptedResponse response(200);
  response.header("Content-Type", "text/event-stream");
  // The pauses let the pieces reach the client separately; sent back to back they could be read as
  // one.
  response.bytes(stream.left(cr)).delay(30).bytes(stream.mid(cr, inWorld - cr)).delay(30).bytes(stream.mid(inWorld));
  server.enqueue(response);

  OpenAiCompatClient client(optionsFor(server));
  const Outcome outcome = test::await(collect(client.stream(kMessages)));
  ASSERT_FALSE(outcome.error);
  // The DoneChunk comes from finish_reason, as this stream closes with no [DONE] event.
  const std::vector<LlmChunk> expected = {TextChunk{u"你好"_s}, TextChunk{u"世界"_s}, DoneChunk{u"stop"_s}};
  EXPECT_EQ(outcome.chunks, expected);

  ASSERT_EQ(server.requestCount(), 1);
  const test::RecordedRequest &request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(request.body, chatRequestBody(u"test-model"_s, kMessages, {}, 0.5));
  EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  const QList<QByteArray> names = request.headerNames();
  // indexOf gives -1 for a missing name, which would satisfy this comparison; the header values
  // checked above rule that out.
  EXPECT_LT(names.indexOf("content-type"), names.indexOf("authorization"));
  EXPECT_LT(names.indexOf("authorization"), names.indexOf("accept"));
}

TEST(OpenAiCompatClient, IsLazySendsNoKeyWhenEmptyAndRefusesAMissingAddress) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedResponse::sse({textEvent(u"ok"_s), "[DONE]"}));
  OpenAiCompatClient client(optionsFor(server, QString()));
  {
    // The generator is created and dropped without begin being called. Pumping the event loop
    // gives a request that was wrongly sent early the time to reach the server.
    QCoro::AsyncGenerator<LlmChunk> unused = client.stream(kMessages);
    test::pump(50);
    EXPECT_EQ(server.requestCount(), 0);
  }
  const Outcome outcome = test::await(collect(client.stream(kMessages)));
  EXPECT_EQ(outcome.text(), u"ok"_s);
  ASSERT_EQ(server.requestCount(), 1);
  EXPECT_FALSE(server.requests()[0].hasHeader("Authorization"));

  // Blank addresses and addresses without an http scheme get the same advice. The localhost row
  // matters because "localhost:" can itself be read as a URL scheme.
  for (const QString &base : {QString(), u"   "_s, u"localhost:8080/v1"_s, u"api.example.com"_s}) {
    OpenAiCompatClient::Options options = optionsFor(server);
    options.baseUrl = base;
    OpenAiCompatClient bad(options);
    const Outcome refused = test::await(collect(bad.stream(kMessages)));
    EXPECT_EQ(refused.llmError().message(), u"还没填接口地址，去设置里补一下。"_s) << base.toStdString();
  }
  OpenAiCompatClient::Options unparsable = optionsFor(server);
  // It has the http prefix, so it passes the check for a missing address, but the space makes the
  // host invalid. The failure is then an LlmProtocolError.
  unparsable.baseUrl = u"http://bad host/v1"_s;
  OpenAiCompatClient broken(unparsable);
  const Outcome notUri = test::await(collect(broken.stream(kMessages)));
  EXPECT_THROW(std::rethrow_exception(notUri.error), LlmProtocolError);
  // Still the one request from the successful stream: none of the bad addresses led to a request
  // to this server.
  EXPECT_EQ(server.requestCount(), 1);
}

TEST(OpenAiCompatClient, RetriesBusyAndBrokenServersWithBackOff) {
  ManualClock clock;
  // Puts the manual clock in place for the rest of the test. The clock is declared first so that
  // it outlives this scope.
  ScopedClock scoped(clock);
  struct Case {
    const char *name;
    std::vector<ScriptedResponse> responses;
    QString text;
    std::vector<qint64> requestTimes;  // virtual milliseconds after the first request
  };
  // The waits are 500 ms and then 1000 ms, so a third request goes out at 0 + 500 + 1000 = 1500.
  // In the last row a comment line does arrive before the cut, but it yields no chunk, so a retry
  // cannot repeat text the caller already has.
  const std::vector<Case> cases = {
      {"429 then 200", {ScriptedResponse::json(429, "{}"), ScriptedResponse::sse({textEvent(u"好"_s), "[DONE]"})},
       u"好"_s, {0, 500}},
      {"two 5xx then 200",
       {ScriptedResponse::json(502, "{}"), ScriptedResponse::text(500, "<html>"),
        ScriptedResponse::sse({textEvent(u"终于"_s), "[DONE]"})},
       u"终于"_s, {0, 500, 1500}},
      {"cut before the first chunk",
       // A declared length the server never reaches: a broken body however
       // the close and the head arrive together.
       {ScriptedResponse(200)
            .header("Content-Type", "text/event-stream")
            .header("Content-Length", "4096")
            .framing(test::Framing::close)
            .bytes(": hello\n")
            .cut(),
        ScriptedResponse::sse({textEvent(u"再来"_s), "[DONE]"})},
       u"再来"_s, {0, 500}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    for (const ScriptedResponse &response : c.responses) server.enqueue(response);
    OpenAiCompatClient client(optionsFor(server));
    const Outcome outcome = awaitAdvancing(collect(client.stream(kMessages)), clock);
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.text(), c.text);
    // Has to be fatal: the loop below indexes the recorded requests by the expected count.
    ASSERT_EQ(server.requestCount(), static_cast<int>(c.requestTimes.size()));
    for (std::size_t i = 0; i < c.requestTimes.size(); ++i) {
      // Times are taken relative to the first request because the clock is shared by all rows and
      // keeps running from one to the next.
      EXPECT_EQ(server.requests()[i].clockMillis - server.requests()[0].clockMillis, c.requestTimes[i]);
      EXPECT_EQ(server.requests()[i].body, server.requests()[0].body);
    }
  }
}

TEST(OpenAiCompatClient, GivesUpAfterThreeAttemptsWithTheRetryCount) {
  ManualClock clock;
  ScopedClock scoped(clock);
  ScriptedHttpServer server;
  // Three replies cover the first attempt and two retries, which is why the message below says 2
  // and the last request comes at 500 + 1000 = 1500 ms.
  for (int i = 0; i < 3; ++i) server.enqueue(ScriptedResponse::json(503, R"({"error":{"message":"满了"}})"));
  OpenAiCompatClient client(optionsFor(server));
  const Outcome outcome = awaitAdvancing(collect(client.stream(kMessages)), clock);
  const LlmException error = outcome.llmError();
  EXPECT_EQ(error.message(), u"模型服务端出错了（503：满了），过会儿再试（已重试 2 次）"_s);
  EXPECT_EQ(error.statusCode(), 503);
  EXPECT_EQ(error.body(), uR"({"error":{"message":"满了"}})"_s);
  ASSERT_EQ(server.requestCount(), 3);
  EXPECT_EQ(server.requests()[2].clockMillis - server.requests()[0].clockMillis, 1500);

  // Nobody listens: every attempt is refused.
  quint16 closedPort = 0;
  {
    // Binding a server and destroying it yields a port number that was valid a moment ago and now
    // has no listener.
    ScriptedHttpServer gone;
    closedPort = gone.port();
  }
  OpenAiCompatClient::Options options = optionsFor(server);
  options.baseUrl = u"http://127.0.0.1:%1/v1"_s.arg(closedPort);
  OpenAiCompatClient unreachable(options);
  const LlmException refused = awaitAdvancing(collect(unreachable.stream(kMessages)), clock).llmError();
  EXPECT_TRUE(refused.message().startsWith(u"连不上模型服务（已重试 2 次）："_s)) << refused.message().toStdString();
  // A refused connection brings no HTTP answer, so there is no status to report.
  EXPECT_FALSE(refused.statusCode().has_value());
}

// A server that closes without a byte of answer: Qt sends such a request
// again by itself, so an attempt may be two requests. The retry count the
// user reads, and the limit, are of the requests that went out.
TEST(OpenAiCompatClient, EmptyRepliesCountEveryRequestSent) {
  ManualClock clock;
  ScopedClock scoped(clock);
  ScriptedHttpServer server;
  // More replies than the limit allows requests, so a client that tried too often would show up in
  // the count.
  for (int i = 0; i < 12; ++i) server.enqueue(ScriptedResponse::empty());
  OpenAiCompatClient client(optionsFor(server));
  const LlmException error = awaitAdvancing(collect(client.stream(kMessages)), clock).llmError();
  const int sent = server.requestCount();
  // The range follows from attempts of one or two requests. Attempts of 1, 1 and 1 make 3; 2 and
  // then 2 make 4, as the second attempt starts with two sent, still below three. The message
  // counts sent - 1 retries, so 4 requests read as 3.
  EXPECT_GE(sent, 3);
  EXPECT_LE(sent, 4) << "no attempt begins once three requests went out";
  EXPECT_TRUE(error.message().startsWith(u"连不上模型服务（已重试 %1 次）："_s.arg(sent - 1)))
      << error.message().toStdString() << " after " << sent << " requests";

  // One empty reply and then an answer: the answer comes through.
  ScriptedHttpServer recovering;
  // Two empty replies make the total the same however they are split: whether the second request
  // is Qt's own resend or a new attempt, the third one gets the answer.
  recovering.enqueue(ScriptedResponse::empty());
  recovering.enqueue(ScriptedResponse::empty());
  recovering.enqueue(ScriptedResponse::sse({textEvent(u"到了"_s), "[DONE]"}));
  OpenAiCompatClient second(optionsFor(recovering));
  const Outcome answered = awaitAdvancing(collect(second.stream(kMessages)), clock);
  ASSERT_FALSE(answered.error);
  EXPECT_EQ(answered.text(), u"到了"_s);
  EXPECT_EQ(recovering.requestCount(), 3);
}

TEST(OpenAiCompatClient, RefusedRequestsFailAtOnceWithTheirText) {
  struct Case {
    int status;
    QByteArray body;
    bool image;
    QString message;
  };
  // The two 400 rows share a body and differ just in the attached image, which alone changes the
  // advice. The 401 body is not JSON and stays out of the message, yet it is still expected in the
  // error's body.
  const std::vector<Case> cases = {
      {400, R"({"error":{"message":"bad"}})", false, u"请求失败（HTTP 400：bad）"_s},
      {400, R"({"error":{"message":"bad"}})", true,
       u"这个模型可能不支持图片，或者这张图太大了。去设置里换一个能看图的试试（bad）"_s},
      {401, "Unauthorized", false, u"这个 API Key 不对或没权限，去设置里检查一下"_s},
      {402, R"({"error":{"message":"余额不足"}})", false, u"账户余额不足了（余额不足）"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedHttpServer server;
    // A declared Latin-1 charset must not garble the UTF-8 detail.
    server.enqueue(ScriptedResponse::text(c.status, c.body, "application/json; charset=iso-8859-1"));
    OpenAiCompatClient client(optionsFor(server));
    QList<ChatMessage> messages = kMessages;
    if (c.image) messages.append(ChatMessage::user(u"图"_s, {.images = {{u"AAAA"_s, u"image/png"_s}}}));
    const LlmException error = test::await(collect(client.stream(messages))).llmError();
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.statusCode(), c.status);
    EXPECT_EQ(error.body(), QString::fromUtf8(c.body));
    // A single request shows that these statuses are not retried, so the test needs no manual
    // clock.
    EXPECT_EQ(server.requestCount(), 1);
  }
}

// A refusal whose body never ends: its start (whole characters only) is
// the error's detail, and the stream fails instead of waiting on it.
TEST(OpenAiCompatClient, ARefusedRequestsBodyIsReadOnlyToItsStart) {
  ScriptedHttpServer server;
  // Each 中 takes three bytes in UTF-8, so this is 90,000 bytes, well past the part that is kept.
  const QString body = QString(30'000, u'中');
  server.enqueue(ScriptedResponse(400).header("Content-Type", "text/plain; charset=utf-8").bytes(body.toUtf8()).hold());
  OpenAiCompatClient client(optionsFor(server));
  const LlmException error = test::await(collect(client.stream(kMessages))).llmError();
  EXPECT_EQ(error.statusCode(), 400);
  // 65,535 / 3 is 21,845 characters exactly. One or two bytes beyond that would be the start of a
  // split character, which must not show up in the text.
  EXPECT_EQ(error.body(), body.left(65'535 / 3));
}

TEST(OpenAiCompatClient, A404AddsWhatTheAccountCanUse) {
  const QString notFound =
      u"地址或模型名不对（HTTP 404：model gone）。最可能是模型名过期了，或者这个模型要充值/没给账户开通——有些平台对这两种情况统一回 404。去设置里点「拉取模型列表」，挑一个你的账号现在真能用的名字，顺便对一下地址。"_s;
  // Ten chat models against a hint of at most eight names: chat-9 and chat-10 are cut off. The two
  // other kinds at the end are not chat models; that such ids are filtered out shows in the "only
  // embeddings" row, where the list counts as empty.
  Json models = Json::array();
  for (int i = 1; i <= 10; ++i) models.push_back(Json{{"id", "chat-" + std::to_string(i)}});
  models.push_back(Json{{"id", "text-embedding-3"}});
  models.push_back(Json{{"id", "whisper-1"}});
  struct Case {
    const char *name;
    ScriptedResponse models;
    QString hint;
  };
  const std::vector<Case> cases = {
      {"ten chat models",
       ScriptedResponse::json(200, QByteArray::fromStdString(dumpJson(Json{{"data", models}}))),
       u"（你的账号可用：chat-1、chat-2、chat-3、chat-4、chat-5、chat-6、chat-7、chat-8）"_s},
      {"listing refused", ScriptedResponse::json(401, "{}"), u"（拉模型列表也失败了（HTTP 401））"_s},
      {"only embeddings", ScriptedResponse::json(200, R"({"data":[{"id":"embed-1"}]})"), u"（模型列表是空的）"_s},
      {"not JSON", ScriptedResponse::text(200, "<html>"), u"（拉模型列表没成功：返回的不是 JSON）"_s},
      {"no answer in time", ScriptedResponse(200).hold(), u"（拉模型列表没成功：1 秒内没有回应）"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    // Answers are tied to paths here, so the chat request and the listing each get their own
    // regardless of order.
    server.onPath("/v1/chat/completions", ScriptedResponse::json(404, R"({"error":{"message":"model gone"}})"));
    server.onPath("/v1/models", c.models);
    OpenAiCompatClient::Options options = optionsFor(server);
    // A base that already names the chat endpoint must still lead to /v1/models; otherwise the
    // listing would miss the scripted answer.
    options.baseUrl = server.url(u"/v1/chat/completions"_s);
    // The "1 秒" in the last row's hint is this value in seconds, so the two must change together.
    options.modelHintTimeoutMs = 1000;
    OpenAiCompatClient client(options);
    const LlmException error = test::await(collect(client.stream(kMessages))).llmError();
    EXPECT_EQ(error.message(), notFound + c.hint);
    // The status stays that of the chat request, even in the row where the listing itself was
    // refused with 401.
    EXPECT_EQ(error.statusCode(), 404);
    // One chat request and one listing: neither the 404 nor a failed listing is tried again.
    ASSERT_EQ(server.requestCount(), 2);
    const test::RecordedRequest &listing = server.requests()[1];
    EXPECT_EQ(listing.method, "GET");
    EXPECT_EQ(listing.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(listing.header("Accept"), "application/json");
  }
}

TEST(OpenAiCompatClient, NeverRetriesOnceTheAnswerBegan) {
  struct Case {
    const char *name;
    ScriptedResponse response;
    qint64 idleMs;
    QString message;  // what the message starts with
    // Qt takes a close that reaches it together with the last data for the
    // body's end, so a cut may also show as an answer ended unfinished.
    bool mayEndUnfinished = false;
  };
  // The idle limit is one second just in the row that tests it. The other rows use 300 seconds so
  // that silence cannot end them before the scripted event does.
  const std::vector<Case> cases = {
      {"cut after the first chunk", ScriptedResponse::sse({textEvent(u"半"_s)}).delay(20).cut(), 300'000,
       u"模型服务的回答断了："_s, true},
      {"error event mid-stream", ScriptedResponse::sse({textEvent(u"半"_s), R"({"error":{"message":"内容违规"}})"}),
       300'000, u"模型服务回答到一半报错了（内容违规）"_s},
      {"silent for too long", ScriptedResponse::sse({textEvent(u"半"_s)}).hold(), 1000,
       u"模型服务的回答断了：超过 1 秒没有收到任何数据"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.enqueue(c.response);
    OpenAiCompatClient::Options options = optionsFor(server);
    options.idleTimeoutMs = c.idleMs;
    OpenAiCompatClient client(options);
    const Outcome outcome = test::await(collect(client.stream(kMessages)));
    EXPECT_EQ(outcome.text(), u"半"_s);
    // A second request would start the answer over and hand the caller 半 twice.
    EXPECT_EQ(server.requestCount(), 1);
    if (c.mayEndUnfinished && !outcome.error) {
      ASSERT_FALSE(outcome.chunks.empty());
      EXPECT_EQ(outcome.chunks.back(), LlmChunk(DoneChunk{u"incomplete"_s}));
      continue;
    }
    const LlmException error = outcome.llmError();
    EXPECT_TRUE(error.message().startsWith(c.message)) << error.message().toStdString();
    // The 200 had arrived before the failure, but it does not describe it, so the error carries no
    // status.
    EXPECT_FALSE(error.statusCode().has_value());
  }
}

TEST(OpenAiCompatClient, StopAbortsTheRequestMidStream) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedResponse::sse({textEvent(u"第一段"_s)}).hold());
  OpenAiCompatClient client(optionsFor(server));
  StopSource stop;
  // collect keeps a pointer to stop, which has to outlive the task; here the await finishes first.
  // The reply is held open, so the stop is what ends the stream.
  const Outcome outcome = test::await(collect(client.stream(kMessages, {}, stop.token()), &stop));
  ASSERT_FALSE(outcome.error);
  const std::vector<LlmChunk> expected = {TextChunk{u"第一段"_s}};
  EXPECT_EQ(outcome.chunks, expected);  // no DoneChunk after a stop
  // The server learns of the closed connection in a later turn of the event loop, so the count has
  // to be waited for.
  EXPECT_TRUE(test::pumpUntil([&] { return server.clientClosesMidResponse() == 1; }));
  EXPECT_EQ(server.requestCount(), 1);
}

TEST(OpenAiCompatClient, StopDuringTheRetryWaitEndsTheStream) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedResponse::json(503, "{}"));
  OpenAiCompatClient::Options options = optionsFor(server);
  // Asks for the longer wait of a much later attempt, so that the stop falls inside it. The token
  // is passed on because it is what lets the wait end early.
  options.retryDelay = [](int attempt, StopToken stop) { return OpenAiCompatClient::defaultRetryDelay(attempt + 20, stop); };
  OpenAiCompatClient client(options);
  StopSource stop;
  // The task is kept without being awaited, so the test can pump events and request the stop while
  // it runs.
  QCoro::Task<Outcome> running = collect(client.stream(kMessages, {}, stop.token()));
  ASSERT_TRUE(test::pumpUntil([&] { return server.responsesCompleted() == 1; }));
  // The server has finished sending, but the client still has to read the 503 and enter its wait.
  test::pump(50);
  stop.requestStop();
  const Outcome outcome = test::await(std::move(running));
  // Stopping is not a failure: the pending 503 is dropped and the stream ends with no chunks and
  // no error.
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.chunks.empty());
  EXPECT_EQ(server.requestCount(), 1);
}

TEST(OpenAiCompatClient, SeveralStreamsOfOneClientRunAtOnce) {
  ScriptedHttpServer server;
  for (const char *name : {"甲", "乙", "丙"}) {
    const QString text = QString::fromUtf8(name);
    // Each reply repeats its own text after a pause, which keeps the three streams open together.
    // If they were mixed up, a result would read 甲乙 instead of 甲甲.
    server.enqueue(ScriptedResponse::sse({textEvent(text)}).delay(60).event(textEvent(text)).event("[DONE]"));
  }
  OpenAiCompatClient client(optionsFor(server));
  std::vector<QCoro::Task<Outcome>> streams;
  for (int i = 0; i < 3; ++i) streams.push_back(collect(client.stream(kMessages)));
  const std::vector<Outcome> outcomes = test::await(whenAll(std::move(streams)));
  QStringList texts;
  for (const Outcome &outcome : outcomes) {
    EXPECT_FALSE(outcome.error);
    texts.append(outcome.text());
  }
  // Which stream gets which reply depends on the order in which the requests arrive, so the texts
  // are compared sorted.
  texts.sort();
  EXPECT_EQ(texts, (QStringList{u"丙丙"_s, u"乙乙"_s, u"甲甲"_s}));
  // Three connections show that the streams overlapped; run one after another they could have
  // shared one.
  EXPECT_EQ(server.connectionCount(), 3);
}

}  // namespace
}  // namespace q7
