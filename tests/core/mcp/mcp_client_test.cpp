// The client against a python fake that does what no real server does:
// noise on its output, requests of its own, answers out of order or never,
// a crash mid-request and floods of error output.

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include "core/mcp/mcp_client.h"
#include "core/mcp/mcp_exception.h"
#include "core/mcp/stdio_mcp_transport.h"
#include "mcp_peers.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

template <typename T>
QString failureOf(QCoro::Task<T> task) {
  try {
    test::await(std::move(task));
  } catch (const McpException &error) {
    return error.message();
  }
  ADD_FAILURE() << "expected an McpException";
  return {};
}

class FakeMcpServer : public ::testing::Test {
 protected:
  void start(const QString &variant = u"normal"_s) {
    test::requirePeer(test::fakeMcpServer());
    transport_ = StdioMcpTransport::start(test::python3(), {test::fakeMcpServer(), variant},
                                          {{u"PYTHONIOENCODING"_s, u"utf-8"_s}});
    client_ = std::make_unique<McpClient>(transport_, McpClient::ApprovalReasonFor{},
                                          McpClient::Options{30'000, &clock_});
    test::await(client_->connect(u"fake"_s));
  }

  void TearDown() override {
    if (client_) test::await(client_->close());
  }

  McpCallResult call(const QString &name, Json arguments = Json::object()) {
    return test::await(client_->callTool(name, std::move(arguments)));
  }

  std::shared_ptr<test::RunningCall> startCall(const QString &name) { return test::startCall(*client_, name); }

  ManualClock clock_;  // outlives the client, whose time-outs sleep on it
  std::shared_ptr<StdioMcpTransport> transport_;
  std::unique_ptr<McpClient> client_;
};

TEST_F(FakeMcpServer, SendsTheHandshakeAndNeverAnswersTheServer) {
  start();
  test::await(client_->listTools());
  const McpCallResult received = call(u"received"_s);
  const Json messages = *parseJson(received.text);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(dumpJson(messages[0]),
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
            R"("capabilities":{},"clientInfo":{"name":"tolvane-ai","version":"1.0"}}})");
  EXPECT_EQ(dumpJson(messages[1]), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(dumpJson(messages[2]), R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  EXPECT_EQ(dumpJson(messages[3]),
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"received","arguments":{}}})");
  EXPECT_EQ(client_->label(), u"fake"_s);
}

TEST_F(FakeMcpServer, ListsNamedObjectsWithADefaultSchema) {
  start();
  const QList<McpToolInfo> tools = test::await(client_->listTools());
  ASSERT_EQ(tools.size(), 3);
  EXPECT_EQ(tools[0].name, u"echo"_s);
  EXPECT_EQ(tools[0].description, u"回声"_s);
  EXPECT_EQ(dumpJson(tools[0].inputSchema), R"({"type":"object","properties":{"text":{"type":"string"}}})");
  for (int i : {1, 2}) {
    EXPECT_TRUE(tools[i].description.isEmpty());
    EXPECT_EQ(dumpJson(tools[i].inputSchema), R"({"type":"object","properties":{}})");
  }
  EXPECT_EQ(tools[1].name, u"bare"_s);
  EXPECT_EQ(tools[2].name, u"last"_s);
}

TEST_F(FakeMcpServer, AListingOfAnotherShapeFails) {
  start(u"bad-list"_s);
  EXPECT_EQ(failureOf(client_->listTools()), u"fake 的工具列表读不懂：第 1 个工具的名字不是文字（name）"_s);
}

// A listing or an answer nested 100,000 deep fails its own request with a
// plain message; the connection stays usable.
TEST_F(FakeMcpServer, AnswersNestedTooDeepFailTheirRequestAndNothingElse) {
  start(u"deep-list"_s);
  EXPECT_EQ(failureOf(client_->listTools()), u"fake 的回答嵌套超过 256 层，读不了。"_s);
  EXPECT_EQ(failureOf(client_->callTool(u"deep"_s, Json::object())), u"fake 的回答嵌套超过 256 层，读不了。"_s);
  EXPECT_EQ(call(u"echo"_s, Json{{"text", "还在"}}).text, u"还在"_s);
  EXPECT_FALSE(client_->isPeerClosed());
}

TEST_F(FakeMcpServer, TurnsContentIntoText) {
  start();
  struct Case {
    QString tool;
    QString text;
    bool isError;
  };
  const QList<Case> cases = {
      {u"mixed"_s,
       u"a\n\n（服务端返回了一张图片，这里看不了）\n\n（服务端返回了一个资源链接，这里看不了）\n\nb"_s, false},
      {u"unreadable"_s, u"（服务端返回的内容里没有可读的文字）"_s, false},
      {u"empty"_s, u"（服务端没有返回内容）"_s, false},
      {u"no-content"_s, u"（服务端没有返回内容）"_s, true},
      {u"stringy-error"_s, u"x"_s, false},
      {u"error"_s, u"failed"_s, true},
      {u"result-not-object"_s, u"（服务端没有返回内容）"_s, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tool.toStdString());
    const McpCallResult result = call(c.tool);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.isError, c.isError);
  }
  EXPECT_EQ(call(u"echo"_s, Json{{"text", "中文 ✓ 😀"}}).text, u"中文 ✓ 😀"_s);
}

TEST_F(FakeMcpServer, ServerErrorsNameTheServer) {
  start();
  EXPECT_EQ(failureOf(client_->callTool(u"rpc-error"_s, Json::object())), u"fake 报告了错误（bad）"_s);
  EXPECT_EQ(failureOf(client_->callTool(u"rpc-error-number"_s, Json::object())), u"fake 报告了错误（42）"_s);
  EXPECT_EQ(failureOf(client_->callTool(u"nope"_s, Json::object())), u"fake 报告了错误（unknown tool nope）"_s);
  // An error answer leaves the connection usable.
  EXPECT_EQ(call(u"echo"_s, Json{{"text", "ok"}}).text, u"ok"_s);
}

TEST_F(FakeMcpServer, MatchesAnswersById) {
  start();
  auto held = startCall(u"hold"_s);
  EXPECT_EQ(call(u"release"_s).text, u"released"_s);
  ASSERT_TRUE(test::pumpUntil([&] { return held->done; }));
  ASSERT_TRUE(held->result);
  EXPECT_EQ(held->result->text, u"held"_s);
}

TEST_F(FakeMcpServer, SkipsNoiseAndDropsAnswersNobodyWaitsFor) {
  start();
  EXPECT_EQ(call(u"malformed"_s).text, u"after the noise"_s);
  EXPECT_EQ(client_->droppedAnswers(), 1);  // id 424242; string ids are no answers of ours
  // The server's own request with the id of the waiting call is no answer.
  EXPECT_EQ(call(u"ask-back"_s).text, u"answered"_s);
  EXPECT_EQ(client_->droppedAnswers(), 1);
}

TEST_F(FakeMcpServer, TimesOutAfterThirtySecondsAndDropsTheLateAnswer) {
  start();
  auto held = startCall(u"hold"_s);
  test::pump(50);
  clock_.advance(29'999);
  EXPECT_FALSE(held->done);
  clock_.advance(1);
  ASSERT_TRUE(test::pumpUntil([&] { return held->done; }));
  EXPECT_EQ(held->failure, u"fake 调用工具超过 30 秒没回应"_s);
  // The late answer comes after this one and finds no one waiting.
  EXPECT_EQ(call(u"release"_s).text, u"released"_s);
  ASSERT_TRUE(test::pumpUntil([&] { return client_->droppedAnswers() == 1; }));
  EXPECT_FALSE(client_->isPeerClosed());
}

TEST_F(FakeMcpServer, TimeOutMessageEndsWithTheLastErrorLines) {
  start();
  // Far more than a pipe holds: the server must never block on its errors.
  EXPECT_EQ(call(u"stderr"_s, Json{{"lines", 200'000}}).text, u"written"_s);
  auto never = startCall(u"never"_s);
  test::pump(50);
  clock_.advance(30'000);
  ASSERT_TRUE(test::pumpUntil([&] { return never->done; }));
  EXPECT_EQ(never->failure,
            u"fake 调用工具超过 30 秒没回应（服务端最后几行输出："
            u"err 199995\nerr 199996\nerr 199997\nerr 199998\nerr 199999）"_s);
  EXPECT_EQ(transport_->stderrTail().split(u'\n').size(), 40);
}

TEST_F(FakeMcpServer, ACrashFailsWaitersThenEveryLaterRequest) {
  start();
  const QString words = u"（服务端最后几行输出：crash 46\ncrash 47\ncrash 48\ncrash 49\n最后一行没有换行）"_s;
  EXPECT_EQ(failureOf(client_->callTool(u"crash"_s, Json::object())), u"fake 在调用工具时退出了"_s + words);
  EXPECT_TRUE(client_->isPeerClosed());
  EXPECT_EQ(failureOf(client_->listTools()), u"fake 已经退出了"_s + words);
  // Whoever keeps the connection learns why it is gone, in the same words.
  ASSERT_TRUE(client_->lost().isSet());
  EXPECT_EQ(*client_->lost().peek(), u"fake 已经退出了"_s + words);
}

// The server's own words (English here, as most servers write) stand only
// in brackets, after a sentence of ours that says what happened.
QString outsideBrackets(const QString &text) {
  QString outside;
  int depth = 0;
  for (const QChar c : text) {
    if (c == u'（' || c == u'(') ++depth;
    else if ((c == u'）' || c == u')') && depth > 0) --depth;
    else if (depth == 0) outside += c;
  }
  return outside;
}

TEST(McpClientFailures, AServerThatExitsAtStartIsNamedSoWithItsWordsInBrackets) {
  struct Case {
    const char *name;
    QString script;
    QString message;
  };
  const QList<Case> cases = {
      {"a missing module",
       uR"(import sys
sys.stderr.write("node:internal/modules/cjs/loader:1080\n  throw err;\n\nError: Cannot find module '/srv/index.js'\n")
sys.exit(1))"_s,
       u"服务器 刚启动就退出了（服务端最后几行输出：node:internal/modules/cjs/loader:1080\n  throw err;\n\n"
       u"Error: Cannot find module '/srv/index.js'）"_s},
      {"a crash by signal", u"import os, signal, sys\nsys.stderr.write('Segmentation fault (core dumped)\\n')\n"
                            u"sys.stderr.flush()\nos.kill(os.getpid(), signal.SIGKILL)"_s,
       u"服务器 刚启动就退出了（服务端最后几行输出：Segmentation fault (core dumped)）"_s},
      {"no words at all", u"pass"_s, u"服务器 刚启动就退出了"_s},
  };
  for (const Case &c : cases) {
    // At once, and once the server is long gone (seen gone before the
    // handshake goes out, or its stream ended before the client listens).
    for (const int waitMs : {0, 30, 600}) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(waitMs) + " ms");
      auto transport = StdioMcpTransport::start(test::python3(), {u"-c"_s, c.script}, {});
      test::pump(waitMs);
      McpClient client(transport);
      const QString message = failureOf(client.connect(u"服务器"_s));
      EXPECT_EQ(message, c.message);
      static const QRegularExpression latin(u"[A-Za-z]"_s);
      EXPECT_FALSE(outsideBrackets(message).contains(latin)) << message.toStdString();
      test::await(client.close());
    }
  }
}

TEST_F(FakeMcpServer, ClosingFailsWaitersAndEndsTheServer) {
  start();
  auto held = startCall(u"hold"_s);
  test::pump(50);
  const qint64 pid = transport_->pid();
  test::await(client_->close());
  ASSERT_TRUE(test::pumpUntil([&] { return held->done; }));
  EXPECT_EQ(held->failure, u"fake：连接已关闭"_s);
  EXPECT_EQ(failureOf(client_->callTool(u"echo"_s, Json::object())), u"连接已经关了"_s);
  test::await(client_->close());
  EXPECT_TRUE(client_->isClosed());
  EXPECT_FALSE(client_->isPeerClosed());
  ASSERT_TRUE(client_->lost().isSet());
  EXPECT_FALSE(client_->lost().peek()->has_value()) << "closed here is no loss";
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); }));
}

