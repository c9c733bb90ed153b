#include "core/platform/folder_lock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/platform/held_folder.h"
#include "core/util/errors.h"

namespace q7 {

FolderLock::FolderLock(const QString &folder, Wait wait) {
  take(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), wait);
}

// A descriptor of its own: the lock belongs to one open of the folder.
FolderLock::FolderLock(const HeldFolder &folder, Wait wait) {
  take(::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), wait);
}

void FolderLock::take(int fd, Wait wait) {
  if (fd < 0) {
    error_ = errnoText(errno);
    return;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | (wait == Wait::no ? LOCK_NB : 0));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno != EWOULDBLOCK) error_ = errnoText(errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
}

FolderLock::~FolderLock() {
  // Closing the only descriptor lets the lock go.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace q7
