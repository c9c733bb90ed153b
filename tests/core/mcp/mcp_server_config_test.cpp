// Stored configurations, templates, pasted imports and tool names.

#include <gtest/gtest.h>

#include "core/mcp/mcp_import.h"
#include "core/mcp/mcp_server_config.h"
#include "core/mcp/mcp_template.h"
#include "core/mcp/mcp_tool_name.h"
#include "core/util/clock.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Throws on an unknown id, so a renamed template fails the test that asked for it with a clear
// message.
const McpTemplate &templateById(const QString &id) {
  for (const McpTemplate &t : mcpTemplates())
    if (t.id == id) return t;
  throw std::runtime_error("no template " + id.toStdString());
}

TEST(McpServerConfig, DecodeListKeepsWhatItCanRead) {
  // Blank text, an object in place of the array, plain words and a cut-off array give an empty
  // list, not an exception.
  for (const QString &text : {u""_s, u"  \n "_s, u"{}"_s, u"not json"_s, u"[1, 2"_s})
    EXPECT_TRUE(McpServerConfig::decodeList(text).isEmpty()) << text.toStdString();

  // Of six entries three survive: the one with an empty id, the bare 5 and "d" with its blank
  // command are dropped. In "b" the command and name are trimmed, the arguments 1 and null are
  // left out, and "no" is not a boolean, so enabled stays true.
  const auto configs = McpServerConfig::decodeList(uR"([{"id": "a", "command": "x"}, {"id": "", "command": "y"}, 5,
      {"id": "b", "command": "  uvx  ", "name": "  我的服务  ", "args": ["p", 1, "q", null], "enabled": "no"},
      {"id": "c", "command": "z", "name": "   ", "enabled": false}, {"id": "d", "command": " "}])"_s);
  ASSERT_EQ(configs.size(), 3);
  // An entry without a name takes its id as name, and so does "c", whose name is only spaces.
  EXPECT_EQ(configs[0], (McpServerConfig{u"a"_s, u"a"_s, u"x"_s, {}, true}));
  EXPECT_EQ(configs[1], (McpServerConfig{u"b"_s, u"我的服务"_s, u"uvx"_s, {u"p"_s, u"q"_s}, true}));
  EXPECT_EQ(configs[2], (McpServerConfig{u"c"_s, u"c"_s, u"z"_s, {}, false}));
}

TEST(McpServerConfig, EncodesInKeyOrderAndReadsItBack) {
  const QList<McpServerConfig> configs = {{u"a"_s, u"文件"_s, u"npx"_s, {u"-y"_s, u"pkg"_s}, false},
                                          {u"b"_s, u"b"_s, u"uvx"_s, {}, true}};
  const QString text = McpServerConfig::encodeList(configs);
  // Compares the exact text, so a change of key order, or escaping the Chinese name, shows up
  // here.
  EXPECT_EQ(text, uR"([{"id":"a","name":"文件","command":"npx","args":["-y","pkg"],"enabled":false},)"
                  uR"({"id":"b","name":"b","command":"uvx","args":[],"enabled":true}])"_s);
  EXPECT_EQ(McpServerConfig::decodeList(text), configs);

  // std::nullopt keeps the old value: the command and arguments stay, while the name and the
  // enabled flag are replaced.
  const McpServerConfig renamed = configs[0].copyWith(u"新名字"_s, std::nullopt, std::nullopt, true);
  EXPECT_EQ(renamed, (McpServerConfig{u"a"_s, u"新名字"_s, u"npx"_s, {u"-y"_s, u"pkg"_s}, true}));
  EXPECT_EQ(jsonText(McpServerConfig::builtinJianying().toJson()),
            uR"({"id":"builtin-jianying","name":"jianying","command":"builtin:jianying","args":[],"enabled":true})"_s);
}

TEST(McpTemplate, TheNineTemplatesInOrder) {
  QStringList ids;
  for (const McpTemplate &t : mcpTemplates()) ids.append(t.id);
  // Pins both the ids and their order; adding or moving a template means changing this list too.
  EXPECT_EQ(ids, (QStringList{u"filesystem"_s, u"fetch"_s, u"git"_s, u"sqlite"_s, u"memory"_s, u"time"_s,
                              u"playwright"_s, u"excel"_s, u"sequential-thinking"_s}));
  for (const McpTemplate &t : mcpTemplates()) {
    // Without -y npx may stop to ask before it installs a package. value(0) yields an empty string
    // for an empty list, so a template without arguments fails here instead of crashing.
    EXPECT_EQ(t.args.value(0), u"-y"_s) << t.id.toStdString();
    EXPECT_FALSE(t.description.isEmpty());
  }
  EXPECT_EQ(templateById(u"excel"_s).args, (QStringList{u"-y"_s, u"@negokaz/excel-mcp-server"_s}));
  EXPECT_EQ(templateById(u"filesystem"_s).fields.value(0).example, u"D:\\工作\\资料"_s);
}

