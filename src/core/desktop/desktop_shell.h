#pragma once
// What the engine asks of the desktop it runs on beyond seeing and acting:
// whether the screen is locked, how long ago a person last touched the
// keyboard or mouse, the global stop hot key and its presses, notifications
// and keeping the machine awake. The unattended runner pauses on the first
// two; the conversation session arms the rest for an unattended run.
//
// These are background conveniences, so a platform failure never reaches
// the caller: each operation then answers its default (false, none,
// nothing). Other errors (a malformed reply, a fault of ours) do reach it.
//
// yesterday into today. `DesktopShell` (`core/desktop/desktop_shell.h`: lock
// state, last human input, the stop hot key and its presses as a `Broadcast`
// stream, notifications, keep-awake) never fails its caller for a platform
// reason: `WindowsDesktopShell` (`services/desktop/`) answers defaults on a
// platform error and, after one not-implemented answer, for good without
// calling; it installs the channel's handler for "hotkeyPressed" when it is
// made.

#include <QString>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "core/util/stop_token.h"

namespace q7 {

// One press of the stop hot key; it carries nothing.
struct HotkeyPress {};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // False when the desktop cannot tell.
  virtual QCoro::Task<bool> isLocked() = 0;
  // Time since the last keyboard or mouse input by a person; none when the
  // desktop cannot tell.
  virtual QCoro::Task<std::optional<std::chrono::milliseconds>> lastHumanInput() = 0;
  // True when the system-wide stop hot key (Ctrl+Alt+Esc) is now ours; false
  // when another program holds it or the desktop cannot register it.
  virtual QCoro::Task<bool> registerHotkey() = 0;
  virtual QCoro::Task<> unregisterHotkey() = 0;
  // Presses from the moment of the call on, until stop is requested; presses
  // that come while nobody listens are lost.
  virtual QCoro::AsyncGenerator<HotkeyPress> hotkeyPressed(StopToken stop) = 0;
  // True when the notification was shown.
  virtual QCoro::Task<bool> showNotification(QString title, QString body) = 0;
  // While on, the machine does not go to sleep.
  virtual QCoro::Task<> keepAwake(bool on) = 0;
};

}  // namespace q7
