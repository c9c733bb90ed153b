#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"

namespace q7 {

// The Linux host, made once on the GUI thread after the application object
// exists (its clipboard and event notifier belong to that thread). Before
// that, or from another thread, callers get a channel without a native side.
std::shared_ptr<DesktopChannel> defaultDesktopChannel() {
  static QMutex lock;
  static std::shared_ptr<DesktopChannel> host;
  QMutexLocker locked(&lock);
  if (host) return host;
  QCoreApplication *application = QCoreApplication::instance();
  if (!application || QThread::currentThread() != application->thread()) {
    static const auto none = std::make_shared<NullDesktopChannel>();
    return none;
  }
  host = std::make_shared<LinuxDesktopHost>();
  return host;
}

}  // namespace q7
