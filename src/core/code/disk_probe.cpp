#include "core/code/disk_probe.h"

#include <QFileInfo>

namespace q7 {

DiskEntry probeDisk(const QString &path) {
  const QFileInfo info(path);
  // Asked twice, so a path swapped in between may exist and then have no
  // place: that is no answer to judge.
  if (info.exists()) {
    if (QString real = info.canonicalFilePath(); !real.isEmpty()) return {DiskEntry::Kind::found, std::move(real)};
  }
  // exists() follows links: a link whose target is missing would otherwise
  // be judged by its own folder, while a write follows it to the target.
  if (info.isSymLink()) return {DiskEntry::Kind::danglingLink, info.symLinkTarget()};
  return {DiskEntry::Kind::missing, {}};
}

}  // namespace q7
