/*
 * Builds the desktop tool list, every tool holding the same session pointer that was passed in. A
 * null or unavailable session gives an empty list.
 */
#include "core/tools/builtin/desktop_tools.h"

#include "core/desktop/desktop_session.h"
#include "core/tools/builtin/desktop_acting_tools.h"
#include "core/tools/builtin/desktop_seeing_tools.h"

namespace q7 {

QList<std::shared_ptr<Q7Tool>> desktopTools(const std::shared_ptr<DesktopSession> &session) {
  // Asked once, when the list is built; each later call asks again through `attempt`, as the
  // session can change in between.
  if (!session || !session->available()) return {};
  return {
      std::make_shared<ScreenSnapshotTool>(session), std::make_shared<ScreenShotTool>(session),
      std::make_shared<ScreenFindElementTool>(session), std::make_shared<ScreenOcrTool>(session),
      std::make_shared<WindowListTool>(session), std::make_shared<MouseClickTool>(session),
      std::make_shared<WindowClickTool>(session), std::make_shared<MouseScrollTool>(session),
      std::make_shared<KeyTypeTool>(session), std::make_shared<WindowTypeTool>(session),
      std::make_shared<KeyPressTool>(session),
  };
}

}  // namespace q7
