// MCP server tools as session tools, over the npm reference servers
// (tests/fixtures/npm/mcp).

#include "core/tools/builtin/mcp_tool_adapter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/mcp/mcp_peers.h"
#include "core/mcp/mcp_tool_name.h"
#include "core/mcp/stdio_mcp_transport.h"
#include "core/tools/tool_registry.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {
namespace {

// The request is taken by value, so the coroutine frame owns it, while seen is a bare pointer that
// must outlive the task. The request is noted before the denial, which lets a test tell "asked and
// refused" from "not asked".
QCoro::Task<ToolApprovalDecision> refuse(QList<ToolApprovalRequest> *seen, ToolApprovalRequest request) {
  seen->append(request);
  co_return ToolApprovalDecision{ApprovalOutcome::denied, std::nullopt, false, false};
}

class McpToolAdapterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The client is null when a test ends before connect() has made one. A test that closed the
    // client itself gets a second close() here, so closing twice has to work.
    if (client) test::await(client->close());
  }

  // Connects to an npm server and registers one adapter per tool, as a
  // session does.
  void connect(const QString &server, const QString &package, QStringList args,
               McpClient::ApprovalReasonFor approvalReasonFor = {}) {
    test::requirePeer(test::node());
    test::requirePeer(test::npmMcpServer(package));
    auto transport = StdioMcpTransport::start(test::node(), QStringList{test::npmMcpServer(package)} + args, {});
    // The client runs on the fixture's manual clock, so its limit of 30'000 ms passes only when a
    // test advances that clock, however long the server really takes.
    client = std::make_shared<McpClient>(transport, std::move(approvalReasonFor), McpClient::Options{30'000, &clock});
    test::await(client->connect(server));
    for (const McpToolInfo &tool : test::await(client->listTools())) {
      // Two names are in play: the session calls the tool by this derived one (server "everything"
      // and tool "echo" give mcp_everything_echo), while the adapter keeps tool.name for the
      // server.
      const QString name = mcpToolNameFor(server, tool.name);
      // The registry's 60 s must stay above the client's 30 s. Otherwise the registry would end a
      // silent call first and the client's message would not be seen.
      registry.registerTool(std::make_shared<McpToolAdapter>(client, server, tool, name), 60s);
    }
    ToolContext::Services services;
    // The lambda is no coroutine itself. It hands the pointer and the moved request to refuse(),
    // so the returned task does not depend on the lambda's own capture.
    services.askApproval = [this](ToolApprovalRequest request) { return refuse(&approvals, std::move(request)); };
    context = std::make_shared<ToolContext>(std::move(services));
  }

  // Returns the task without waiting for it, so that a test can move the clock while the call is
  // under way; invoke() below is the form that waits.
  QCoro::Task<ToolInvocation> start(const QString &name, Json arguments) {
    return registry.invoke(ToolCall{u"call_1"_s, name, std::move(arguments)}, context);
  }
  ToolResult invoke(const QString &name, Json arguments) { return test::await(start(name, std::move(arguments))).result; }

  // Declared first, so it is built before the registry and the client and destroyed after them;
  // both are given its address.
  ManualClock clock;
  ToolRegistry registry{&clock};
  std::shared_ptr<McpClient> client;
  std::shared_ptr<ToolContext> context;
  // Filled by refuse() in the order of asking; an empty list after a call means that no approval
  // was requested.
  QList<ToolApprovalRequest> approvals;
};

TEST_F(McpToolAdapterTest, EverythingServersEchoAsASessionTool) {
  connect(u"everything"_s, u"server-everything"_s, {u"stdio"_s});
  // The cast gives null both for an unknown name and for a tool of another type, so the assertion
  // covers the two at once.
  const auto echo = std::dynamic_pointer_cast<McpToolAdapter>(registry.byName(u"mcp_everything_echo"_s));
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->tool().name, u"echo"_s);
  EXPECT_EQ(echo->description(), u"[everything 提供的工具] "_s + echo->tool().description.trimmed());
  EXPECT_EQ(echo->inputSchema(), echo->tool().inputSchema);
  EXPECT_TRUE(echo->inputSchema()["properties"].contains("message"));
  EXPECT_TRUE(echo->audited());
  EXPECT_FALSE(echo->readOnly());
  // connect() was given no approval function here, and without one no call needs a reason.
  EXPECT_EQ(echo->approvalReason(Json{{"message", "x"}}), std::nullopt);

  const ToolResult result = invoke(u"mcp_everything_echo"_s, Json{{"message", "你好 😀"}});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.content, u"Echo: 你好 😀"_s);
  EXPECT_EQ(result.data, std::nullopt);
  EXPECT_TRUE(approvals.isEmpty());
}

