/*
 * Builds the desktop session, shell and clipboard objects, handing each the channel it was given.
 * Only the clipboard can come back null, so its caller has to check.
 */
#include "services/desktop/desktop_factories.h"

#include <QGuiApplication>

#include "services/clipboard/windows_clipboard.h"
#include "services/desktop/windows_desktop_driver.h"
#include "services/desktop/windows_desktop_shell.h"

namespace q7 {

using namespace Qt::StringLiterals;

std::shared_ptr<DesktopSession> createDesktopSession(std::shared_ptr<DesktopChannel> channel) {
  return std::make_shared<DesktopSession>(std::make_shared<WindowsDesktopDriver>(std::move(channel)));
}

std::shared_ptr<DesktopShell> createDesktopShell(std::shared_ptr<DesktopChannel> channel) {
  return std::make_shared<WindowsDesktopShell>(std::move(channel));
}

bool platformHasSystemClipboard(const QString &platformName) {
  return !platformName.isEmpty() && platformName != u"offscreen" && platformName != u"minimal";
}

std::shared_ptr<ClipboardAccess> createClipboard(std::shared_ptr<DesktopChannel> channel) {
  // The cast fails both for a missing application and for one without a GUI. The empty name passed
  // on in that case is what platformHasSystemClipboard turns down.
  const bool gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
  if (!platformHasSystemClipboard(gui ? QGuiApplication::platformName() : QString())) return nullptr;
  return std::make_shared<WindowsClipboard>(std::move(channel));
}

}  // namespace q7
