#include "core/platform/folder_swap.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
  if (::mkdirat(parent.descriptor(), encoded.constData(), mode_t(permissions)) != 0) {
    failed.error = errno;
    failed.problem = failed.error == EACCES || failed.error == EPERM ? FolderOpening::Problem::denied
                                                                     : FolderOpening::Problem::failed;
    return failed;
  }
  return openFolderIn(parent, name);
}

bool tryLockFolder(const HeldFolder &folder) { return ::flock(folder.descriptor(), LOCK_EX | LOCK_NB) == 0; }

}  // namespace q7