TEST_F(McpToolAdapterTest, FilesystemServersErrorsAreFailedResults) {
  QTemporaryDir dir;
  // The canonical path has symlinks resolved, so the root the server is given and the paths in the
  // calls are spelled alike even where the temporary directory is reached through a link.
  const QString allowed = QDir(dir.path()).canonicalPath();
  QFile note(allowed + u"/笔记.txt"_s);
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.write("第一行\n");
  note.close();
  connect(u"文件"_s, u"server-filesystem"_s, {allowed});
  const QString read = mcpToolNameFor(u"文件"_s, u"read_text_file"_s);
  ASSERT_TRUE(registry.byName(read)) << read.toStdString();

  const ToolResult found = invoke(read, Json{{"path", toStd(allowed + u"/笔记.txt"_s)}});
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.content, u"第一行\n"_s);
  const ToolResult missing = invoke(read, Json{{"path", toStd(allowed + u"/没有.txt"_s)}});
  EXPECT_FALSE(missing.ok);
  // The server's English stands in brackets after our sentence.
  EXPECT_TRUE(missing.content.startsWith(u"文件 说这次调用没做成（"_s)) << missing.content.toStdString();
  EXPECT_TRUE(missing.content.endsWith(u"）"_s)) << missing.content.toStdString();
  EXPECT_TRUE(missing.content.contains(u"没有.txt"_s)) << missing.content.toStdString();
  // This file lies outside the one directory passed to the server. The prefix is looked for in
  // toModelText(), since content itself opens with the server's name, as in the case above.
  const ToolResult outside = invoke(read, Json{{"path", "/etc/hostname"}});
  EXPECT_FALSE(outside.ok);
  EXPECT_TRUE(outside.toModelText().startsWith(u"工具执行失败："_s));
}

TEST_F(McpToolAdapterTest, ASilentServerAndAClosedClientFailWithTheServersName) {
  connect(u"everything"_s, u"server-everything"_s, {u"stdio"_s});
  const QString slow = mcpToolNameFor(u"everything"_s, u"trigger-long-running-operation"_s);
  ASSERT_TRUE(registry.byName(slow));
  // The task is kept and not awaited: the operation is asked to last 5, so its answer is still
  // outstanding when the clock jumps.
  auto running = start(slow, Json{{"duration", 5}, {"steps", 1}});
  // Gives the event loop real time to send the request before the virtual clock moves. Advanced
  // too early, the clock would jump before the call's limit had begun to count.
  test::pump(50);
  clock.advance(30'000);  // virtual: the client's limit, not the registry's 60 s
  const ToolResult late = test::await(running).result;
  EXPECT_FALSE(late.ok);
  EXPECT_TRUE(late.content.startsWith(u"everything 那边出错了：everything 调用工具超过 30 秒没回应"_s))
      << late.content.toStdString();

  // Reads specs() afresh on each call, so the same lambda shows the offer before and after the
  // close.
  auto offered = [this] {
    QStringList names;
    for (const ToolSpec &spec : registry.specs()) names << spec.name;
    return names;
  };
  EXPECT_TRUE(offered().contains(u"mcp_everything_echo"_s));
  test::await(client->close());
  const ToolResult closed = invoke(u"mcp_everything_echo"_s, Json{{"message", "x"}});
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.content, u"everything 那边出错了：连接已经关了"_s);
  // Still registered for the calls already made, no longer offered.
  EXPECT_TRUE(registry.byName(u"mcp_everything_echo"_s));
  // The list is empty and not just one shorter, because the adapters all share the client that was
  // closed.
  EXPECT_EQ(offered(), QStringList{});
}

