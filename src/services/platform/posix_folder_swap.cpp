#include "core/platform/folder_swap.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace q7 {
namespace {

int renameWithFlags(int folder, const QByteArray &from, const QByteArray &to, unsigned flags) {
#ifdef SYS_renameat2
  return int(::syscall(SYS_renameat2, folder, from.constData(), folder, to.constData(), flags));
#else
  errno = ENOSYS;
  return -1;
#endif
}

bool plainName(const QByteArray &name) { return !name.isEmpty() && !name.contains('/') && name != "." && name != ".."; }

// The folder held is the one just made, not one moved under its name
// between the mkdirat and the open: this process's own, born no earlier
// than the mkdirat began (where the file system keeps a birth time; a
// rename keeps it), and empty.
bool madeJustNow(const HeldFolder &folder, const timespec &before) {
  struct statx info {};
  if (::statx(folder.descriptor(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_UID | STATX_BTIME, &info) != 0)
    return false;
  if (info.stx_uid != ::geteuid()) return false;
  if ((info.stx_mask & STATX_BTIME) != 0) {
    const auto &born = info.stx_btime;
    if (born.tv_sec < before.tv_sec || (born.tv_sec == before.tv_sec && qint64(born.tv_nsec) < before.tv_nsec))
      return false;
  }
  int error = 0;
  const std::optional<QList<FolderEntry>> entries = folder.entries(error);
  return entries && entries->isEmpty();
}

}  // namespace

bool exchangeEntries(const HeldFolder &folder, const QString &first, const QString &second) {
  const QByteArray a = QFile::encodeName(first);
  const QByteArray b = QFile::encodeName(second);
  if (!plainName(a) || !plainName(b)) {
    errno = EINVAL;
    return false;
  }
  return renameWithFlags(folder.descriptor(), a, b, RENAME_EXCHANGE) == 0;
}

bool moveEntryToFreeName(const HeldFolder &folder, const QString &from, const QString &to) {
  const QByteArray a = QFile::encodeName(from);
  const QByteArray b = QFile::encodeName(to);
  if (!plainName(a) || !plainName(b)) {
    errno = EINVAL;
    return false;
  }
  if (renameWithFlags(folder.descriptor(), a, b, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a rename replaces at most an empty
  // folder, never a file (the look just before it) or one with entries.
  struct stat info {};
  if (::fstatat(folder.descriptor(), b.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
    errno = EEXIST;
    return false;
  }
  if (::renameat(folder.descriptor(), a.constData(), folder.descriptor(), b.constData()) == 0) return true;
  if (errno == ENOTEMPTY || errno == ENOTDIR || errno == EISDIR) errno = EEXIST;
  return false;
}

FolderOpening makeNewFolderIn(const HeldFolder &parent, const QString &name, unsigned permissions) {
  const QByteArray encoded = QFile::encodeName(name);
  FolderOpening failed;
  if (!plainName(encoded)) {
    failed.problem = FolderOpening::Problem::failed;
    failed.error = EINVAL;
    return failed;
  }
  // The coarse clock is the one file systems stamp times with: no stamp
  // made after this can be earlier.
  timespec before{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
  if (::mkdirat(parent.descriptor(), encoded.constData(), mode_t(permissions)) != 0) {
    failed.error = errno;
    failed.problem = failed.error == EACCES || failed.error == EPERM ? FolderOpening::Problem::denied
                                                                     : FolderOpening::Problem::failed;
    return failed;
  }
  reachWriteMoment(WriteMoment::folderMade);
  FolderOpening made = openFolderIn(parent, name);
  if (made.problem != FolderOpening::Problem::none || madeJustNow(made.folder, before)) return made;
  failed.problem = FolderOpening::Problem::notFolder;
  return failed;
}

bool tryLockFolder(const HeldFolder &folder) { return ::flock(folder.descriptor(), LOCK_EX | LOCK_NB) == 0; }

void unlockFolder(const HeldFolder &folder) { ::flock(folder.descriptor(), LOCK_UN); }

}  // namespace q7
