/*
 * Tests the browser pipe from the bottom up: first the splitting of bytes into NUL-ended frames,
 * then the transport with a shell as its peer, and last a real Chromium driven through a
 * CdpConnection. The peer reads from its fd 3 and writes to its fd 4. Frames are collected by
 * coroutines that test::await drives to their end, and closing our side is what makes a
 * well-behaved peer exit.
 */
#include "core/browser/pipe_cdp_transport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/browser/browser_exception.h"
#include "core/browser/cdp_connection.h"
#include "support/chromium.h"
#include "support/processes.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(FrameSplitter, FramesEndAtNulWhateverTheReads) {
  // Byte arrays holding a NUL are given their length, because the constructor would otherwise stop
  // at the first one.
  const struct {
    const char *name;
    QList<QByteArray> reads;
    QList<QByteArray> frames;
  } cases[] = {
      {"one read, one frame", {QByteArray("{\"id\":1}\0", 9)}, {"{\"id\":1}"}},
      {"several in one read", {QByteArray("a\0b\0c", 5), QByteArray("\0", 1)}, {"a", "b", "c"}},
      {"split across reads", {"{\"id\"", ":2", QByteArray("}\0{", 3), QByteArray("}\0", 2)}, {"{\"id\":2}", "{}"}},
      {"empty frames stay frames", {QByteArray("\0\0", 2)}, {"", ""}},
      {"unterminated rest waits", {"abc"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The splitter keeps an unfinished tail between reads, so each case needs its own. In the
    // split case the third read completes {"id":2} and leaves an opening brace, which the fourth
    // read turns into {}.
    FrameSplitter splitter;
    QList<QByteArray> frames;
    for (const QByteArray &read : c.reads) frames += splitter.feed(read);
    EXPECT_EQ(frames, c.frames);
  }
}

// The pointer is taken by value so that the coroutine itself keeps the child alive while it is
// suspended.
QCoro::Task<ProcessExit> exitOf(std::shared_ptr<ChildProcess> child) {
  const ProcessExit exit = co_await child->exited().wait();
  co_return exit;
}

// The frames of stream, at most limit of them, until its end.
QCoro::Task<std::vector<QByteArray>> readFrames(std::shared_ptr<CdpFrameStream> stream, std::size_t limit = 1000) {
  std::vector<QByteArray> frames;
  while (frames.size() < limit) {
    CdpFrameStream::Item item = co_await stream->next();
    // An item without a frame marks the end of the stream.
    if (!item.frame) break;
    frames.push_back(std::get<QByteArray>(*item.frame));
  }
  co_return frames;
}

// A peer that sends back whatever reaches its fd 3, until its end.
TEST(PipeCdpTransport, FramesGoOutOnThreeAndComeBackOnFour) {
  SpawnRequest request;
  request.program = u"/bin/sh"_s;
  request.arguments = {u"-c"_s, u"cat <&3 >&4"_s};
  auto transport = PipeCdpTransport::start(*defaultProcessSpawner(), request);
  transport->send(R"({"id":1,"method":"Target.getTargets"})");
  transport->send(QByteArray(200'000, 'x'));  // more than a pipe holds at once
  // The limit of 2 matters: cat keeps its output open until its input ends, so reading on to the
  // end of the stream would wait for a close that comes later.
  const std::vector<QByteArray> got = test::await(readFrames(transport->incoming(), 2));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], R"({"id":1,"method":"Target.getTargets"})");
  EXPECT_EQ(got[1], QByteArray(200'000, 'x'));

  test::await(transport->close());
  EXPECT_FALSE(transport->incoming()->isOpen());
  EXPECT_THROW(transport->send("{}"), BrowserException);
  const ProcessExit exit = test::await(exitOf(transport->child()));
  EXPECT_EQ(exit.code, 0);  // cat saw the end of its input
}

TEST(PipeCdpTransport, APeerThatExitsEndsTheStream) {
  SpawnRequest request;
  request.program = u"/bin/sh"_s;
  // The shell's printf turns \0 into the NUL that ends the first frame; the second piece never
  // gets one before the exit.
  request.arguments = {u"-c"_s, u"printf '{\"id\":1}\\0{\"id\":' >&4; exit 3"_s};
  auto transport = PipeCdpTransport::start(*defaultProcessSpawner(), request);
  const std::vector<QByteArray> got = test::await(readFrames(transport->incoming()));
  EXPECT_EQ(got, std::vector<QByteArray>{"{\"id\":1}"});  // the cut frame is no message
  EXPECT_EQ(test::await(exitOf(transport->child())).code, 3);
}

// The browser itself over the pipe: its targets, a page session, a value
// from the page, and no listening socket anywhere in its process tree.
TEST(PipeCdpTransport, ChromiumAnswersOverThePipeAndListensNowhere) {
  const QString program = test::chromiumProgram();
  ASSERT_FALSE(program.isEmpty());
  QTemporaryDir profile;
  SpawnRequest request;
  request.program = program;
  request.arguments = test::chromiumArguments(profile.path());
  request.stdoutCap = 4096;
  request.stderrCap = 4096;
  auto transport = PipeCdpTransport::start(*defaultProcessSpawner(), request);
  const qint64 pid = transport->child()->pid();
  // Declared before the connection, so it is destroyed after it and the callback's reference stays
  // valid.
  std::vector<QString> closedWith;
  CdpConnection connection(transport, [&](QString reason) { closedWith.push_back(reason); });
  connection.start();

  const Json targets = test::await(connection.send(u"Target.getTargets"_s));
  QString pageId;
  for (const Json &target : targets["targetInfos"])
    if (target["type"] == "page" && target["url"] == "about:blank") pageId = fromStd(target["targetId"]);
  ASSERT_FALSE(pageId.isEmpty()) << dumpJson(targets);

  // In flat mode the page's messages share this one connection and are told apart by session id,
  // which is why the id is set before Runtime.enable is sent.
  const Json attached = test::await(
      connection.send(u"Target.attachToTarget"_s, Json{{"targetId", toStd(pageId)}, {"flatten", true}}));
  connection.setSessionId(fromStd(attached["sessionId"]));
  test::await(connection.send(u"Runtime.enable"_s));
  EXPECT_EQ(test::await(connection.evaluate(u"1+1"_s)), Json(2));
  // A script value of undefined comes back as no value at all.
  EXPECT_EQ(test::await(connection.evaluate(u"undefined"_s)), std::nullopt);
  // The call stands outside the try because the exception is expected from awaiting it.
  auto thrown = connection.evaluate(u"(() => { throw new Error('boom'); })()"_s);
  try {
    test::await(thrown);
    ADD_FAILURE() << "no exception";
  } catch (const BrowserException &e) {
    EXPECT_TRUE(e.message().startsWith(u"页面上的脚本出错了：Error: boom"_s)) << e.message().toStdString();
  }

  // Taken while the browser still runs, since the helpers could not be found through their parent
  // once it is gone; the same set is checked again at the end.
  const QSet<qint64> tree = test::processTree(pid);
  EXPECT_GT(tree.size(), 1);  // the browser runs its helpers
  // Matching by inode limits the check to sockets this process tree holds, so listeners of other
  // programs don't disturb it.
  const QSet<QByteArray> listening = test::listeningTcpInodes();
  for (const QByteArray &inode : test::socketInodes(tree))
    EXPECT_FALSE(listening.contains(inode)) << "a socket of the browser listens: inode " << inode.toStdString();
  // Chromium writes this file into its profile when it opens a debugging port.
  EXPECT_FALSE(QFile::exists(profile.filePath(u"DevToolsActivePort"_s)));

  // Closing our ends of the pipe is enough: the browser leaves by itself.
  test::await(connection.close());
  test::await(exitOf(transport->child()));
  // A close from our own side must not be reported through the callback.
  EXPECT_TRUE(closedWith.empty());
  // Helpers may outlast the main process for a moment, hence the polling.
  for (qint64 member : tree) EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(member); }));
}

}  // namespace
}  // namespace q7
