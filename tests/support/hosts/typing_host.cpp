// Types a long run of Chinese characters through the desktop host as the
// program does (one "send" batch), for the test that kills a host halfway:
// killed, it leaves the keyboard map as a crashed program would. Prints
// "typed" or "failed ‹code›" when the batch ends. The characters start
// from the given offset into the run (0 when none), so two typists type
// texts of their own.
//   typing_host <display> <state folder> <characters> [offset]

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "core/desktop/desktop_channel.h"
#include "core/desktop/input_bytes.h"
#include "core/util/detached.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"

namespace {

QCoro::Task<> type(q7::LinuxDesktopHost &host, int count, int offset) {
  QString text;
  for (int i = 0; i < count; ++i) text += QChar(char16_t(0x4e00 + (offset + i * 7919) % 0x5000));
  QString outcome = QStringLiteral("typed");
  try {
    auto sending = host.invoke(QStringLiteral("send"), q7::InputBytes::text(text));
    co_await sending;
  } catch (const q7::ChannelPlatformError &error) {
    outcome = QStringLiteral("failed ") + error.code();
  }
  std::printf("%s\n", qPrintable(outcome));
  std::fflush(stdout);
  QCoreApplication::quit();
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  if (argc < 4) return 2;
  q7::LinuxDesktopHost host(q7::LinuxDesktopEnvironment{argv[1], false, QString::fromLocal8Bit(argv[2])});
  if (!host.screenAvailable()) return 3;
  const int count = QByteArray(argv[3]).toInt();
  const int offset = argc > 4 ? QByteArray(argv[4]).toInt() : 0;
  QTimer::singleShot(0, [&] { q7::runDetached(type(host, count, offset)); });
  return application.exec();
}
