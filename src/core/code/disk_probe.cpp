#include "core/code/disk_probe.h"

#include <QFile>
#include <QFileInfo>

#include "core/platform/held_folder.h"

namespace q7 {

namespace {
// Linux's PATH_MAX, the terminating zero included.
constexpr qsizetype kSystemPathMax = 4096;
}  // namespace

DiskEntry probeDisk(const QString &path) {
  // The system resolves no path whose text passes PATH_MAX: such a path
  // is followed one name at a time through opened folders (realPathOf).
  if (QFile::encodeName(path).size() >= kSystemPathMax) {
    if (std::optional<QString> real = realPathOf(path)) return {DiskEntry::Kind::found, std::move(*real)};
    return {DiskEntry::Kind::missing, {}};
  }
  const QFileInfo info(path);
  // Asked twice, so a path swapped in between may exist and then have no
  // place: that is no answer to judge.
  if (info.exists()) {
    if (std::optional<QString> real = realPathOf(path)) return {DiskEntry::Kind::found, std::move(*real)};
  }
  // exists() follows links: a link whose target is missing would otherwise
  // be judged by its own folder, while a write follows it to the target.
  if (info.isSymLink()) return {DiskEntry::Kind::danglingLink, info.symLinkTarget()};
  return {DiskEntry::Kind::missing, {}};
}

}  // namespace q7
