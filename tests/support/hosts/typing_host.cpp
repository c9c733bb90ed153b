// Types a long run of Chinese characters through the desktop host as the
// program does (one "send" batch), for the test that kills a host halfway:
// killed, it leaves the keyboard map as a crashed program would. Prints
// "typed" or "failed ‹code›" when the batch ends. The characters start
// from the given offset into the run (0 when none), so two typists type
// texts of their own; with a moment, the host kills itself there (below).
//   typing_host <display> <state folder> <characters> [offset] [moment]
// Or presses keys alone, one batch: each word a key pressed and let go
// of, "+key" a key pressed, "-key" one let go of; with a moment, the host
// kills itself (SIGKILL) the moment the batch reaches it (see
// setTypingMomentHook), and prints "moments N" first where it ran whole.
//   typing_host <display> <state folder> keys "<+ctrl a -ctrl …>" [moment]
// Or types the text given, one batch, killing itself at the moment given.
//   typing_host <display> <state folder> text "<text>" [moment]

#include <QCoreApplication>
#include <QTimer>

#include <signal.h>

#include <atomic>
#include <cstdio>

#include "core/desktop/desktop_channel.h"
#include "core/desktop/input_bytes.h"
#include "core/util/detached.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"
#include "services/platform/linux_desktop/x11_typing.h"

namespace {

std::atomic<int> dieAt{-1}, reached{0};

void atMoment(int moment) {
  reached = moment;
  if (moment == dieAt) ::raise(SIGKILL);
}

QCoro::Task<> send(q7::LinuxDesktopHost &host, QByteArray records) {
  QString outcome = QStringLiteral("typed");
  try {
    auto sending = host.invoke(QStringLiteral("send"), records);
    co_await sending;
  } catch (const q7::ChannelPlatformError &error) {
    outcome = QStringLiteral("failed ") + error.code();
  }
  if (dieAt >= 0) std::printf("moments %d\n", reached.load());
  std::printf("%s\n", qPrintable(outcome));
  std::fflush(stdout);
  QCoreApplication::quit();
}

QByteArray text(int count, int offset) {
  QString text;
  for (int i = 0; i < count; ++i) text += QChar(char16_t(0x4e00 + (offset + i * 7919) % 0x5000));
  return q7::InputBytes::text(text);
}

// A key's press is the first record of its combination, its release the
// second.
QByteArray keys(const QString &words) {
  QByteArray records;
  for (const QString &word : words.split(u' ', Qt::SkipEmptyParts)) {
    const bool down = word.startsWith(u'+'), up = word.startsWith(u'-');
    const QByteArray both = q7::InputBytes::combo(q7::VirtualKeys::parseCombo(down || up ? word.mid(1) : word));
    records += up ? both.right(both.size() / 2) : down ? both.left(both.size() / 2) : both;
  }
  return records;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  if (argc < 4) return 2;
  q7::LinuxDesktopHost host(q7::LinuxDesktopEnvironment{argv[1], false, QString::fromLocal8Bit(argv[2])});
  if (!host.screenAvailable()) return 3;
  QByteArray records;
  if (QByteArray(argv[3]) == "text") {
    if (argc < 5) return 2;
    records = q7::InputBytes::text(QString::fromUtf8(argv[4]));
    if (argc > 5) dieAt = QByteArray(argv[5]).toInt();
    q7::x11::setTypingMomentHook(atMoment);
  } else if (QByteArray(argv[3]) == "keys") {
    if (argc < 5) return 2;
    records = keys(QString::fromUtf8(argv[4]));
    if (argc > 5) dieAt = QByteArray(argv[5]).toInt();
    q7::x11::setTypingMomentHook(atMoment);
  } else {
    records = text(QByteArray(argv[3]).toInt(), argc > 4 ? QByteArray(argv[4]).toInt() : 0);
    if (argc > 5) {
      dieAt = QByteArray(argv[5]).toInt();
      q7::x11::setTypingMomentHook(atMoment);
    }
  }
  QTimer::singleShot(0, [&] { q7::runDetached(send(host, records)); });
  return application.exec();
}