TEST(McpTemplate, FieldHintsWritePathsAsThePlatformDoes) {
  for (const McpTemplate &t : mcpTemplates())
    for (const McpTemplateField &field : t.fields) {
      EXPECT_EQ(field.exampleFor(PlatformProfile::windows()), field.example) << t.id.toStdString();
      // For POSIX the drive turns into the home directory and backslashes into slashes: D:\工作\资料
      // becomes ~/工作/资料.
      const QString posix = field.exampleFor(PlatformProfile::posix());
      EXPECT_FALSE(posix.contains(u'\\') || posix.contains(u':')) << t.id.toStdString() << " " << posix.toStdString();
    }
  EXPECT_EQ(templateById(u"filesystem"_s).fields.value(0).exampleFor(PlatformProfile::posix()), u"~/工作/资料"_s);
}

TEST(McpTemplate, BuildArgsFillsPlaceholders) {
  const McpTemplate &git = templateById(u"git"_s);
  EXPECT_EQ(git.buildArgs({{u"dir"_s, u"  D:\\repo  "_s}}),
            (QStringList{u"-y"_s, u"@modelcontextprotocol/server-git"_s, u"--repository"_s, u"D:\\repo"_s}));
  // A field with no value keeps its placeholder, whereas one given as empty text, in the next
  // check, is filled with nothing.
  EXPECT_EQ(git.buildArgs({}).last(), u"{dir}"_s);
  EXPECT_EQ(git.buildArgs({{u"dir"_s, u""_s}}).last(), u""_s);

  // Only {db} has a value, which is trimmed and put in the middle of the argument. {name} has none
  // and stays, as do the empty braces, {a-b} and the unclosed {db.
  const McpTemplate custom{u"t"_s, u"t"_s, u"t"_s, {u"--db={db}/{name}"_s, u"{}"_s, u"{a-b}"_s, u"{db"_s}, {}};
  EXPECT_EQ(custom.buildArgs({{u"db"_s, u" 库 "_s}}), (QStringList{u"--db=库/{name}"_s, u"{}"_s, u"{a-b}"_s, u"{db"_s}));
}

TEST(McpTemplate, TheCommandFollowsThePlatform) {
  const McpTemplate &fs = templateById(u"filesystem"_s);
  // On Windows npx is a batch script, hence npx.cmd; the arguments are the same on both platforms.
  const McpServerConfig windows = fs.toServer(u"id-1"_s, {{u"dir"_s, u"D:\\x"_s}}, PlatformProfile::windows());
  EXPECT_EQ(windows, (McpServerConfig{u"id-1"_s, u"文件系统"_s, u"npx.cmd"_s,
                                      {u"-y"_s, u"@modelcontextprotocol/server-filesystem"_s, u"D:\\x"_s}, true}));
  EXPECT_EQ(fs.toServer(u"id-1"_s, {}, PlatformProfile::posix()).command, u"npx"_s);
  EXPECT_EQ(mcpTemplateCommand(), u"npx"_s);
}

