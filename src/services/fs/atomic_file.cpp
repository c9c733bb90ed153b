#include "services/fs/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/util/errors.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

QString systemReason(const char *step, int error) {
  return QString::fromLatin1(step) + u": "_s + errnoText(error);
}

std::optional<QString> writeEvery(int fd, const QByteArray &data) {
  qsizetype written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemReason("write", errno);
    if (n == 0) return u"write: no progress"_s;
    written += n;
  }
  return std::nullopt;
}

// Closes fd on every path.
std::optional<QString> syncAndCloseDescriptor(int fd) {
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return systemReason("fsync", error);
  }
  if (::close(fd) != 0) return systemReason("close", errno);
  return std::nullopt;
}

// Keeps the descriptor and the temporary name together so every early return
// closes and removes what was made.
class TemporarySibling {
 public:
  ~TemporarySibling() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.isEmpty()) ::unlink(name_.constData());
  }

  std::optional<QString> create(const std::function<QString(int)> &temporaryPath, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      name_ = QFile::encodeName(temporaryPath(attempt));
      fd_ = ::open(name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd_ >= 0) return std::nullopt;
      const int error = errno;
      name_.clear();
      if (error != EEXIST) return systemReason("open", error);
    }
    return u"open: no free temporary name"_s;
  }

  // The umask applied at creation must not loosen or tighten a replaced file.
  void keepMode(mode_t mode) { ::fchmod(fd_, mode); }

  std::optional<QString> writeAll(const QByteArray &data) { return writeEvery(fd_, data); }

  std::optional<QString> syncAndClose() {
    const int fd = fd_;
    fd_ = -1;
    return syncAndCloseDescriptor(fd);
  }

  std::optional<QString> renameOver(const QString &path) {
    const QByteArray target = QFile::encodeName(path);
    if (::rename(name_.constData(), target.constData()) != 0) return systemReason("rename", errno);
    name_.clear();
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  QByteArray name_;
};

// The folder's entry must reach the disk too, or a crash right after the
// rename may bring back the old file.
void syncFolder(const QString &path) {
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data, FileMode mode) {
  return writeFileAtomically(
      path, data,
      [&path](int) { return path + u".tmp-"_s + QString::number(QRandomGenerator::global()->generate64(), 36); },
      mode);
}

std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data,
                                           const std::function<QString(int attempt)> &temporaryPath,
                                           FileMode mode) {
  // A replaced file keeps its permissions; a new one gets the usual 0666 & ~umask.
  struct stat existing {};
  const bool replacing = ::stat(QFile::encodeName(path).constData(), &existing) == 0;
  TemporarySibling temporary;
  const bool ownerOnly = mode == FileMode::ownerOnly;
  if (auto error = temporary.create(temporaryPath, ownerOnly ? 0600 : 0666)) return error;
  if (replacing) temporary.keepMode(existing.st_mode & (ownerOnly ? 07700 : 07777));
  if (auto error = temporary.writeAll(data)) return error;
  if (auto error = temporary.syncAndClose()) return error;
  if (auto error = temporary.renameOver(path)) return error;
  syncFolder(path);
  return std::nullopt;
}

std::optional<QString> writeFileInPlace(const QString &path, const QByteArray &data) {
  // No O_CREAT: this replaces what is there, it never makes a file.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return systemReason("open", errno);
  if (auto error = writeEvery(fd, data)) {
    ::close(fd);
    return error;
  }
  return syncAndCloseDescriptor(fd);
}

}  // namespace q7
