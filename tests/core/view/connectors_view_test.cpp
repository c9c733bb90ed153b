/*
 * Checks what the connectors page shows and accepts. connectorRows combines the configured servers
 * with live connections, the last errors and the attempts under way, and connectorsSummary sums up
 * the resulting rows. The other tests follow the ways a server gets its configuration: filling in
 * a template, pasting JSON through parseMcpJson and pasteStatus, or editing an existing entry.
 */
#include "core/view/connectors_view.h"

#include <gtest/gtest.h>

#include "core/mcp/mcp_import.h"

using namespace Qt::StringLiterals;

namespace q7::view {
namespace {

McpServerConfig server(const QString &id, const QString &name, bool enabled = true) {
  return McpServerConfig{id, name, u"node"_s, {u"s.js"_s, u"--x"_s}, enabled};
}

// Gives the connection the stated number of tools, named t0, t1 and so on; the status text needs
// only their count.
McpServerConnection connection(const McpServerConfig &config, int tools) {
  McpServerConnection c;
  c.config = config;
  for (int i = 0; i < tools; ++i) c.tools.append(McpToolInfo{u"t%1"_s.arg(i), {}, {}});
  return c;
}

TEST(ConnectorsView, StatusOfEachRowFromTheLastAttempt) {
  const McpServerConfig up = server(u"1"_s, u"up"_s);
  const McpServerConfig bare = server(u"2"_s, u"bare"_s);
  const McpServerConfig twinA = server(u"3"_s, u"twin"_s);
  const McpServerConfig twinB = server(u"4"_s, u"twin"_s);
  const McpServerConfig offWithError = server(u"5"_s, u"twin"_s, false);
  const McpServerConfig waiting = server(u"6"_s, u"new"_s);
  const McpServerConfig stillUp = server(u"7"_s, u"still"_s, false);
  const QList<McpServerConnection> connections = {connection(McpServerConfig::builtinJianying(), 3), connection(up, 2),
                                                  connection(bare, 0), connection(stillUp, 1)};
  // Errors are looked up by server name, so this one entry reaches all three servers called twin.
  // Attempts under way are given by id, as with 6 below.
  const QHash<QString, QString> errors = {{u"twin"_s, u"起不来"_s}};
  const QList<ConnectorRow> rows =
      connectorRows({up, bare, twinA, twinB, offWithError, waiting, stillUp}, connections, errors, {u"6"_s});

  struct Expect {
    ConnectorStatus status;
    QString text;
  };
  // A live connection outranks the switch: the last server is off but still reads as connected.
  // Being off outranks an old error, so the fifth row is not failed. A connection with no tools
  // leaves the count out.
  const QList<Expect> expected = {
      {ConnectorStatus::connected, u"已连上 · 2 个工具"_s}, {ConnectorStatus::connected, u"已连上"_s},
      {ConnectorStatus::failed, u"没连上"_s},               {ConnectorStatus::failed, u"没连上"_s},
      {ConnectorStatus::off, u"已关掉"_s},                  {ConnectorStatus::connecting, u"正在连接"_s},
      {ConnectorStatus::connected, u"已连上 · 1 个工具"_s},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (int i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].status, expected[i].status);
    EXPECT_EQ(rows[i].statusText, expected[i].text);
  }
  EXPECT_EQ(rows[4].error, u"起不来"_s);  // kept for the detail sheet
  EXPECT_EQ(rows[0].commandLine, u"node s.js --x"_s);
  // The built-in server is neither listed nor counted; nor are the two
  // switched off, the one still connected among them.
  EXPECT_EQ(connectorsSummary(rows), u"已连上 2 / 5 台"_s);
  EXPECT_EQ(switchedOnCount({up, bare, twinA, twinB, offWithError, waiting, stillUp}), 5);
  // With nothing switched on, the summary says that both are off, although one of them is still
  // connected.
  EXPECT_EQ(connectorsSummary(connectorRows({offWithError, stillUp}, connections, errors, {})), u"2 台都关掉了"_s);
  EXPECT_TRUE(connectorsSummary({}).startsWith(u"还没有连接器。"_s));
  EXPECT_EQ(connectorTools(u"1"_s, connections).size(), 2);
  EXPECT_TRUE(connectorTools(u"6"_s, connections).isEmpty());
  // Only servers that are switched on count here: up and bare make 2, and stillUp alone gives 0.
  EXPECT_EQ(connectedServerCount({up, bare, twinA, twinB, offWithError, waiting, stillUp}, connections), 2);
  EXPECT_EQ(connectedServerCount({stillUp}, connections), 0);