TEST_F(FakeMcpServer, ADroppedClientStillEndsItsServer) {
  start();
  const qint64 pid = transport_->pid();
  transport_.reset();
  client_.reset();
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); }));
}

QCoro::Task<McpLineStream::Item> nextItem(std::shared_ptr<McpLineStream> lines) {
  McpLineStream::Item item = co_await lines->next();
  co_return item;
}

// A server that writes without ever ending a line: the connection fails
// with a clear error at the cap and the server is ended, instead of memory
// growing without end. Error output keeps only the end of a long line.
TEST(StdioMcpTransport, LongLinesAreCapped) {
  const QString script = uR"(
import sys, time
sys.stderr.write("e" * 100000 + "tail end\n")
sys.stderr.flush()
sys.stdout.write('{"jsonrpc":"2.0"}\n' + "x" * 300000)
sys.stdout.flush()
time.sleep(60)
)"_s;
  StdioMcpTransport::Options options;
  options.maxLineBytes = 64 * 1024;
  auto transport = StdioMcpTransport::start(test::python3(), {u"-c"_s, script}, {}, options);
  const McpLineStream::Item first = test::await(nextItem(transport->incoming()));
  EXPECT_EQ(first.line, u"{\"jsonrpc\":\"2.0\"}"_s);
  const McpLineStream::Item failed = test::await(nextItem(transport->incoming()));
  EXPECT_FALSE(failed.line);
  EXPECT_EQ(failed.error, u"服务端发来的一行超过了 65536 字节还没结束，连接已断开"_s);
  const qint64 pid = transport->pid();
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); }));
  ASSERT_TRUE(test::pumpUntil([&] { return transport->stderrTail().endsWith(u"tail end"_s); }));
  EXPECT_EQ(transport->stderrTail().size(), 4096);
}

