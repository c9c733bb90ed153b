#include "core/platform/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

constexpr int kStaleAfterSeconds = 5 * 60;
constexpr QStringView kTemporaryMark = u".tmp-";
constexpr qsizetype kRandomDigits = 13;  // a 64-bit number in base 36

// Keeps the descriptor and the temporary name together so every early return
// closes and removes what was made. The file is locked while it lives, so a
// second writer of the same file (here or in another Q7) can tell it from a
// leftover.
class TemporarySibling {
 public:
  ~TemporarySibling() {
    if (!name_.isEmpty()) ::unlink(name_.constData());
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<AtomicWriteFailure> create(const std::function<QString(int)> &temporaryPath, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      name_ = QFile::encodeName(temporaryPath(attempt));
      fd_ = ::open(name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd_ >= 0) {
        ::flock(fd_, LOCK_EX | LOCK_NB);
        return std::nullopt;
      }
      const int error = errno;
      name_.clear();
      if (error != EEXIST) return failure(AtomicWriteFailure::Step::create, "open", error);
    }
    return AtomicWriteFailure{AtomicWriteFailure::Step::create, EEXIST, u"open: no free temporary name"_s};
  }

  // The umask applied at creation must not loosen or tighten a replaced file.
  void keepMode(mode_t mode) { ::fchmod(fd_, mode); }

  std::optional<AtomicWriteFailure> writeAll(const QByteArray &data) {
    if (auto error = writeEvery(fd_, data)) return AtomicWriteFailure{AtomicWriteFailure::Step::write, 0, *error};
    if (::fsync(fd_) != 0) return failure(AtomicWriteFailure::Step::write, "fsync", errno);
    return std::nullopt;
  }

  // The lock is held through the rename: a cleaner never sees this file
  // unlocked under its temporary name.
  std::optional<AtomicWriteFailure> renameOver(const QString &path,
                                               const std::function<int(const char *, const char *)> &rename) {
    const QByteArray target = QFile::encodeName(path);
    const int done = rename ? rename(name_.constData(), target.constData())
                            : ::rename(name_.constData(), target.constData());
    if (done != 0) return failure(AtomicWriteFailure::Step::rename, "rename", errno);
    name_.clear();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failure(AtomicWriteFailure::Step::rename, "close", errno);
    return std::nullopt;
  }

 private:
  static AtomicWriteFailure failure(AtomicWriteFailure::Step step, const char *call, int error) {
    return {step, error, systemReason(call, error)};
  }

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

// "‹name›.tmp-" for the default temporary siblings of the file at path, the
// name cut so that the random digits still fit.
QByteArray temporaryStem(const QString &path) {
  const QFileInfo info(path);
  const QString name = fitFileName(info.fileName(), kTemporaryMark.size() + kRandomDigits);
  return QFile::encodeName(name + kTemporaryMark.toString());
}

bool isBase36(QByteArrayView digits) {
  if (digits.isEmpty() || digits.size() > kRandomDigits) return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Removes the default temporary siblings of path that a killed writer left:
// ours by name, regular files, untouched for minutes and not locked by a
// live writer. Errors are no concern of the write.
void removeStaleSiblings(const QString &path) {
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const QByteArray stem = temporaryStem(path);
  DIR *dir = ::opendir(folder.constData());
  if (dir == nullptr) return;
  const int dirFd = ::dirfd(dir);
  const time_t now = ::time(nullptr);
  while (const dirent *entry = ::readdir(dir)) {
    const QByteArrayView name(entry->d_name);
    if (!name.startsWith(stem) || !isBase36(name.sliced(stem.size()))) continue;
    struct stat info {};
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now - info.st_mtime < kStaleAfterSeconds) continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dirFd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

QString fitFileName(const QString &name, qsizetype reservedBytes) {
  const qsizetype room = std::max<qsizetype>(NAME_MAX - reservedBytes, 1);
  if (QFile::encodeName(name).size() <= room) return name;
  QString cut;
  qsizetype used = 0;
  for (qsizetype i = 0; i < name.size();) {
    const qsizetype step = (name[i].isHighSurrogate() && i + 1 < name.size()) ? 2 : 1;
    const qsizetype bytes = QFile::encodeName(name.mid(i, step)).size();
    if (used + bytes > room) break;
    cut += name.mid(i, step);
    used += bytes;
    i += step;
  }
  return cut;
}

std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data, FileMode mode) {
  return writeFileAtomically(path, data, std::function<QString(int)>(), mode);
}

std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data,
                                           const std::function<QString(int attempt)> &temporaryPath,
                                           FileMode mode) {
  std::optional<AtomicWriteFailure> failed = writeFileAtomically(path, data, AtomicWrite{temporaryPath, {}, {}, mode});
  if (failed) return failed->reason;
  return std::nullopt;
}

std::optional<AtomicWriteFailure> writeFileAtomically(const QString &path, const QByteArray &data,
                                                      const AtomicWrite &how) {
  if (!how.temporaryPath) {
    AtomicWrite usual = how;
    removeStaleSiblings(path);
    const QString folder = QFileInfo(path).absolutePath();
    const QString stem = QFile::decodeName(temporaryStem(path));
    usual.temporaryPath = [folder, stem](int) {
      return folder + u'/' + stem + QString::number(QRandomGenerator::global()->generate64(), 36);
    };
    return writeFileAtomically(path, data, usual);
  }
  // A replaced file keeps its permissions; a new one gets the usual 0666 & ~umask.
  struct stat existing {};
  const bool replacing = ::stat(QFile::encodeName(path).constData(), &existing) == 0;
  TemporarySibling temporary;
  const bool ownerOnly = how.mode == FileMode::ownerOnly;
  if (auto error = temporary.create(how.temporaryPath, ownerOnly ? 0600 : 0666)) return error;
  if (replacing) temporary.keepMode(existing.st_mode & (ownerOnly ? 07700 : 07777));
  if (auto error = temporary.writeAll(data)) return error;
  if (how.lastLook) {
    if (std::optional<QString> reason = how.lastLook())
      return AtomicWriteFailure{AtomicWriteFailure::Step::lastLook, 0, *reason};
  }
  if (auto error = temporary.renameOver(path, how.rename)) return error;
  syncFolder(path);
  return std::nullopt;
}

std::optional<InPlaceFailure> writeFileInPlace(const QString &path, const QByteArray &data) {
  // No O_CREAT: this replaces what is there, it never makes a file. No
  // blocking either: a FIFO put in the file's place must not hang the writer.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return InPlaceFailure{systemReason("open", errno), false};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return InPlaceFailure{u"open: not a regular file"_s, false};
  }
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return InPlaceFailure{systemReason("truncate", error), false};
  }
  if (auto error = writeEvery(fd, data)) {
    ::close(fd);
    return InPlaceFailure{*error, true};
  }
  if (auto error = syncAndCloseDescriptor(fd)) return InPlaceFailure{*error, true};
  return std::nullopt;
}

}  // namespace q7
