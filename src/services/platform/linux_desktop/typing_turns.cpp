#include "services/platform/linux_desktop/typing_turns.h"

namespace q7::x11::typing {

using namespace Qt::StringLiterals;

// One batch at a time across the process: two batches sharing the spare
// keycodes would type each other's characters. The spares of each display
// live under the same lock.
QMutex &injectionLock() {
  static QMutex lock;
  return lock;
}

[[noreturn]] void stopped() { fail(u"host_closing"_s, u"桌面控制正在关闭，这批输入没有发完。"_s); }

}  // namespace q7::x11::typing
