/*
 * Runs ToolContext::fetch against a scripted local server and pins down its rules for schemes,
 * size, decoding, redirects and time limits. A test that needs answers scripts its paths before it
 * fetches. Failures mostly go through errorOf, which turns the thrown error into one string that
 * can be compared. The last test leaves HTTP aside and checks which state a forked context shares
 * with its parent and which it starts anew.
 */
#include "core/tools/tool_context.h"

#include <gtest/gtest.h>

#include <QStringDecoder>

#include "core/util/errors.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::ScriptedHttpServer;
using test::ScriptedResponse;

// The Services are left empty, so these tests show that a fetch needs no hook runner, log sink or
// user callback.
std::shared_ptr<ToolContext> makeContext() { return std::make_shared<ToolContext>(ToolContext::Services{}); }

// Puts the type name before the message, so a test can tell an ArgumentError from an HttpException
// or a TimeoutException by the prefix alone. Only Q7Error is caught: another exception type
// escapes and fails the test. A fetch that succeeds gives the fixed text at the end, which matches
// none of the expected errors.
QString errorOf(std::shared_ptr<ToolContext> context, const QString &url) {
  try {
    test::await(context->fetch(url));
  } catch (const Q7Error &e) {
    return e.typeName() + u": "_s + e.message();
  }
  return u"(no error)"_s;
}

TEST(ToolContextFetch, RefusesWhatIsNotHttp) {
  auto context = makeContext();
  EXPECT_EQ(errorOf(context, u"ftp://x/y"_s), u"ArgumentError: 只支持 http/https，收到的是 ftp"_s);
  // This text has no scheme at all, so it gets the message for a malformed URL and not the one
  // that names a scheme.
  EXPECT_EQ(errorOf(context, u"not a url"_s), u"ArgumentError: URL 不合法：not a url"_s);
}

