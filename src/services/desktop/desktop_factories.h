#pragma once
// The desktop services the runtime makes once at boot, all over the
// process's desktop channel unless a test hands in another.
//
// `createDesktopSession`, `createDesktopShell` and `createClipboard`
// (`services/desktop/desktop_factories.h`) make the three over the process's
// channel; `createClipboard` gives none without a GUI application or on the
// offscreen and minimal platforms, whose clipboard lives only inside the
// process (the runtime then offers no clipboard tools).

#include <QString>

#include <memory>

#include "core/clipboard/clipboard_access.h"
#include "core/desktop/desktop_channel.h"
#include "core/desktop/desktop_session.h"
#include "core/desktop/desktop_shell.h"

namespace q7 {

// A session over a new driver: available, no shot and no snapshot yet.
std::shared_ptr<DesktopSession> createDesktopSession(std::shared_ptr<DesktopChannel> channel = defaultDesktopChannel());
// Installs the channel's handler for the native side's hot-key presses.
std::shared_ptr<DesktopShell> createDesktopShell(std::shared_ptr<DesktopChannel> channel = defaultDesktopChannel());
// None when the process has no system clipboard to reach: the runtime then
// offers no clipboard tools.
std::shared_ptr<ClipboardAccess> createClipboard(std::shared_ptr<DesktopChannel> channel = defaultDesktopChannel());

// Whether a GUI platform plugin of that name reaches the system clipboard:
// the offscreen and minimal platforms keep theirs inside the process, and
// an empty name means there is no GUI application at all.
bool platformHasSystemClipboard(const QString &platformName);

}  // namespace q7
