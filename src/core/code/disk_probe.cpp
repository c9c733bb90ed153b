#include "core/code/disk_probe.h"

#include <QFileInfo>

namespace q7 {

DiskEntry probeDisk(const QString &path) {
  const QFileInfo info(path);
  if (info.exists()) return {DiskEntry::Kind::found, info.canonicalFilePath()};
  // exists() follows links: a link whose target is missing would otherwise
  // be judged by its own folder, while a write follows it to the target.
  if (info.isSymLink()) return {DiskEntry::Kind::danglingLink, info.symLinkTarget()};
  return {DiskEntry::Kind::missing, {}};
}

}  // namespace q7