// Closing a server that already ended signals nothing that could have
// taken its number: the ended child stays unreaped until the transport
// lets go of it.
TEST(StdioMcpTransport, ClosingAnEndedServerKeepsItsNumberUntilLetGo) {
  auto transport = StdioMcpTransport::start(u"/bin/sh"_s, {u"-c"_s, u"exit 0"_s}, {});
  const qint64 pid = transport->pid();
  const McpLineStream::Item end = test::await(nextItem(transport->incoming()));
  EXPECT_FALSE(end.line);
  test::await(transport->close());
  test::pump(50);
  EXPECT_TRUE(QFile::exists(u"/proc/%1"_s.arg(pid)));  // a zombie still holds the number
  transport.reset();
  EXPECT_TRUE(test::pumpUntil([&] { return !QFile::exists(u"/proc/%1"_s.arg(pid)); }));
}

TEST(StdioMcpTransport, ARelativeCommandIsRefusedAndABareNameIsLookedUp) {
  for (const QString &command : {u"./server.sh"_s, u"bin/server"_s, u"~/server"_s}) {
    try {
      StdioMcpTransport::start(command, {}, {});
      ADD_FAILURE() << "started " << command.toStdString();
    } catch (const McpException &error) {
      EXPECT_TRUE(error.message().startsWith(u"MCP 服务的命令「"_s + command + u"」是相对路径"_s))
          << error.message().toStdString();
    }
  }
  auto found = StdioMcpTransport::start(u"cat"_s, {}, {});
  test::await(found->close());
}

TEST(StdioMcpTransport, AProgramThatCannotStartFailsAtOnce) {
  try {
    StdioMcpTransport::start(u"/nonexistent/q7-mcp-server"_s, {}, {});
    ADD_FAILURE() << "started a missing program";
  } catch (const SpawnError &error) {
    EXPECT_EQ(error.message(), u"程序或工作目录不存在（No such file or directory）"_s);
  }
}

}  // namespace
}  // namespace q7
