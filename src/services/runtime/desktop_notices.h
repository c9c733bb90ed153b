#pragma once
// Notices the user sees on the desktop while Q7 works: an ended background
// command, a hook's notice. A notification is a courtesy, so nothing that
// goes wrong showing one reaches the caller, and the call never waits.

#include <QString>

#include <memory>

#include "core/tools/tool_context.h"

namespace q7 {

class DesktopShell;

// Shows title and body through the shell, detached; nothing without one.
void showDesktopNotification(std::shared_ptr<DesktopShell> shell, QString title, QString body);
// Hook notices as desktop notifications; the callback holds the shell, so
// it outlives whoever made it with the session that holds it.
HookNoticeCallback hookNoticeCallback(std::shared_ptr<DesktopShell> shell);

}  // namespace q7
