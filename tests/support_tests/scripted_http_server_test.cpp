/*
 * Runs a scripted HTTP server against Qt's network client, a plain socket and the reply reader,
 * and checks both what goes over the wire and what the reader reports. A test queues its answers,
 * or ties them to a path, before it sends a request, then compares the received bytes with the
 * server's record of requests, connections and closes. Most requests go through a small coroutine
 * that drains a reply piece by piece; malformed or cut answers are read raw where Qt would hide
 * the detail. Each test builds its own server, so counts start at zero and the first recorded
 * request is its own.
 */
#include "support/scripted_http_server.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include "core/util/network_reply.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7::test {
namespace {

// The error is the reader's transport error, not a verdict on the status: a 503 that arrives whole
// with its body leaves it at NoError.
struct Fetched {
  int status = 0;
  QByteArray body;
  QList<QByteArray> pieces;  // as the reader handed them out
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// The request, method and body are taken by value so that they live in the coroutine frame across
// its suspensions. The manager is only pointed to and must outlive the task.
QCoro::Task<Fetched> fetch(QNetworkAccessManager *manager, QNetworkRequest request, QByteArray method, QByteArray body) {
  ReplyReader reader(manager->sendCustomRequest(request, method, body));
  Fetched result;
  for (;;) {
    QByteArray piece = co_await reader.next();
    // An empty piece is the reader's end mark, for a failed reply as well as a finished one, so
    // status and error are read after the loop.
    if (piece.isEmpty()) break;
    result.pieces.append(piece);
    result.body += piece;
  }
  result.status = reader.status();
  result.error = reader.transportError();
  co_return result;
}

Fetched get(QNetworkAccessManager &manager, const QString &url) {
  return await(fetch(&manager, QNetworkRequest(QUrl(url)), "GET", {}));
}

// Qt's client retries a GET whose connection drops at some moments and ends
// a cut chunked body quietly at others, so what the server puts on the wire
// is checked on a plain socket.
QByteArray exchange(const ScriptedHttpServer &server, const QByteArray &requests) {
  // Returns only once the connection is closed, so the request must ask for the close or the
  // script must cut; otherwise the pump runs to its limit and the expectation fails. The bytes
  // come back as sent, status line, headers and chunk sizes included.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  EXPECT_TRUE(socket.waitForConnected(5000));
  socket.write(requests);
  QByteArray received;
  // QTcpSocket buffers the write and sends it from the event loop, which this wait runs.
  EXPECT_TRUE(pumpUntil([&] {
    received += socket.readAll();
    return socket.state() == QAbstractSocket::UnconnectedState;
  }));
  return received + socket.readAll();
}

TEST(ScriptedHttpServer, AnswersEachFramingAndRecordsTheRequest) {
  struct Case {
    const char *name;
    ScriptedResponse response;
    QByteArray body;
  };
  std::vector<Case> cases = {
      {"content length", ScriptedResponse::text(200, "hello"), "hello"},
      {"chunked with delays",
       ScriptedResponse(200).framing(Framing::chunked).bytes("ab").delay(30).bytes("cd").delay(30).bytes("ef"),
       "abcdef"},
      {"closed by server", ScriptedResponse(200).framing(Framing::close).bytes("one").delay(20).bytes("two"),
       "onetwo"},
      {"slow first byte", ScriptedResponse(200).delay(150).bytes("late"), "late"},
      {"status with body", ScriptedResponse::json(503, R"({"error":"busy"})"), R"({"error":"busy"})"},
  };
  // A fresh server and manager for each case keep the request count at one and stop a kept
  // connection from carrying over.
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    QNetworkAccessManager manager;
    server.enqueue(c.response);
    const Fetched fetched = get(manager, server.url(u"/x?q=1"_s));
    EXPECT_EQ(fetched.body, c.body);
    EXPECT_EQ(fetched.status, c.response.status());
    EXPECT_EQ(fetched.error, QNetworkReply::NoError);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path(), "/x");
    // The target keeps the query, while path() above gives the same request without it.
    EXPECT_EQ(server.requests()[0].target, "/x?q=1");
  }
}

