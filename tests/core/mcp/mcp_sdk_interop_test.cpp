// The in-process server as the reference SDK's client sees it: a small
// stdio host serves it, and the SDK (from npm, pinned under
// tests/fixtures/npm/mcp) checks every answer against the protocol's schemas.

#include <QProcess>

#include <gtest/gtest.h>

#include "core/util/json.h"
#include "mcp_peers.h"
#include "support/paths.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(McpSdkInterop, TheReferenceClientAcceptsTheInProcessServer) {
  const QString script = test::fixturePath(u"npm/mcp/sdk_client.mjs"_s);
  const QString sdk = test::fixturePath(u"npm/mcp/node_modules/@modelcontextprotocol/sdk/package.json"_s);
  test::requirePeer(test::node());
  test::requirePeer(sdk);
  test::requirePeer(test::helperProgram(u"mcp_stdio_host"_s));

  QProcess process;
  process.start(test::node(), {script, test::helperProgram(u"mcp_stdio_host"_s)});
  ASSERT_TRUE(process.waitForFinished(60'000));
  const QByteArray errors = process.readAllStandardError();
  ASSERT_EQ(process.exitCode(), 0) << errors.toStdString();
  const std::optional<Json> seen = parseJson(QByteArrayView(process.readAllStandardOutput().trimmed()));
  ASSERT_TRUE(seen) << errors.toStdString();
  const Json &out = *seen;

  EXPECT_EQ(dumpJson(out["serverVersion"]), R"({"name":"zu","version":"1.0.0"})");
  EXPECT_EQ(dumpJson(out["capabilities"]), R"({"tools":{}})");
  ASSERT_EQ(out["tools"].size(), 4u);
  EXPECT_EQ(dumpJson(out["tools"][0]),
            R"({"name":"echo","description":"原样说回来","inputSchema":{"type":"object","properties":)"
            R"({"text":{"type":"string"}},"required":["text"]}})");
  EXPECT_EQ(dumpJson(out["echo"]), R"({"content":[{"type":"text","text":"回声：你好 😀"}],"isError":false})");
  EXPECT_EQ(dumpJson(out["broken"]), R"({"content":[{"type":"text","text":"工具执行出错：坏了"}],"isError":true})");
  EXPECT_EQ(dumpJson(out["refuse"]), R"({"content":[{"type":"text","text":"不行"}],"isError":true})");
  EXPECT_EQ(out["missing"]["code"], -32602);
  EXPECT_NE(out["missing"]["message"].get<std::string>().find("没有这个工具：missing"), std::string::npos);
  EXPECT_EQ(out["ping"]["code"], -32601);
  EXPECT_NE(out["ping"]["message"].get<std::string>().find("不认识的方法：ping"), std::string::npos);
  // The slow call was asked first; the listing overtakes it.
  EXPECT_EQ(dumpJson(out["order"]), R"(["list","slow"])");
}

}  // namespace
}  // namespace q7
