#pragma once
// The desktop shell over the desktop channel. A host without the native
// module costs one failed call: from then on every operation answers its
// default without calling. A platform error gives the default for that call
// only. Making the shell installs the channel's handler for calls from the
// native side, which turns "hotkeyPressed" into a press on the stream.

#include <memory>

#include "core/desktop/desktop_channel.h"
#include "core/desktop/desktop_shell.h"
#include "core/util/broadcast.h"

namespace q7 {

class WindowsDesktopShell final : public DesktopShell {
 public:
  explicit WindowsDesktopShell(std::shared_ptr<DesktopChannel> channel);

  QCoro::Task<bool> isLocked() override;
  QCoro::Task<std::optional<std::chrono::milliseconds>> lastHumanInput() override;
  QCoro::Task<bool> registerHotkey() override;
  QCoro::Task<> unregisterHotkey() override;
  QCoro::AsyncGenerator<HotkeyPress> hotkeyPressed(StopToken stop) override;
  QCoro::Task<bool> showNotification(QString title, QString body) override;
  QCoro::Task<> keepAwake(bool on) override;

  bool missing() const { return missing_; }

 private:
  // The reply, or none when the default applies.
  QCoro::Task<std::optional<QVariant>> call(QString method, QVariant argument = {});

  std::shared_ptr<DesktopChannel> channel_;
  Broadcast<HotkeyPress> presses_;
  bool missing_ = false;
};

}  // namespace q7