TEST(ScriptedHttpServer, ReaderHandsOutBytesAsTheyArrive) {
  ScriptedHttpServer server;
  QNetworkAccessManager manager;
  // The 80 ms gaps keep the events from merging into one read: three events of 9 bytes come out as
  // three pieces, 27 bytes in all.
  server.enqueue(ScriptedResponse::sse({"1"}).delay(80).event("2").delay(80).event("3"));
  const Fetched fetched = get(manager, server.url(u"/sse"_s));
  EXPECT_EQ(fetched.body, "data: 1\n\ndata: 2\n\ndata: 3\n\n");
  EXPECT_EQ(fetched.pieces.size(), 3);
}

TEST(ScriptedHttpServer, RecordsBodiesAndHeadersInOrderOverOneKeptConnection) {
  ScriptedHttpServer server;
  QNetworkAccessManager manager;
  server.enqueue(ScriptedResponse::text(200, "first"));
  server.enqueue(ScriptedResponse::text(201, "second"));
  QNetworkRequest request(QUrl(server.url(u"/post"_s)));
  request.setRawHeader("X-One", "1");
  request.setRawHeader("X-Two", "2");
  const Fetched first = await(fetch(&manager, request, "POST", "{\"a\":\"中文\"}"));
  // Sent only after the first answer has been read to its end, which leaves the connection free
  // for reuse; two overlapping requests would make Qt open a second one.
  const Fetched second = await(fetch(&manager, request, "POST", "again"));
  EXPECT_EQ(first.body, "first");
  EXPECT_EQ(second.status, 201);
  ASSERT_EQ(server.requestCount(), 2);
  EXPECT_EQ(server.requests()[0].body, "{\"a\":\"中文\"}");
  EXPECT_EQ(server.requests()[1].body, "again");
  // Set as "X-Two" and looked up in lower case, so the lookup must not depend on the case the
  // client used.
  EXPECT_EQ(server.requests()[0].header("x-two"), "2");
  const QList<QByteArray> names = server.requests()[0].headerNames();
  EXPECT_LT(names.indexOf("x-one"), names.indexOf("x-two"));
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_EQ(server.requests()[1].connection, 1);
}

TEST(ScriptedHttpServer, ReadsChunkedAndPipelinedRequestsFromARawSocket) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedResponse::text(200, "one"));
  server.enqueue(ScriptedResponse(200).framing(Framing::chunked).bytes("t").delay(20).bytes("wo"));
  // Two requests in one write: a chunked body, then a sized one that asks
  // the server to close afterwards.
  const QByteArray received = exchange(
      server, "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
              "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\n\r\n"
              "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  ASSERT_EQ(server.requestCount(), 2);
  // The chunks of 3 and 4 bytes join to "abcdefg"; the ";ext=1" after the second size is a chunk
  // extension and must not reach the body.
  EXPECT_EQ(server.requests()[0].body, "abcdefg");
  EXPECT_EQ(server.requests()[1].body, "hi");
  EXPECT_EQ(server.requests()[1].connection, 1);
  EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n")) << received.toStdString();
  EXPECT_TRUE(received.contains("\r\n\r\none"));
  // Each bytes() step goes out as a chunk of its own, "t" with size 1 and "wo" with size 2, and
  // the zero chunk ends the body.
  EXPECT_TRUE(received.endsWith("1\r\nt\r\n2\r\nwo\r\n0\r\n\r\n")) << received.toStdString();
  EXPECT_EQ(server.responsesCompleted(), 2);
  // The server closes here, as the second request asked, so no close is counted for the client.
  EXPECT_EQ(server.clientCloses(), 0);
}