TEST(ParseMcpJson, ReadsTheServerMapWrappedOrBare) {
  // The ids of imported servers contain the current time in base 36, so the clock is held still to
  // make them predictable.
  ManualClock clock(1'700'000'000'123'456LL);
  ScopedClock scoped(clock);
  const QString stamp = QString::number(1'700'000'000'123'456LL, 36);
  // Three of six entries count: "bad" has no command, the command of "x" is a number and "y" is no
  // object. Keys such as env, cwd and type don't stop an entry from being read.
  const QString map = uR"({"fs": {"command": "npx", "args": ["-y", "pkg", 3], "env": {"K": "V"}},
                           "bad": {"args": []}, "  ": {"command": " NPX "}, "x": {"command": 5}, "y": 7,
                           "py": {"command": "uvx", "cwd": "/tmp", "type": "stdio"}})"_s;
  // The same map must read alike inside mcpServers, bare, and bare after leading white space.
  for (const QString &text : {u"{\"mcpServers\": "_s + map + u"}"_s, map, u"\n "_s + map}) {
    const auto windows = parseMcpJson(text, PlatformProfile::windows());
    ASSERT_EQ(windows.size(), 3);
    EXPECT_EQ(windows[0], (McpServerConfig{u"mcp-"_s + stamp + u"-0"_s, u"fs"_s, u"npx.cmd"_s,
                                           {u"-y"_s, u"pkg"_s}, true}));
    // Numbers count the servers kept, not the entries seen: the blank key is third in the map but
    // second to survive, so its id ends in -1 and its name is 服务器 2. The npx match ignores case
    // yet keeps the spelling, giving NPX.cmd, while uvx below stays as it is.
    EXPECT_EQ(windows[1], (McpServerConfig{u"mcp-"_s + stamp + u"-1"_s, u"服务器 2"_s, u"NPX.cmd"_s, {}, true}));
    EXPECT_EQ(windows[2], (McpServerConfig{u"mcp-"_s + stamp + u"-2"_s, u"py"_s, u"uvx"_s, {}, true}));
    const auto posix = parseMcpJson(text, PlatformProfile::posix());
    ASSERT_EQ(posix.size(), 3);
    EXPECT_EQ(posix[0].command, u"npx"_s);
    EXPECT_EQ(posix[1].command, u"NPX"_s);
  }
  // An array is refused even when it holds a valid server, since the names come from the keys of a
  // map.
  for (const QString &text : {u"[]"_s, u"[{\"command\": \"x\"}]"_s, u"oops"_s, u""_s, u"{\"mcpServers\": {}}"_s})
    EXPECT_TRUE(parseMcpJson(text).isEmpty()) << text.toStdString();
  EXPECT_EQ(parseMcpJson(uR"({"  ": {"command": "a"}})"_s).value(0).name, u"服务器 1"_s);
}

TEST(McpToolName, CleansBothParts) {
  struct Case {
    QString server, tool, name;
  };
  // "文件系统": h = ((25991·31 + 20214)·31 + 31995)·31 + 32479 mod 2^31.
  qint64 h = 0;
  // Reducing at each step keeps h below 2^31, so h * 31 plus one code unit stays far inside a
  // qint64.
  for (const QChar c : u"文件系统"_s) h = (h * 31 + c.unicode()) % (qint64{1} << 31);
  // Letters are lowered, each run of other characters becomes one underscore, and underscores at
  // the ends go: "Ünïcode" becomes n_code. A part with nothing left is written as x and its hash
  // in base 36, so an empty tool name, whose hash is 0, gives x0.
  const QList<Case> cases = {
      {u"My Server!"_s, u"read-file"_s, u"mcp_my_server_read_file"_s},
      {u"文件系统"_s, u"read"_s, u"mcp_x"_s + QString::number(h, 36) + u"_read"_s},
      {u"__A__b__"_s, u"Get--Sum"_s, u"mcp_a_b_get_sum"_s},
      {u"fs"_s, u""_s, u"mcp_fs_x0"_s},
      {u"Ünïcode"_s, u"ok"_s, u"mcp_n_code_ok"_s},
  };
  for (const Case &c : cases) EXPECT_EQ(mcpToolNameFor(c.server, c.tool), c.name) << c.server.toStdString();
}

TEST(McpToolName, StaysWithinSixtyFourCharactersEvenAfterAClashSuffix) {
  const QString longServer(70, u'a');
  const QString name = mcpToolNameFor(longServer, u"read_file"_s);
  EXPECT_EQ(name.size(), 64);
  // The server part gives way, not the tool: mcp_ takes 4 characters and _read_file 10, which
  // leaves 50 of the 70 letters.
  EXPECT_TRUE(name.endsWith(u"a_read_file"_s));
  EXPECT_EQ(mcpToolNameFor(u"s"_s, u"t"_s), u"mcp_s_t"_s);

  QStringList taken = {name};
  const QString second = uniqueToolName(name, [&](const QString &n) { return taken.contains(n); });
  EXPECT_EQ(second.size(), 64);
  // The suffix _2 also has to fit in 64, so two more letters of the server part go, leaving 48.
  EXPECT_TRUE(second.endsWith(u"a_read_file_2"_s));
  taken.append(second);
  // Each round takes the next free number, so the last is _10. That suffix is one character
  // longer, and the name must shrink once more to stay at 64.
  for (int n = 3; n <= 10; ++n) taken.append(uniqueToolName(name, [&](const QString &c) { return taken.contains(c); }));
  EXPECT_TRUE(taken.last().endsWith(u"_read_file_10"_s));
  EXPECT_EQ(taken.last().size(), 64);
  // A short name simply gains the suffix, and a name nobody has taken comes back unchanged.
  EXPECT_EQ(uniqueToolName(u"mcp_s_t"_s, [](const QString &n) { return n == u"mcp_s_t"; }), u"mcp_s_t_2"_s);
  EXPECT_EQ(uniqueToolName(u"free"_s, [](const QString &) { return false; }), u"free"_s);
}

}  // namespace
}  // namespace q7
