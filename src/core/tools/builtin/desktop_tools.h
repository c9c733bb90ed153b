#pragma once
// The desktop tools of a session, all over the process's one desktop
// session.

#include <QList>

#include <memory>

#include "core/tools/q7_tool.h"

namespace q7 {

class DesktopSession;

// None once the session has found the native module missing; otherwise the
// eleven tools, the five that look before the six that act.
QList<std::shared_ptr<Q7Tool>> desktopTools(const std::shared_ptr<DesktopSession> &session);

}  // namespace q7
