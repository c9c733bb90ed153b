// The in-process server: its answers, and the transport that hands it the
// client's lines.

#include <gtest/gtest.h>

#include "core/mcp/in_process_mcp_transport.h"
#include "core/mcp/mcp_client.h"
#include "core/mcp/mcp_server.h"
#include "core/util/errors.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// State a test shares with its tool handlers through a shared_ptr, so a handler still suspended
// can reach it after the test has let go of the server. calls and lastArguments are written by
// echo alone; slow and broken leave them untouched.
struct Probe {
  int calls = 0;
  Json lastArguments;
  OneShot<bool> gate;  // the "slow" tool answers once this is set
};

// Both parameters are taken by value because a coroutine keeps its parameters in its own frame,
// where they outlive the lambda that started it. Arguments without a text string get the fallback
// text and still count as a success.
QCoro::Task<McpToolOutcome> echo(std::shared_ptr<Probe> probe, Json arguments) {
  ++probe->calls;
  probe->lastArguments = arguments;
  co_return McpToolOutcome{stringMember(arguments, "text").value_or(u"（空）"_s), false};
}

// Suspends until the test sets the gate, so the test decides when this call finishes relative to
// others.
QCoro::Task<McpToolOutcome> slow(std::shared_ptr<Probe> probe) {
  co_await probe->gate.wait();
  co_return McpToolOutcome{u"slow done"_s, false};
}

// The co_return is never reached, but it makes the function a coroutine. Without it the exception
// would leave at the call itself; with it the exception is stored in the Task and comes out where
// the Task is awaited.
QCoro::Task<McpToolOutcome> broken(Json) {
  throw ArgumentError(u"坏了"_s);
  co_return McpToolOutcome{};
}

// The last member is left empty, so a tool built here asks for no approval. makeServer fills in
// approvalReason for install.
McpServerTool tool(const QString &name, std::function<QCoro::Task<McpToolOutcome>(Json)> handler) {
  return {name, name + u" 的说明"_s, Json{{"type", "object"}}, std::move(handler), {}};
}

std::shared_ptr<McpServer> makeServer(std::shared_ptr<Probe> probe) {
  // install runs the same echo handler, so calling it would also raise probe->calls.
  McpServerTool install = tool(u"install"_s, [probe](Json a) { return echo(probe, std::move(a)); });
  install.approvalReason = [](const Json &arguments) -> std::optional<QString> {
    return u"要装进剪映草稿库："_s + stringMember(arguments, "name").value_or(QString());
  };
  // Five entries give four tools, since echo appears twice. The second echo takes over the handler
  // but keeps the first one's place, so the list reads echo, slow, broken, install. The first
  // handler throws, so a server that kept it would fail the echo cases.
  return std::make_shared<McpServer>(QList<McpServerTool>{
      tool(u"echo"_s, [](Json) { return broken({}); }),  // replaced in its place below
      tool(u"slow"_s, [probe](Json) { return slow(probe); }),
      tool(u"broken"_s, broken),
      tool(u"echo"_s, [probe](Json a) { return echo(probe, std::move(a)); }),
      install,
  });
}

// The message must be valid JSON, as the parse result is dereferenced unchecked. An empty return
// means the server had no answer to give.
std::optional<Json> handle(const McpServer &server, const char *message) {
  return test::await(server.handle(*parseJson(QString::fromUtf8(message))));
}

