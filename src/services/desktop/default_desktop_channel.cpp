#include "core/desktop/desktop_channel.h"

namespace q7 {

// No native desktop host runs in this build yet: every owner of the channel
// sees a host without the desktop module and falls back as it would there.
std::shared_ptr<DesktopChannel> defaultDesktopChannel() {
  static const auto channel = std::make_shared<NullDesktopChannel>();
  return channel;
}

}  // namespace q7