TEST_F(McpToolAdapterTest, TheClientsApprovalFunctionAsksWithTheServersToolName) {
  // The client keeps a function that writes into this local, so tool calls must stay within the
  // test body.
  QStringList askedFor;
  connect(u"everything"_s, u"server-everything"_s, {u"stdio"_s},
          [&askedFor](const QString &tool, const Json &arguments) -> std::optional<QString> {
            askedFor << tool;
            // The function sees the server's own name, "echo", and not the registered
            // mcp_everything_echo. Returning nullopt lets the call run without asking.
            if (tool != u"echo") return std::nullopt;
            return u"要把「"_s + fromStd(arguments.value("message", "")) + u"」说出去"_s;
          });
  const ToolResult refused = invoke(u"mcp_everything_echo"_s, Json{{"message", "秘密"}});
  EXPECT_FALSE(refused.ok);
  // One request reached refuse(), whose denial is what made the result fail. The assertion
  // protects the indexing below.
  ASSERT_EQ(approvals.size(), 1);
  EXPECT_EQ(approvals[0].reason, u"要把「秘密」说出去"_s);
  EXPECT_EQ(approvals[0].toolName, u"mcp_everything_echo"_s);
  EXPECT_EQ(askedFor, QStringList{u"echo"_s});

  // get-sum gets nullopt from the function, so it runs at once: 2 + 3 gives the 5 in the answer,
  // and the approvals stay at the one from echo.
  const ToolResult added = invoke(mcpToolNameFor(u"everything"_s, u"get-sum"_s), Json{{"a", 2}, {"b", 3}});
  EXPECT_TRUE(added.ok) << added.content.toStdString();
  EXPECT_TRUE(added.content.contains(u"5"_s));
  EXPECT_EQ(approvals.size(), 1);
}

// Results the server marks as errors: our sentence first, the server's own
// words (or our note of what it sent) in brackets after it.
TEST(McpToolAdapter, AResultMarkedAsAnErrorSaysSoBeforeTheServersWords) {
  test::requirePeer(test::fakeMcpServer());
  auto transport = StdioMcpTransport::start(test::python3(), {test::fakeMcpServer(), u"normal"_s},
                                            {{u"PYTHONIOENCODING"_s, u"utf-8"_s}});
  auto client = std::make_shared<McpClient>(transport);
  test::await(client->connect(u"假服务"_s));
  struct Case {
    QString tool;
    bool ok;
    QString content;
  };
  // The note for an empty reply brings its own brackets: it stands alone when the call succeeded
  // and is not bracketed twice when it fills the place of the server's words in an error.
  const QList<Case> cases = {
      {u"error"_s, false, u"假服务 说这次调用没做成（failed）"_s},
      {u"no-content"_s, false, u"假服务 说这次调用没做成（服务端没有返回内容）"_s},
      {u"empty"_s, true, u"（服务端没有返回内容）"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tool.toStdString());
    // Built directly, without a registry. The tool name must be one the fake server answers to,
    // the last argument is only the session's name, and the context may be null because no
    // approval is asked for.
    McpToolAdapter adapter(client, u"假服务"_s, McpToolInfo{c.tool, {}, Json::object()}, u"mcp_fake_"_s + c.tool);
    const ToolResult result = test::await(adapter.call(Json::object(), nullptr));
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.content, c.content);
  }
  test::await(client->close());
}

TEST(McpToolAdapter, ABlankDescriptionIsSaidSo) {
  McpToolInfo tool{u"t"_s, u"  \n"_s, Json{{"type", "object"}, {"properties", Json::object()}}};
  // A null client is enough here: name, description and approval reason are answered without a
  // connection.
  McpToolAdapter adapter(nullptr, u"我的服务"_s, tool, u"mcp_x_t"_s);
  EXPECT_EQ(adapter.name(), u"mcp_x_t"_s);
  EXPECT_EQ(adapter.description(), u"[我的服务 提供的工具] （这台服务器没写说明）"_s);
  EXPECT_EQ(adapter.approvalReason(Json::object()), std::nullopt);
  McpToolAdapter described(nullptr, u"s"_s, McpToolInfo{u"t"_s, u"  读文件 \n"_s, Json::object()}, u"n"_s);
  EXPECT_EQ(described.description(), u"[s 提供的工具] 读文件"_s);
}

}  // namespace
}  // namespace q7
