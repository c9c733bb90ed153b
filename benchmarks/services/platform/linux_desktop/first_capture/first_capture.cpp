// One whole-screen capture in a process of its own, as a program's first:
// the connection made, the screen read and the answer in hand. Prints
// "ms <time>"; exit status 1 when no capture came.

#include <QElapsedTimer>

#include <cstdio>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/x11_connection.h"
#include "services/platform/linux_desktop/x11_operations.h"

int main() {
  QElapsedTimer clock;
  clock.start();
  try {
    const std::unique_ptr<q7::x11::Connection> connection = q7::x11::Connection::open({});
    if (!connection) return 1;
    const QVariantMap answer = q7::x11::capture(*connection);
    const qint64 took = clock.nsecsElapsed();
    if (answer.value(QStringLiteral("bytes")).toByteArray().isEmpty()) return 1;
    std::printf("ms %.3f\n", double(took) / 1e6);
  } catch (const q7::ChannelPlatformError &) {
    return 1;
  }
  return 0;
}
