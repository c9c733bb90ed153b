/*
 * Picks a locator by whether the platform profile names a launcher file; the one beside the
 * executable looks at the disk on every call.
 */
#include "core/platform/launcher_locator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "core/platform/platform_profile.h"

namespace q7 {

std::optional<QString> BesideExecutableLauncherLocator::launcherPath() const {
  // Links are resolved first, so a program started through a link searches beside the real file,
  // not beside the link.
  const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  if (executable.isEmpty()) return std::nullopt;
  const QString candidate = QFileInfo(executable).absoluteDir().filePath(fileName_);
  if (!QFileInfo(candidate).isFile()) return std::nullopt;
  return QDir::toNativeSeparators(candidate);
}

std::shared_ptr<LauncherLocator> defaultLauncherLocator() {
  if (const auto name = PlatformProfile::current().launcherFileName())
    return std::make_shared<BesideExecutableLauncherLocator>(*name);
  return std::make_shared<FixedLauncherLocator>();
}

}  // namespace q7
