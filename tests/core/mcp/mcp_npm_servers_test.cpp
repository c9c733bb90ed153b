// The client against MCP servers written by others, from npm (pinned under
// tests/fixtures/npm/mcp): the reference "everything" server and the
// filesystem server.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include "core/mcp/mcp_client.h"
#include "core/mcp/stdio_mcp_transport.h"
#include "mcp_peers.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Every live process of the group led by leader.
std::set<qint64> groupMembers(qint64 leader) {
  // Walks a snapshot of /proc, so a process that starts or ends meanwhile may be missed; callers
  // waiting for the group to end must ask again until the set is empty.
  std::set<qint64> members;
  for (const QString &name : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    // Directories such as /proc/sys are no processes: their names don't convert, numeric stays
    // false, and the group check is never reached for them.
    bool numeric = false;
    const qint64 pid = name.toLongLong(&numeric);
    if (numeric && test::processGroup(pid) == leader && !test::processGone(pid)) members.insert(pid);
  }
  return members;
}

// Each test calls start or startEverything itself, since the server program and its arguments
// differ; only then may call or client_ be used. TearDown closes whatever was started.
class NpmMcpServer : public ::testing::Test {
 protected:
  void start(const QString &label, const QString &program, const QStringList &args,
             const QMap<QString, QString> &environment = {}) {
    transport_ = StdioMcpTransport::start(program, args, environment);
    // Request time-outs run on clock_, which moves only when a test advances it, so a slow start
    // of node can't trip the 30 seconds.
    client_ = std::make_unique<McpClient>(transport_, McpClient::ApprovalReasonFor{},
                                          McpClient::Options{30'000, &clock_});
    test::await(client_->connect(label));
  }

  void startEverything(const QMap<QString, QString> &environment = {}) {
    test::requirePeer(test::node());
    test::requirePeer(test::npmMcpServer(u"server-everything"_s));
    start(u"everything"_s, test::node(), {test::npmMcpServer(u"server-everything"_s), u"stdio"_s}, environment);
  }

  void TearDown() override {
    // client_ is still null when a test stops at a fatal assertion before start, as the filesystem
    // test can.
    if (client_) test::await(client_->close());
  }

  McpCallResult call(const QString &name, Json arguments = Json::object()) {
    return test::await(client_->callTool(name, std::move(arguments)));
  }

  // Declared first so that it is destroyed last: the client holds a pointer to it.
  ManualClock clock_;
  std::shared_ptr<StdioMcpTransport> transport_;
  std::unique_ptr<McpClient> client_;
};

TEST_F(NpmMcpServer, EverythingServerListsAndCallsDespiteItsNotifications) {
  // The server announces a changed tool list before it answers the
  // handshake, and logs on its own once asked to.
  startEverything({{u"Q7_MCP_PROBE"_s, u"探针-42"_s}});
  const QList<McpToolInfo> tools = test::await(client_->listTools());
  QStringList names;
  for (const McpToolInfo &tool : tools) names.append(tool.name);
  // Checks for a few tools rather than the whole list, so further tools of the server do no harm.
  for (const QString &name : {u"echo"_s, u"get-env"_s, u"get-tiny-image"_s, u"get-resource-reference"_s})
    EXPECT_TRUE(names.contains(name)) << name.toStdString();
  EXPECT_TRUE(tools[names.indexOf(u"echo"_s)].inputSchema["properties"].contains("message"));

  // From here on log notifications may arrive between a request and its answer; the echo below
  // must still get its own answer.
  call(u"toggle-simulated-logging"_s);
  EXPECT_EQ(call(u"echo"_s, Json{{"message", "你好 😀"}}).text, u"Echo: 你好 😀"_s);

  const QString image = call(u"get-tiny-image"_s).text;
  // The blank lines on both sides show that the placeholder stands between other content parts,
  // not alone.
  EXPECT_TRUE(image.contains(u"\n\n（服务端返回了一张图片，这里看不了）\n\n"_s)) << image.toStdString();
  const QString resource = call(u"get-resource-reference"_s).text;
  EXPECT_TRUE(resource.contains(u"（服务端返回了一个资源链接，这里看不了）"_s)) << resource.toStdString();

  // The child inherits the environment plus what the caller added.
  const Json environment = *parseJson(call(u"get-env"_s).text);
  EXPECT_EQ(environment.value("Q7_MCP_PROBE", ""), "探针-42");
  // The test never passed PATH, so its value can only have come from the parent's environment.
  EXPECT_EQ(environment.value("PATH", ""), qgetenv("PATH").toStdString());
}

TEST_F(NpmMcpServer, ALongOperationTimesOutAndItsLateAnswerIsDropped) {
  startEverything();
  auto running = test::startCall(*client_, u"trigger-long-running-operation"_s, Json{{"duration", 1}, {"steps", 1}});
  // Lets the request go out and its time-out start on the clock. Advancing earlier would move the
  // time before the call began waiting.
  test::pump(50);
  clock_.advance(30'000);  // virtual time: the server's second has not passed
  ASSERT_TRUE(test::pumpUntil([&] { return running->done; }));
  // Only the start is compared, because the last lines of the server's error output may follow in
  // brackets.
  EXPECT_TRUE(running->failure.startsWith(u"everything 调用工具超过 30 秒没回应"_s))
      << running->failure.toStdString();
  // The answer comes in real time, about a second after the request, when its call has already
  // failed; it must be counted as dropped.
  ASSERT_TRUE(test::pumpUntil([&] { return client_->droppedAnswers() == 1; }));
  EXPECT_EQ(call(u"echo"_s, Json{{"message", "still here"}}).text, u"Echo: still here"_s);
}

TEST_F(NpmMcpServer, FilesystemServerReadsChineseAndAnswersErrorsAsResults) {
  test::requirePeer(test::node());
  test::requirePeer(test::npmMcpServer(u"server-filesystem"_s));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Resolves symbolic links in the temporary path, so the directory the server is allowed and the
  // paths asked for below share one spelling.
  const QString allowed = QDir(dir.path()).canonicalPath();
  QFile file(allowed + u"/笔记.txt"_s);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The last character lies outside the basic plane: four bytes in UTF-8, two code units in a
  // QString.
  file.write(u"你好，世界\n第二行：𠀀\n"_s.toUtf8());
  file.close();
  start(u"文件系统"_s, test::node(), {test::npmMcpServer(u"server-filesystem"_s), allowed});

  const McpCallResult read = call(u"read_text_file"_s, Json{{"path", toStd(allowed + u"/笔记.txt"_s)}});
  EXPECT_FALSE(read.isError);
  EXPECT_EQ(read.text, u"你好，世界\n第二行：𠀀\n"_s);

  // The server reports a missing file inside a normal result, so the call returns with isError set
  // instead of throwing McpException.
  const McpCallResult missing = call(u"read_text_file"_s, Json{{"path", toStd(allowed + u"/没有.txt"_s)}});
  EXPECT_TRUE(missing.isError);
  EXPECT_TRUE(missing.text.contains(u"没有.txt"_s)) << missing.text.toStdString();

  const McpCallResult outside = call(u"read_text_file"_s, Json{{"path", "/etc/hostname"}});
  EXPECT_TRUE(outside.isError);
  EXPECT_TRUE(outside.text.contains(u"denied"_s)) << outside.text.toStdString();
}

TEST_F(NpmMcpServer, ClosingEndsTheServersWholeProcessGroup) {
  // Like npx, a shell that runs the real server as its child; one more
  // process of the group ignores the end of its input altogether.
  test::requirePeer(test::node());
  test::requirePeer(test::npmMcpServer(u"server-everything"_s));
  // With sh -c the arguments after the script become $0 and $1, here node and the server's entry
  // script. The sleeper's streams go to /dev/null, so it neither notices the closed input nor
  // holds the server's output open.
  const QString script = u"sleep 600 </dev/null >/dev/null 2>&1 & \"$0\" \"$1\" stdio; wait"_s;
  start(u"everything"_s, u"/bin/sh"_s, {u"-c"_s, script, test::node(), test::npmMcpServer(u"server-everything"_s)});
  EXPECT_EQ(call(u"echo"_s, Json{{"message", "x"}}).text, u"Echo: x"_s);
  const qint64 leader = transport_->pid();
  // Without this check the empty group expected at the end could also mean that the group was
  // never found.
  EXPECT_GE(groupMembers(leader).size(), 3u);  // the shell, the server and the sleeper
  test::await(client_->close());
  EXPECT_TRUE(test::pumpUntil([&] { return groupMembers(leader).empty(); }));
}

}  // namespace
}  // namespace q7