// Answers are compared as dumped text, so key order counts and an id must come back in its own
// type: 1 stays a number, "a-1" a string. A tool that throws still gives a result, with isError
// true; a request that can't be carried out gives an error member with a code instead.
TEST(McpServer, AnswersEachMethod) {
  auto probe = std::make_shared<Probe>();
  auto server = makeServer(probe);
  struct Case {
    const char *message;
    const char *answer;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},)"
       R"("serverInfo":{"name":"zu","version":"1.0.0"}}})"},
      {R"({"jsonrpc":"2.0","id":"a-1","method":"tools/call","params":{"name":"echo","arguments":{"text":"你好"}}})",
       R"({"jsonrpc":"2.0","id":"a-1","result":{"content":[{"type":"text","text":"你好"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":[1,2]}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"（空）"}],"isError":false}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"broken"}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"工具执行出错：坏了"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":7}})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"tools/call 少了一个 name"}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":"x"})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tools/call 少了一个 name"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"nope"}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"没有这个工具：nope"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"不认识的方法：ping"}})"},
      {R"({"jsonrpc":"2.0","id":9})", R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"不认识的方法：null"}})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const std::optional<Json> answer = handle(*server, c.message);
    // Stops the test here, because the next line dereferences the answer.
    ASSERT_TRUE(answer);
    EXPECT_EQ(dumpJson(*answer), c.answer);
  }
  // The last case to reach echo passed the array [1,2]. The handler got an empty object in its
  // place, so handlers can count on arguments being an object. The cases after it stop before echo
  // or run broken.
  EXPECT_EQ(dumpJson(probe->lastArguments), "{}");
}

