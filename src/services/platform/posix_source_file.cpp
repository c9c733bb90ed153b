#include "core/platform/source_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/files/file_policy.h"
#include "services/platform/posix_file_state.h"

namespace q7 {
namespace {

constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

// The kernel refuses every link on the way itself where it can; elsewhere
// only the last name is refused, and where the file turned out to be is
// judged after the open.
int openWithoutLinks(const QByteArray &path) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = kFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int fd = int(::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how));
  if (fd >= 0 || (errno != ENOSYS && errno != EINVAL && errno != EPERM)) return fd;
#endif
  return ::open(path.constData(), kFlags);
}

// File systems whose "files" are the kernel's state: a size of 0 or 4096
// says nothing of what a read gives (/proc/self/mem, /proc/kcore).
bool systemFileSystem(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return true;
  static constexpr unsigned long kSystem[] = {
      PROC_SUPER_MAGIC, SYSFS_MAGIC,    DEBUGFS_MAGIC,  TRACEFS_MAGIC,       SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC,
      CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC, EFIVARFS_MAGIC, PSTOREFS_MAGIC, DEVPTS_SUPER_MAGIC, 0x62656570 /* configfs */};
  return std::find(std::begin(kSystem), std::end(kSystem), static_cast<unsigned long>(info.f_type)) !=
         std::end(kSystem);
}

// Where the opened file is, as the system names it from the descriptor.
QString openedPath(int fd) {
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
  char buffer[PATH_MAX + 1];
  const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer - 1);
  if (length <= 0 || buffer[0] != '/') return {};
  return QFile::decodeName(QByteArray(buffer, length));
}

}  // namespace

OpenedFile openSourceFile(const QString &realPath) {
  const int fd = openWithoutLinks(QFile::encodeName(realPath));
  if (fd < 0) return refusedOpening(errno);
  if (systemFileSystem(fd) || insidePosixDeviceTree(openedPath(fd))) {
    ::close(fd);
    OpenedFile opened;
    opened.problem = OpenedFile::Problem::notRegular;
    return opened;
  }
  return regularFileFrom(fd);
}

}  // namespace q7
