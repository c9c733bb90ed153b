// The in-process MCP server behind standard input and output, so clients we
// did not write (the reference SDK) can check what it says. One line in,
// answers out as they finish; the end of input ends the host. With the
// arguments "jianying <data folder>" it serves the video-draft server
// instead of the small test tools.

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

#include "core/mcp/in_process_mcp_transport.h"
#include "core/mcp/mcp_server.h"
#include "core/util/clock.h"
#include "core/util/line_splitter.h"
#include "core/util/text.h"
#include "core/video/jianying/jianying_mcp_server.h"

using namespace Qt::StringLiterals;
using namespace q7;

namespace {

QCoro::Task<McpToolOutcome> echo(Json arguments) {
  co_return McpToolOutcome{u"回声："_s + stringMember(arguments, "text").value_or(QString()), false};
}

QCoro::Task<McpToolOutcome> slow(Json) {
  co_await Clock::instance().sleep(300);
  co_return McpToolOutcome{u"慢慢来"_s, false};
}

QCoro::Task<McpToolOutcome> broken(Json) {
  throw ArgumentError(u"坏了"_s);
  co_return McpToolOutcome{};
}

QCoro::Task<McpToolOutcome> refuse(Json) { co_return McpToolOutcome{u"不行"_s, true}; }

Json textSchema() {
  return Json::parse(R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})");
}

QCoro::Task<> pumpAnswers(std::shared_ptr<McpLineStream> incoming) {
  while (true) {
    McpLineStream::Item item = co_await incoming->next();
    if (!item.line) break;
    const QByteArray bytes = item.line->toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
  }
  QCoreApplication::quit();
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  std::shared_ptr<McpServer> server;
  if (arguments.size() == 3 && arguments[1] == u"jianying") {
    const QString drafts = arguments[2] + u"/jianying/drafts"_s;
    QDir().mkpath(drafts);
    server = std::make_shared<McpServer>(buildJianyingMcpServer(std::make_shared<const EffectCatalog>(), drafts));
  } else {
    server = std::make_shared<McpServer>(QList<McpServerTool>{
        {u"echo"_s, u"原样说回来"_s, textSchema(), echo, {}},
        {u"slow"_s, u"过一会儿才回"_s, Json{{"type", "object"}}, slow, {}},
        {u"broken"_s, u"总是出错"_s, Json{{"type", "object"}}, broken, {}},
        {u"refuse"_s, u"回一个失败"_s, Json{{"type", "object"}}, refuse, {}},
    });
  }
  auto transport = std::make_shared<InProcessMcpTransport>(server);
  pumpAnswers(transport->incoming());

  LineSplitter lines;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[65536];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      for (const QByteArray &bytes : lines.feed(QByteArrayView(buffer, got))) {
        const QString line = decodeUtf8Lossy(bytes);
        if (!trim(line).isEmpty()) transport->send(line);
      }
      return;
    }
    input.setEnabled(false);
    // Answers still being computed are let through before the end.
    QTimer::singleShot(500, [transport] { transport->close(); });
  });
  return app.exec();
}
