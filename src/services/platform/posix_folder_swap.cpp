#include "core/platform/folder_swap.h"

#include <QFile>

#include <cerrno>
#include <optional>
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

// The owner the file system gives what this process makes in `parent`:
// the effective uid where it keeps the creator's, another where it does
// not (a FUSE mount without id mapping, as sshfs has, shows every entry as
// the mount's owner, and a process may make files as another fsuid). Told
// by a file made there, exclusively, and removed at once: nothing but this
// process can have made it. Nothing when it cannot be made.
std::optional<uid_t> ownerOfWhatIsMade(const HeldFolder &parent, const QByteArray &besideName) {
  int probe = ::openat(parent.descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  QByteArray named;
  if (probe < 0) {
    named = besideName + ".owner";
    probe = ::openat(parent.descriptor(), named.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                     0600);
    if (probe < 0) return std::nullopt;
  }
  struct stat info {};
  const bool known = ::fstat(probe, &info) == 0;
  if (!named.isEmpty()) ::unlinkat(parent.descriptor(), named.constData(), 0);
  ::close(probe);
  if (!known) return std::nullopt;
  return info.st_uid;
}

// The folder held is the one just made, not one moved under its name
// between the mkdirat and the open: this process's own (its owner is the
// one the file system gives what this process makes), born no earlier
// than the mkdirat began (where the file system keeps a birth time; a
// rename keeps it), and empty.
bool madeJustNow(const HeldFolder &parent, const QByteArray &name, const HeldFolder &folder, const timespec &before) {
  struct statx info {};
  if (::statx(folder.descriptor(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_UID | STATX_BTIME, &info) != 0)
    return false;
  if (info.stx_uid != ::geteuid()) {
    const std::optional<uid_t> owner = ownerOfWhatIsMade(parent, name);
    if (!owner || *owner != info.stx_uid) return false;
  }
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
  if (made.problem != FolderOpening::Problem::none || madeJustNow(parent, encoded, made.folder, before)) return made;
  // Refused: what is under the name stays, unless it is an empty folder,
  // as the one made was (rmdir takes nothing else), so a try that could
  // not prove its folder leaves nothing behind.
  int error = 0;
  const std::optional<QList<FolderEntry>> entries = made.folder.entries(error);
  const FileState held = made.folder.state();
  const FileState now = parent.entryState(name);
  if (entries && entries->isEmpty() && now.exists && now.device == held.device && now.inode == held.inode)
    ::unlinkat(parent.descriptor(), encoded.constData(), AT_REMOVEDIR);
  failed.problem = FolderOpening::Problem::notFolder;
  return failed;
}

bool tryLockFolder(const HeldFolder &folder) { return ::flock(folder.descriptor(), LOCK_EX | LOCK_NB) == 0; }

void unlockFolder(const HeldFolder &folder) { ::flock(folder.descriptor(), LOCK_UN); }

}  // namespace q7
