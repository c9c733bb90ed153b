// The application's threads and children at the user's process limit. It
// makes the worker pool's threads at its start, as the program does, then:
//   process_limit_host paint
//     lowers its limit to what the user runs (a fork fails), then paints a
//     fill large enough for the raster engine to split it across the pool;
//     prints "painted".
//   process_limit_host code-run <script folder> <command>
//     lowers its limit to a little above what the user runs, then runs the
//     command through the code runner with a short time-out, trying a fork
//     and a thread of its own every 50 ms meanwhile; prints "exit <code>
//     timed-out <0|1> own-failures <n>", then the run's output.
//   process_limit_host fetch <url>...
//     readies the program's HTTP clients and name lookups with the system's
//     proxy as the program does, lowers its limit to what the user runs (a
//     fork fails), then fetches each address in turn through the web
//     fetch; prints "fetched <status> <body>" or "failed <sentence>" each.
//   process_limit_host screen-ocr <free slots> <x> <y> <width> <height>
//     readies the desktop host over $DISPLAY as the program does (its
//     recogniser's thread with it), lowers its limit to leave that many
//     processes to the user, then reads the area's text through the
//     screen_ocr tool; prints "answered <ok|failed>" and the tool's answer.

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "../process_limit.h"
#include "core/desktop/desktop_session.h"
#include "core/tools/builtin/desktop_tools.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "core/util/detached.h"
#include "core/util/network_access.h"
#include "services/app/worker_threads.h"
#include "services/platform/posix_process_spawner.h"
#include "services/code/process_code_runner.h"
#include "services/desktop/windows_desktop_driver.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"
#include "services/platform/system_proxy.h"

namespace {

using namespace Qt::StringLiterals;

void say(const QString &line) {
  std::puts(line.toLocal8Bit().constData());
  std::fflush(stdout);
}

int paint() {
  if (const QString why = q7::test::lowerProcessLimit(0); !why.isEmpty()) {
    say(u"limit: "_s + why);
    return 3;
  }
  QImage image(1600, 1200, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 1600, 1200);
  gradient.setColorAt(0, Qt::white);
  gradient.setColorAt(1, Qt::darkBlue);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(image.rect(), gradient);
  painter.setBrush(gradient);
  painter.drawEllipse(QRectF(10.5, 10.5, 1500, 1100));
  painter.end();
  say(u"painted"_s);
  return 0;
}

QCoro::Task<QString> noBackgroundFolder() { co_return QString(); }

QCoro::Task<> runThenSay(std::shared_ptr<q7::ProcessCodeRunner> runner, QString command, std::shared_ptr<int> failures) {
  q7::CommandRequest request;
  request.command = command;
  request.timeout = std::chrono::milliseconds(3'000);
  auto running = runner->runCommand(request);
  const q7::CodeResult result = co_await running;
  say(u"exit %1 timed-out %2 own-failures %3"_s.arg(result.exitCode).arg(result.timedOut ? 1 : 0).arg(*failures));
  say(result.stdoutText + result.stderrText);
  QCoreApplication::exit(0);
}

int codeRun(const QString &scripts, const QString &command) {
  // Room for the run's own limit to leave the application its headroom.
  if (const QString why = q7::test::lowerProcessLimit(2 * q7::kProcessHeadroomLeast); !why.isEmpty()) {
    say(u"limit: "_s + why);
    return 3;
  }
  q7::CodeRunnerPlatform platform;
  platform.scriptFolder = scripts;
  platform.candidates = {};
  auto runner = std::make_shared<q7::ProcessCodeRunner>(noBackgroundFolder, platform);
  auto failures = std::make_shared<int>(0);
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [failures] {
    if (!q7::test::canFork()) ++*failures;
    try {
      std::thread([] {}).join();
    } catch (const std::system_error &) {
      ++*failures;
    }
  });
  probe.start(50);
  q7::runDetached(runThenSay(runner, command, failures));
  return QCoreApplication::exec();
}

QCoro::Task<> fetchThenSay(QStringList urls) {
  auto context = std::make_shared<q7::ToolContext>(q7::ToolContext::Services{});
  for (const QString &url : urls) {
    try {
      QCoro::Task<q7::HttpFetchResult> fetching = context->fetch(url);
      const q7::HttpFetchResult fetched = co_await fetching;
      say(u"fetched %1 %2"_s.arg(fetched.status).arg(fetched.body));
    } catch (const q7::Q7Error &error) {
      say(u"failed "_s + error.message());
    }
  }
  QCoreApplication::exit(0);
}

int fetch(const QStringList &urls) {
  q7::installSystemProxy();
  if (!q7::readyNetworkAccessNow()) return 4;
  if (const QString why = q7::test::lowerProcessLimit(0); !why.isEmpty()) {
    say(u"limit: "_s + why);
    return 3;
  }
  q7::runDetached(fetchThenSay(urls));
  return QCoreApplication::exec();
}

QCoro::Task<q7::ToolApprovalDecision> approve(q7::ToolApprovalRequest) {
  q7::ToolApprovalDecision decision;
  decision.outcome = q7::ApprovalOutcome::approved;
  co_return decision;
}

QCoro::Task<> readThenSay(std::shared_ptr<q7::ToolRegistry> registry, q7::Json area) {
  q7::ToolContext::Services services;
  services.askApproval = approve;
  auto context = std::make_shared<q7::ToolContext>(std::move(services));
  auto invoking = registry->invoke(q7::ToolCall{u"call_1"_s, u"screen_ocr"_s, std::move(area)}, context);
  const q7::ToolInvocation done = co_await invoking;
  say(u"answered "_s + (done.result.ok ? u"ok"_s : u"failed"_s));
  say(done.result.content);
  QCoreApplication::exit(0);
}

int screenOcr(rlim_t freeSlots, const q7::Json &area) {
  const auto host = std::make_shared<q7::LinuxDesktopHost>();
  if (!host->screenAvailable()) {
    say(u"no screen"_s);
    return 5;
  }
  auto session = std::make_shared<q7::DesktopSession>(std::make_shared<q7::WindowsDesktopDriver>(host));
  auto registry = std::make_shared<q7::ToolRegistry>();
  for (const std::shared_ptr<q7::Q7Tool> &tool : q7::desktopTools(session)) registry->registerTool(tool);
  // What the host started at its making (the accessibility switch's first
  // call on the bus) settles before the limit.
  QTimer::singleShot(500, [freeSlots, registry, area] {
    if (const QString why = q7::test::lowerProcessLimit(freeSlots); !why.isEmpty()) {
      say(u"limit: "_s + why);
      QCoreApplication::exit(3);
      return;
    }
    q7::runDetached(readThenSay(registry, area));
  });
  return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char **argv) {
  // It shows no window (the desktop host reaches the display through
  // connections of its own): no display is needed for Qt, whatever the
  // caller's environment names.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (!q7::makeWorkerThreadsNow()) return 4;
  const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
  if (mode == "paint" && argc == 2) return paint();
  if (mode == "code-run" && argc == 4) return codeRun(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  if (mode == "fetch" && argc > 2) {
    QStringList urls;
    for (int i = 2; i < argc; ++i) urls << QString::fromLocal8Bit(argv[i]);
    return fetch(urls);
  }
  if (mode == "screen-ocr" && argc == 7) {
    const q7::Json area{{"x", std::atoi(argv[3])}, {"y", std::atoi(argv[4])}, {"width", std::atoi(argv[5])},
                        {"height", std::atoi(argv[6])}};
    return screenOcr(rlim_t(std::atoi(argv[2])), area);
  }
  return 2;
}