TEST(McpServer, ListsToolsInOrderAndRunsNoNotification) {
  auto probe = std::make_shared<Probe>();
  auto server = makeServer(probe);
  // The cursor has no effect: the answer still starts at the first tool and holds all four.
  const Json list = *handle(*server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})");
  QStringList names;
  for (const Json &t : list["result"]["tools"]) names.append(fromStd(t["name"].get<std::string>()));
  EXPECT_EQ(names, (QStringList{u"echo"_s, u"slow"_s, u"broken"_s, u"install"_s}));
  EXPECT_EQ(dumpJson(list["result"]["tools"][0]),
            R"({"name":"echo","description":"echo 的说明","inputSchema":{"type":"object"}})");

  // A missing id and a null id both mark a notification. It gets no answer and its tool is not
  // run, which is why calls is still 0 after echo was named twice.
  EXPECT_FALSE(handle(*server, R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})"));
  EXPECT_FALSE(handle(*server, R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"echo"}})"));
  EXPECT_FALSE(handle(*server, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(probe->calls, 0);

  ASSERT_NE(server->toolByName(u"install"_s), nullptr);
  EXPECT_EQ(server->toolByName(u"install"_s)->approvalReason(Json{{"name", "片头"}}), u"要装进剪映草稿库：片头"_s);
  EXPECT_EQ(server->toolByName(u"missing"_s), nullptr);
}

// Returns fewer than count lines when the stream ends first, since an item without a line marks
// the end. On a stream that stays open, count must not exceed the lines still to come, or the
// await has nothing to finish it.
QList<QString> drain(McpLineStream &stream, int count) {
  QList<QString> lines;
  while (lines.size() < count) {
    McpLineStream::Item item = test::await([](McpLineStream *s) -> QCoro::Task<McpLineStream::Item> {
      co_return co_await s->next();
    }(&stream));
    if (!item.line) break;
    lines.append(*item.line);
  }
  return lines;
}

// Request 1 is held at the gate while request 2 completes, so id 2 comes out first. A reader has
// to match answers by id, not by the order of sending. Both lines are sent before incoming() is
// taken, and the early answer is still there to be read.
TEST(InProcessMcpTransport, AnswersInTheOrderTheyFinish) {
  auto probe = std::make_shared<Probe>();
  InProcessMcpTransport transport(makeServer(probe));
  transport.send(uR"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})"_s);
  transport.send(uR"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"_s);
  auto incoming = transport.incoming();
  const QList<QString> first = drain(*incoming, 1);
  ASSERT_EQ(first.size(), 1);
  EXPECT_TRUE(first[0].startsWith(uR"({"jsonrpc":"2.0","id":2,)"_s));
  probe->gate.set(true);
  const QList<QString> second = drain(*incoming, 1);
  ASSERT_EQ(second.size(), 1);
  EXPECT_TRUE(second[0].contains(u"slow done"_s));
  test::await(transport.close());
}

TEST(InProcessMcpTransport, NotesLinesThatAreNotJsonAndDropsAnswersAfterClose) {
  auto probe = std::make_shared<Probe>();
  InProcessMcpTransport transport(makeServer(probe));
  // An array is valid JSON, so it leaves no note even though it is no request. The unclosed brace
  // below fails to parse and does.
  transport.send(u"[1, 2]"_s);
  EXPECT_EQ(transport.stderrTail(), u""_s);
  transport.send(u"{oops"_s);
  EXPECT_EQ(transport.stderrTail(), u"客户端发来了一行不是 JSON 的东西"_s);

  // The call is still waiting at the gate when the transport closes. Opening the gate afterwards
  // lets the handler finish, and the pump gives its late answer time to show up; the closed stream
  // must still hold no line.
  transport.send(uR"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})"_s);
  test::await(transport.close());
  probe->gate.set(true);
  test::pump(20);
  auto incoming = transport.incoming();
  EXPECT_FALSE(incoming->isOpen());
  EXPECT_TRUE(drain(*incoming, 1).isEmpty());
}

TEST(InProcessMcpTransport, CarriesTheClientUnchanged) {
  auto probe = std::make_shared<Probe>();
  auto server = makeServer(probe);
  ManualClock clock;
  // The callback captures its own shared_ptr to the server, so it can look tools up for as long as
  // the client keeps it. The manual clock drives the 30'000 limit, so no real half minute is
  // spent.
  McpClient client(
      std::make_shared<InProcessMcpTransport>(server),
      [server](const QString &name, const Json &arguments) -> std::optional<QString> {
        const McpServerTool *tool = server->toolByName(name);
        // An unknown tool and a tool without a reason function both mean that no approval is asked
        // for. Calling an empty std::function would throw, hence the check.
        if (tool == nullptr || !tool->approvalReason) return std::nullopt;
        return tool->approvalReason(arguments);
      },
      McpClient::Options{30'000, &clock});
  test::await(client.connect(u"jianying"_s));
  const QList<McpToolInfo> tools = test::await(client.listTools());
  ASSERT_EQ(tools.size(), 4);
  EXPECT_EQ(tools[3].name, u"install"_s);
  EXPECT_EQ(client.approvalReasonFor()(u"install"_s, Json{{"name", "a"}}), u"要装进剪映草稿库：a"_s);
  EXPECT_EQ(client.approvalReasonFor()(u"echo"_s, Json::object()), std::nullopt);

  const McpCallResult echoed = test::await(client.callTool(u"echo"_s, Json{{"text", "第一条"}}));
  EXPECT_EQ(echoed.text, u"第一条"_s);
  // A failing tool comes back as an ordinary result with isError set, while an unknown tool below
  // raises McpException, with the name given to connect at the front of its message.
  const McpCallResult failed = test::await(client.callTool(u"broken"_s, Json::object()));
  EXPECT_TRUE(failed.isError);
  EXPECT_EQ(failed.text, u"工具执行出错：坏了"_s);
  try {
    test::await(client.callTool(u"nope"_s, Json::object()));
    ADD_FAILURE() << "called a missing tool";
  } catch (const McpException &error) {
    EXPECT_EQ(error.message(), u"jianying 报告了错误（没有这个工具：nope）"_s);
  }

  // A tool that never finishes meets the client's time-out.
  bool timedOut = false;
  // The call has to stay pending while the test moves the clock, so its Task is dropped and the
  // coroutine runs on by itself. The pointers are parameters, not captures: the lambda object dies
  // at the end of this statement, and captures would dangle once the coroutine resumed.
  [](McpClient *c, bool *flag) -> QCoro::Task<> {
    try {
      co_await c->callTool(u"slow"_s, Json::object());
    } catch (const McpException &error) {
      *flag = error.message() == u"jianying 调用工具超过 30 秒没回应"_s;
    }
  }(&client, &timedOut);
  // Lets the call get under way before time moves, so that the advance falls within its wait.
  test::pump(20);
  clock.advance(30'000);
  EXPECT_TRUE(test::pumpUntil([&] { return timedOut; }));
  // The server's handler is still suspended after the client gave up; this lets it run to its end
  // before the close.
  probe->gate.set(true);
  test::await(client.close());
}

}  // namespace
}  // namespace q7