TEST(ToolContextFetch, StopsReadingAtHalfAMegabyte) {
  ScriptedHttpServer server;
  ScriptedResponse big(200);
  big.header("Content-Type", "text/html");
  for (int i = 0; i < 32; ++i) big.bytes(QByteArray(65'536, 'a'));  // 2 MiB in 64 KiB writes
  server.onPath("/big", big);
  // One byte below the limit of 524,288. Together with /big it fixes the edge: this page must come
  // back whole and unflagged.
  server.onPath("/just-under", ScriptedResponse::text(200, QByteArray(524'287, 'b')));
  auto context = makeContext();

  HttpFetchResult cut = test::await(context->fetch(server.url(u"/big"_s)));
  EXPECT_TRUE(cut.truncated);
  // The cut is made between reads, not at the exact byte, so the body may run past the limit by
  // less than one 64 KiB piece. The letters are ASCII, so characters and bytes count the same
  // here.
  EXPECT_GE(cut.body.size(), 524'288);
  EXPECT_LT(cut.body.size(), 524'288 + 65'536);
  EXPECT_EQ(cut.contentType, u"text/html"_s);
  EXPECT_EQ(cut.status, 200);

  HttpFetchResult whole = test::await(context->fetch(server.url(u"/just-under"_s)));
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.body.size(), 524'287);
}

TEST(ToolContextFetch, DecodesAsUtf8AndFlagsGarbledPages) {
  ScriptedHttpServer server;
  QStringEncoder gbk("GBK");
  ASSERT_TRUE(gbk.isValid());
  // Each 中 takes two bytes in GBK, so the page has 400 bytes, and they do not form valid UTF-8.
  // The charset in the header is right, yet the page is still expected to be flagged, because the
  // body is read as UTF-8 whatever the header says.
  const QByteArray gbkPage = gbk.encode(QString(200, u'中'));
  server.onPath("/gbk", ScriptedResponse::text(200, gbkPage, "text/html; charset=gbk"));
  // One invalid byte among 1,000 must not flag the page. The flag is for pages that are largely
  // unreadable, not for a single slip.
  QByteArray oneStray = QString(999, u'x').toUtf8();
  oneStray.insert(500, '\xff');
  server.onPath("/stray", ScriptedResponse::text(200, oneStray, "text/html; charset=iso-8859-1"));
  server.onPath("/zh", ScriptedResponse::text(200, u"中文页面"_s.toUtf8(), "text/html; charset=iso-8859-1"));
  server.onPath("/empty", ScriptedResponse::text(204, {}));
  auto context = makeContext();

  EXPECT_TRUE(test::await(context->fetch(server.url(u"/gbk"_s))).garbled);
  EXPECT_FALSE(test::await(context->fetch(server.url(u"/stray"_s))).garbled);
  // The header claims iso-8859-1 but the bytes are UTF-8. Obeying the header would give mojibake
  // here.
  EXPECT_EQ(test::await(context->fetch(server.url(u"/zh"_s))).body, u"中文页面"_s);
  HttpFetchResult empty = test::await(context->fetch(server.url(u"/empty"_s)));
  // An empty body has no characters to judge, so the share of bad ones must not be worked out in a
  // way that flags it.
  EXPECT_FALSE(empty.garbled);
  EXPECT_EQ(empty.status, 204);
}

// Redirects are followed hop by hop, each target looked up anew: a host
// name reaches the server under its own name, the headers go with every
// hop, and a chain without end is given up.
TEST(ToolContextFetch, FollowsRedirectsAndSendsItsHeaders) {
  ScriptedHttpServer server;
  // The same server under a second name. It lets the Host header show which name each request was
  // made with.
  const QByteArray named = "http://localhost:" + QByteArray::number(server.port());
  server.onPath("/old", ScriptedResponse::redirect(302, "/new"));
  server.onPath("/far", ScriptedResponse::redirect(301, named + "/new"));
  server.onPath("/new", ScriptedResponse::text(200, "moved here"));
  server.onPath("/loop", ScriptedResponse::redirect(307, "/loop"));
  server.onPath("/nowhere", ScriptedResponse::redirect(302, "ftp://127.0.0.1/file"));
  auto context = makeContext();
  struct Case {
    QString url;
    QList<QByteArray> steps;  // the paths asked, repeats of one step joined
    QByteArray host;          // the Host header of the last step
  };
  const QByteArray byNumber = "127.0.0.1:" + QByteArray::number(server.port());
  const QByteArray byName = "localhost:" + QByteArray::number(server.port());
  for (const Case &row : {Case{server.url(u"/old"_s), {"/old", "/new"}, byNumber},
                          Case{QString::fromLatin1(named) + u"/old"_s, {"/old", "/new"}, byName},
                          Case{server.url(u"/far"_s), {"/far", "/new"}, byName}}) {
    SCOPED_TRACE(row.url.toStdString());
    // The server's request list grows over the rows, so this mark separates the requests of this
    // row from the earlier ones.
    const std::size_t before = server.requests().size();
    HttpFetchResult result = test::await(context->fetch(row.url));
    EXPECT_EQ(result.body, u"moved here"_s);
    // The network stack sends a request again on a new connection when a
    // kept-alive one closes under it, so repeats of one step are not counted.
    QList<QByteArray> steps;
    for (std::size_t i = before; i < server.requests().size(); ++i) {
      const test::RecordedRequest &request = server.requests()[i];
      // Only neighbours that are equal are joined: /old, /old, /new becomes /old, /new, while a
      // return to an earlier path would still show up.
      if (steps.isEmpty() || steps.last() != request.path()) steps << request.path();
      EXPECT_EQ(request.header("accept-language"), "zh-CN,zh;q=0.9,en;q=0.8");
      EXPECT_TRUE(request.header("user-agent").startsWith("Mozilla/5.0 (Windows NT 10.0"));
    }
    EXPECT_EQ(steps, row.steps);
    EXPECT_EQ(server.requests().back().header("host"), row.host);
  }

  EXPECT_EQ(errorOf(context, server.url(u"/loop"_s)),
            u"HttpException: 网页跳转了 10 次还没到头，不再跟了："_s + server.url(u"/loop"_s));
  // The scheme rule holds for redirect targets too, but the error is an HttpException here, since
  // the caller's own URL was fine.
  EXPECT_EQ(errorOf(context, server.url(u"/nowhere"_s)), u"HttpException: 网页要跳转到一个打不开的地址：ftp://127.0.0.1/file"_s);
}

// A name no resolver knows is a sentence, not a hang.
TEST(ToolContextFetch, AnUnknownHostIsAnError) {
  // The .invalid ending is reserved and never resolves. Only the start of the message is compared,
  // because the words in the bracket are not fixed by this test.
  const QString error = errorOf(makeContext(), u"http://q7-no-such-host.invalid/"_s);
  EXPECT_TRUE(error.startsWith(u"HttpException: 找不到「q7-no-such-host.invalid」这个网站的地址（"_s)) << error.toStdString();
}

TEST(ToolContextFetch, OnlyTheStartOfTheResponseIsTimed) {
  ScriptedHttpServer server;
  server.onPath("/late", ScriptedResponse(200).delay(1'500).bytes("late"));
  ScriptedResponse slowBody(200);
  slowBody.bytes("a").delay(600).bytes("b").delay(600).bytes("c");
  server.onPath("/slow-body", slowBody);
  auto context = makeContext();
  // /late waits 1,500 ms before its first bytes and exceeds this limit. /slow-body sends "a" at
  // once and then takes 1,200 ms more, three times the limit, and must still arrive whole.
  context->fetchTimeout = std::chrono::milliseconds(400);
  EXPECT_TRUE(errorOf(context, server.url(u"/late"_s)).startsWith(u"TimeoutException: "_s));
  EXPECT_EQ(test::await(context->fetch(server.url(u"/slow-body"_s))).body, u"abc"_s);
}

TEST(ToolContextFetch, ConnectionRefusedIsAnError) {
  auto context = makeContext();
  // A port nobody listens on.
  QTcpServer probe;
  // The system picks a free port. The number must be read before close, and close must come before
  // the fetch, or the connection would be accepted.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const QString dead = u"http://127.0.0.1:%1/"_s.arg(probe.serverPort());
  probe.close();
  EXPECT_TRUE(errorOf(context, dead).startsWith(u"HttpException: "_s));
}

TEST(ToolContextFetch, ConnectionBrokenPartwayIsAnError) {
  ScriptedHttpServer server;
  ScriptedResponse broken(200);
  // A declared length the server never reaches: broken however the close and
  // the data arrive together.
  broken.header("Content-Length", "4096").framing(test::Framing::close).bytes("the first half").cut();
  server.onPath("/broken", broken);
  auto context = makeContext();
  EXPECT_TRUE(errorOf(context, server.url(u"/broken"_s)).startsWith(u"HttpException: "_s));
}

TEST(ToolContext, ForkSharesStateButNotTheUserChannels) {
  ToolContext::Services services;
  services.askQuestion = [](UserQuestion) -> QCoro::Task<UserAnswer> { co_return UserAnswer{}; };
  auto parent = std::make_shared<ToolContext>(services);
  // These values differ from those of a fresh context, so the checks on the child can tell a reset
  // from a copy.
  parent->hookRetries = 2;
  parent->hookAbort = u"x"_s;
  auto child = parent->fork(nullptr);
  EXPECT_FALSE(child->askQuestion());
  EXPECT_FALSE(child->askApproval());
  EXPECT_FALSE(child->clipboard());
  EXPECT_EQ(child->hookRetries, 0);
  EXPECT_FALSE(child->hookAbort);
  EXPECT_FALSE(child->todos().replace({{u"a"_s, TodoStatus::pending}}, u"目标"_s));
  child->files().noteRead(u"/p"_s, 1, u"1-00000000"_s);
  EXPECT_EQ(parent->todos().goal(), u"目标"_s);
  EXPECT_TRUE(parent->files().recordFor(u"/p"_s));
}

}  // namespace
}  // namespace q7
