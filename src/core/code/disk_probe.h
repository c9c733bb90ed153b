#pragma once
// The one question the file policy asks the disk: what an existing path is
// once every symbolic link in it is followed. A seam, so the Windows rules
// can be tested as text on any machine.

#include <QString>

#include <functional>

namespace q7 {

struct DiskEntry {
  enum class Kind { missing, found, danglingLink };
  Kind kind = Kind::missing;
  // found: the path with every link resolved; danglingLink: the absolute
  // target of the link, which does not exist (yet).
  QString path;
};

using DiskProbe = std::function<DiskEntry(const QString &path)>;

// The real file system.
DiskEntry probeDisk(const QString &path);

}  // namespace q7