  // With no attempt under way, a server switched on and never connected is
  // waiting for one; the others read as before.
  const QList<ConnectorRow> idle =
      connectorRows({up, bare, twinA, twinB, offWithError, waiting, stillUp}, connections, errors, {});
  for (int i = 0; i < idle.size(); ++i) {
    SCOPED_TRACE(i);
    // Row 5 is the server whose attempt was dropped from the call, the only one expected to
    // differ.
    if (i == 5) continue;
    EXPECT_EQ(idle[i].status, rows[i].status);
  }
  EXPECT_EQ(idle[5].status, ConnectorStatus::waiting);
  EXPECT_EQ(idle[5].statusText, u"还没连，开始对话时才连"_s);
  // Another server's attempt is not this one's; a reconnection asked for
  // and not begun is everyone's.
  EXPECT_EQ(connectorRows({waiting}, connections, errors, {u"1"_s})[0].status, ConnectorStatus::waiting);
  EXPECT_EQ(connectorRows({waiting}, connections, errors, {}, true)[0].status, ConnectorStatus::connecting);
}

TEST(ConnectorsView, TemplatePreviewAndReadiness) {
  const QList<McpTemplate> &templates = mcpTemplates();
  ASSERT_EQ(templates.size(), 9);
  const McpTemplate &files = templates[0];
  ASSERT_FALSE(files.fields.isEmpty());
  // The preview names the command that will really start.
  EXPECT_EQ(templatePreview(files, {}), u"npx -y @modelcontextprotocol/server-filesystem {dir}"_s);
  // A field holding only blanks counts as not filled in; other values are trimmed before they go
  // into the command.
  EXPECT_FALSE(templateReady(files, {{files.fields[0].key, u"   "_s}}));
  EXPECT_TRUE(templateReady(files, {{files.fields[0].key, u" /tmp "_s}}));
  EXPECT_EQ(templatePreview(files, {{files.fields[0].key, u" /tmp "_s}}),
            u"npx -y @modelcontextprotocol/server-filesystem /tmp"_s);
  EXPECT_EQ(files.toServer(u"id"_s, {}).command, mcpTemplateCommand());

  const McpTemplate &plain = templates[1];
  EXPECT_TRUE(plain.fields.isEmpty());
  EXPECT_TRUE(templateReady(plain, {}));
  // A brace left here would be a placeholder that no field could fill.
  EXPECT_FALSE(templatePreview(plain, {}).contains(u'{'));
}

TEST(ConnectorsView, PasteStatusAndImportShape) {
  // Blank input gets no message at all, while text that yields no server is reported as an error.
  EXPECT_EQ(pasteStatus(u"  "_s, {}).text, u""_s);
  const PasteStatus none = pasteStatus(u"[1,2]"_s, parseMcpJson(u"[1,2]"_s));
  EXPECT_TRUE(none.error);
  EXPECT_FALSE(none.canAdd);
  EXPECT_EQ(none.text, u"没认出可用的服务器。要每条都有 command。"_s);

  // Arguments that are not strings are dropped, here 3 and true, and args that is not an array
  // gives an empty list. The blank name becomes 服务器 2, as the second entry. Servers keep the order
  // of the text.
  const QString text = uR"({"mcpServers":{"时间":{"command":"npx","args":["-y",3,"@modelcontextprotocol/server-time",true],"env":{"K":"v"}},
                            "  ":{"command":"node","args":"one.js"}}})"_s;
  const QList<McpServerConfig> parsed = parseMcpJson(text);
  ASSERT_EQ(parsed.size(), 2);
  EXPECT_EQ(parsed[0].args, (QStringList{u"-y"_s, u"@modelcontextprotocol/server-time"_s}));
  EXPECT_EQ(parsed[0].command, u"npx"_s);
  EXPECT_TRUE(parsed[1].args.isEmpty());
  EXPECT_EQ(parsed[1].name, u"服务器 2"_s);
  const PasteStatus two = pasteStatus(text, parsed);
  EXPECT_TRUE(two.canAdd);
  EXPECT_EQ(two.text, u"认出了 2 台：时间、服务器 2"_s);
}

TEST(ConnectorsView, EditKeepsTheOldNameAndDropsBlankArgumentLines) {
  const McpServerConfig config = server(u"1"_s, u"旧名"_s, false);
  // A connector cannot do without a command, so a blank one yields no result.
  EXPECT_FALSE(editConnector(config, u"新"_s, u"   "_s, u""_s));
  // Each line is one argument, trimmed but not split at spaces, so "b c" stays whole. The blank
  // name falls back to the old one, and the id and the switch carry over.
  const std::optional<McpServerConfig> edited = editConnector(config, u"  "_s, u" uvx "_s, u"a\n\n  b c \n \n"_s);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->name, u"旧名"_s);
  EXPECT_EQ(edited->command, u"uvx"_s);
  EXPECT_EQ(edited->args, (QStringList{u"a"_s, u"b c"_s}));
  EXPECT_EQ(edited->id, u"1"_s);
  EXPECT_FALSE(edited->enabled);
  // The number is written in base 36: 1331 is 1 × 1296 + 0 × 36 + 35, which gives 10z.
  EXPECT_EQ(newConnectorId(36 * 36 + 35), u"mcp-10z"_s);
}

}  // namespace
}  // namespace q7::view
