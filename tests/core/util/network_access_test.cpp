#include "core/util/network_access.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "core/util/network_reply.h"
#include "core/util/stop_token.h"
#include "support/outside_programs.h"
#include "support/paths.h"
#include "support/process_limit.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// At the user's process limit a fetch by host name reaches its server under
// that name, and one of a name nobody knows answers a sentence: the
// clients' threads and the lookups' were made at the start. Without them
// the first waits for ever on a thread never made (Qt's own lookup pool,
// then the client's).
TEST(NetworkAccess, AFetchByNameAtTheProcessLimitAnswers) {
  test::ScriptedHttpServer page;
  page.onPath("/page", test::ScriptedResponse::text(200, "by name"));
  QTemporaryDir stranger(u"/tmp/q7-stranger-XXXXXX"_s);
  ASSERT_TRUE(stranger.isValid());
  QProcess host;
  QProcessEnvironment environment = test::strangerEnvironment(stranger.path());
  environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
  for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
    environment.remove(QString::fromLatin1(name));
    environment.remove(QString::fromLatin1(name).toUpper());
  }
  host.setProcessEnvironment(environment);
  test::giveToStranger(stranger.path());
  const QString named = u"http://localhost:%1/page"_s.arg(page.port());
  const QStringList command = test::asStranger(test::outsideProgram(u"setpriv"_s), test::helperProgram(u"process_limit_host"_s),
                                               {u"fetch"_s, named, u"http://q7-no-such-host.invalid/"_s, named});
  host.start(command.first(), command.mid(1));
  ASSERT_TRUE(host.waitForStarted(10'000));
  const bool ended = test::pumpUntil([&] { return host.state() == QProcess::NotRunning; }, 120'000);
  if (!ended) host.kill();
  test::endStrangersProcesses();
  ASSERT_TRUE(ended) << "the fetch never ended";
  EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
  const QStringList lines = QString::fromUtf8(host.readAllStandardOutput()).trimmed().split(u'\n');
  ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
  EXPECT_EQ(lines[0], u"fetched 200 by name"_s);
  EXPECT_TRUE(lines[1].startsWith(u"failed 找不到「q7-no-such-host.invalid」这个网站的地址（"_s)) << lines[1].toStdString();
  EXPECT_EQ(lines[2], u"fetched 200 by name"_s);
  ASSERT_FALSE(page.requests().empty());
  EXPECT_EQ(page.requests().front().header("host"), "localhost:" + QByteArray::number(page.port()));
}

// The program's clients live as long as it does, so a stream read only
// partway must close its connection itself: when it is stopped, and when its
// reader simply lets it go (a model's answer cut at a bound, a summary given
// up). Left open, the server streams on to a client that never reads, and
// the client counts the reply as open for good.
TEST(NetworkAccess, AStreamGivenUpPartwayClosesItsConnection) {
  const struct {
    const char *name;
    bool stop;
  } cases[] = {{"let go", false}, {"stopped", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedHttpServer server;
    server.enqueue(test::ScriptedResponse::sse({"first"}).hold());
    StopSource stop;
    auto reader = std::make_unique<ReplyReader>(networkAccess().get(QNetworkRequest(QUrl(server.url(u"/held"_s)))),
                                                stop.token());
    EXPECT_EQ(test::await(reader->next()), "data: first\n\n");
    EXPECT_EQ(server.clientClosesMidResponse(), 0);
    if (c.stop) stop.requestStop();
    reader.reset();
    EXPECT_TRUE(test::pumpUntil([&] { return server.clientClosesMidResponse() == 1; }, 10'000));
  }
}

}  // namespace
}  // namespace q7