TEST(ScriptedHttpServer, ACutClosesTheConnectionBeforeTheBodyEnds) {
  struct Case {
    const char *name;
    ScriptedResponse response;
    QByteArray framingHeader;
    QByteArray tail;  // the last bytes before the close
  };
  const std::vector<Case> cases = {
      {"chunked", ScriptedResponse(200).bytes("part").delay(20).cut(), "Transfer-Encoding: chunked", "\r\n\r\n4\r\npart\r\n"},
      {"content length", ScriptedResponse(200).framing(Framing::contentLength).bytes("abc").cut().bytes("def"),
       "Content-Length: 6", "\r\n\r\nabc"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    server.enqueue(c.response);
    // The request does not ask for a close, so it is the cut that ends the exchange.
    const QByteArray received = exchange(server, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n")) << received.toStdString();
    EXPECT_TRUE(received.contains(c.framingHeader)) << received.toStdString();
    // The tail starts at the blank line after the headers, so it pins the whole body: "part"
    // without the closing zero chunk, or 3 of the 6 declared bytes, the length counting "def"
    // although it comes after the cut.
    EXPECT_TRUE(received.endsWith(c.tail)) << received.toStdString();
    EXPECT_EQ(server.responsesCompleted(), 0);
    EXPECT_EQ(server.clientCloses(), 0);
  }
}

TEST(ScriptedHttpServer, ScriptsByPathAndKeepsTheLastOne) {
  ScriptedHttpServer server;
  QNetworkAccessManager manager;
  server.onPath("/a", ScriptedResponse::text(200, "a1"));
  server.onPath("/a", ScriptedResponse::text(200, "a2"));
  server.enqueue(ScriptedResponse::text(200, "queued"));
  // A path's own script goes before the queue: "queued" was already waiting and is still there for
  // "/b".
  EXPECT_EQ(get(manager, server.url(u"/a"_s)).body, "a1");
  EXPECT_EQ(get(manager, server.url(u"/b"_s)).body, "queued");
  EXPECT_EQ(get(manager, server.url(u"/a"_s)).body, "a2");
  // The last answer for a path is repeated, while a queued one is used up, so the second "/b"
  // below gets a 500 and is counted as unscripted.
  EXPECT_EQ(get(manager, server.url(u"/a"_s)).body, "a2");
  const Fetched unscripted = get(manager, server.url(u"/b"_s));
  EXPECT_EQ(unscripted.status, 500);
  EXPECT_EQ(server.unscriptedCount(), 1);
}

TEST(ScriptedHttpServer, RedirectsAreFollowed) {
  ScriptedHttpServer server;
  QNetworkAccessManager manager;
  // Scripted by path and not queued, so a repeated request for "/old" gets the same redirect again
  // and does not take the answer meant for "/new".
  server.onPath("/old", ScriptedResponse::redirect(302, "/new"));
  server.onPath("/new", ScriptedResponse::text(200, "moved"));
  const Fetched fetched = get(manager, server.url(u"/old"_s));
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, "moved");
  // Qt sometimes sends the first request twice under load; what matters is
  // that the Location was followed.
  ASSERT_GE(server.requestCount(), 2);
  EXPECT_EQ(server.requests()[0].path(), "/old");
  EXPECT_EQ(server.requests().back().path(), "/new");
}

TEST(ScriptedHttpServer, SeesTheClientCloseAHeldResponse) {
  ScriptedHttpServer server;
  QNetworkAccessManager manager;
  server.enqueue(ScriptedResponse::sse({"first"}).hold());
  StopSource stop;
  auto reader = std::make_shared<ReplyReader>(manager.get(QNetworkRequest(QUrl(server.url(u"/held"_s)))), stop.token());
  const QByteArray first = await(reader->next());
  EXPECT_EQ(first, "data: first\n\n");
  EXPECT_EQ(server.clientClosesMidResponse(), 0);
  stop.requestStop();
  // Checked without running the event loop in between: the stop must finish the reader before
  // requestStop() returns.
  EXPECT_TRUE(reader->finished());
  EXPECT_TRUE(reader->stopped());
  EXPECT_EQ(reader->transportError(), QNetworkReply::OperationCanceledError);
  EXPECT_TRUE(await(reader->next()).isEmpty());
  // The server learns of the close through the event loop, so this count needs a wait where the
  // reader's state did not.
  EXPECT_TRUE(pumpUntil([&] { return server.clientClosesMidResponse() == 1; }));
}

TEST(ReplyReader, IdleLimitAbortsAStalledReplyAndAStopBeforeTheStartAbortsAtOnce) {
  ScriptedHttpServer server;
  QNetworkAccessManager manager;
  server.enqueue(ScriptedResponse::sse({"x"}).hold());
  // Long enough that a loaded machine still delivers the first event in time.
  ReplyReader stalled(manager.get(QNetworkRequest(QUrl(server.url(u"/stall"_s)))), {}, {.idleMs = 1'000});
  // The limit ends the read without throwing, and the event received before the stall is still
  // handed over.
  const QByteArray all = await(stalled.readAll());
  EXPECT_EQ(all, "data: x\n\n");
  EXPECT_TRUE(stalled.timedOut());
  EXPECT_EQ(stalled.transportError(), QNetworkReply::TimeoutError);

  StopSource stop;
  stop.requestStop();
  server.enqueue(ScriptedResponse::text(200, "never read"));
  ReplyReader stoppedEarly(manager.get(QNetworkRequest(QUrl(server.url(u"/early"_s)))), stop.token());
  // The token was stopped before the reader was built, so the reply is already finished here,
  // before any event is handled.
  EXPECT_TRUE(stoppedEarly.finished());
  EXPECT_TRUE(await(stoppedEarly.readAll()).isEmpty());
  EXPECT_EQ(stoppedEarly.transportError(), QNetworkReply::OperationCanceledError);
}

TEST(ReplyReader, ABodyCutShortOfItsDeclaredLengthIsBroken) {
  // Qt may read the close with the last bytes and end the reply cleanly;
  // the reader must see the cut either way. A POST, which Qt never sends
  // twice.
  const std::vector<std::pair<const char *, ScriptedResponse>> cases = {
      {"close with the data", ScriptedResponse(200).framing(Framing::close).header("Content-Length", "100").bytes("abc").cut()},
      {"close later",
       ScriptedResponse(200).framing(Framing::close).header("Content-Length", "100").bytes("abc").delay(30).cut()},
  };
  for (const auto &[name, response] : cases) {
    SCOPED_TRACE(name);
    ScriptedHttpServer server;
    QNetworkAccessManager manager;
    server.enqueue(response);
    ReplyReader reader(manager.post(QNetworkRequest(QUrl(server.url(u"/cut"_s))), QByteArray("x")));
    // Three of the 100 declared bytes arrive; they are kept, and the shortfall shows in the error
    // instead.
    EXPECT_EQ(await(reader.readAll()), "abc");
    EXPECT_EQ(reader.transportError(), QNetworkReply::RemoteHostClosedError);
    EXPECT_FALSE(reader.errorText().isEmpty());
    EXPECT_EQ(server.requestCount(), 1);
  }
}

TEST(ReplyReader, ReportsARefusedConnectionAsATransportError) {
  quint16 port = 0;
  {
    // Destroying this server frees a port that was just in use, so nothing listens there when the
    // request goes out.
    ScriptedHttpServer closed;
    port = closed.port();
  }
  QNetworkAccessManager manager;
  ReplyReader reader(manager.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1/"_s.arg(port)))));
  // Must return although no response head ever comes; the status then stays 0.
  await(reader.waitForHead());
  EXPECT_TRUE(await(reader.readAll()).isEmpty());
  EXPECT_EQ(reader.status(), 0);
  EXPECT_EQ(reader.transportError(), QNetworkReply::ConnectionRefusedError);
}

TEST(AbortOnStop, AbortsARunningReplyAndOutlivesADeletedOne) {
  ScriptedHttpServer server;
  QNetworkAccessManager manager;
  server.enqueue(ScriptedResponse(200).hold());
  server.enqueue(ScriptedResponse::text(200, "done"));
  StopSource stop;
  QNetworkReply *held = manager.get(QNetworkRequest(QUrl(server.url(u"/held"_s))));
  StopCallback guard = abortOnStop(held, stop.token());
  // The queue answers in order of arrival, so the second request waits until the first has taken
  // the held answer.
  ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
  QNetworkReply *other = manager.get(QNetworkRequest(QUrl(server.url(u"/other"_s))));
  StopCallback otherGuard = abortOnStop(other, stop.token());
  ASSERT_TRUE(pumpUntil([&] { return other->isFinished(); }));
  // otherGuard is still registered with the stop source, so the stop below runs with this reply
  // gone and must not touch it.
  delete other;
  stop.requestStop();
  EXPECT_TRUE(held->isFinished());
  EXPECT_EQ(held->error(), QNetworkReply::OperationCanceledError);
  delete held;
  // Only the held answer was under way when its client left; the other had completed, so the count
  // is one.
  EXPECT_TRUE(pumpUntil([&] { return server.clientClosesMidResponse() == 1; }));
}

}  // namespace
}  // namespace q7::test
