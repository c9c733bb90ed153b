#pragma once
// Paths a file tool must never touch: device paths, and for writing also
// NTFS alternate data streams and anything inside the protected system
// folders, judged after symbolic links have been followed.

#include <QStringList>

#include <optional>

#include "core/code/disk_probe.h"
#include "core/util/environment.h"
#include "core/util/path_style.h"

namespace q7 {

// Why a path has no place a write could land: its links lead round in a
// loop, pass the system's limit of 40 links in one path (the system itself
// cannot open it), or more names are missing below what exists than the
// walk follows (kRealizeSteps), or it kept changing while it was followed
// (a link's target made and removed again and again).
enum class Unresolvable { linkLoop, tooManyLinks, tooDeep, moving };

struct RealizedPath {
  QString path;
  std::optional<Unresolvable> problem;  // path is meaningless when set
};

class FilePolicy {
 public:
  FilePolicy(QStringList protectedRoots, PathStyle style = nativePathStyle(), DiskProbe probe = probeDisk)
      : protectedRoots_(std::move(protectedRoots)), style_(style), probe_(std::move(probe)) {}

  // Windows: the folders named by SystemRoot, windir, ProgramFiles,
  // ProgramFiles(x86), ProgramW6432 and ProgramData (or the three usual ones
  // when none is set). POSIX: the system trees (/bin, /boot, /etc, /lib…).
  static FilePolicy standard(const Environment &env, PathStyle style = nativePathStyle(),
                             DiskProbe probe = probeDisk);

  const QStringList &protectedRoots() const { return protectedRoots_; }

  // A refusal text, or nothing when the path may be written. The path is a
  // result of PathResolver::resolve.
  std::optional<QString> refuseWrite(const QString &path) const;
  // The device check alone, on the path and on where its links lead.
  std::optional<QString> refuseRead(const QString &path) const;

  // The path with every link in its existing part followed; the names that
  // do not exist yet are put back after it. Nothing for a path that leads
  // nowhere (realizePath).
  std::optional<QString> realizeOnDisk(const QString &path) const;
  RealizedPath realizePath(const QString &path) const;

 private:
  std::optional<QString> shapeProblem(const QString &path, bool checkStreams) const;
  std::optional<QString> refuseDevice(const QString &path, const QString &real) const;

  QStringList protectedRoots_;
  PathStyle style_;
  DiskProbe probe_;
};

// The path with every link in its existing part followed, a chain of
// dangling links to its end, and the names that do not exist yet put back
// after it: where a write to path lands. The policy judges this path, and
// the writers write to it, so the two never part. A path that leads
// nowhere says why.
RealizedPath realizePath(const QString &path, const DiskProbe &probe = probeDisk);
// The same, nothing for a path that leads nowhere.
std::optional<QString> realizeOnDisk(const QString &path, const DiskProbe &probe = probeDisk);

// The refusal for a path that leads nowhere, by the reason.
QString unresolvableRefusal(const QString &path, Unresolvable why);
// The refusal for a path whose links lead round in a loop.
QString linkLoopRefusal(const QString &path);

// /dev, /proc, /sys or anything inside them: the system's devices and
// process state, never the user's files.
bool insidePosixDeviceTree(const QString &path);

// Same or inside root, after dropping trailing separators. Roots that look
// like Windows paths compare without case.
bool isSameOrInside(const QString &path, const QString &root);

}  // namespace q7
