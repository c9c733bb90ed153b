#include "core/platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/util/errno_clause.h"
#include "core/util/errors.h"
#include "services/platform/posix_file_state.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

QString systemReason(const char *step, int error) { return errnoClause(error, QString::fromLatin1(step)); }

struct WriteError {
  int error = 0;  // errno; 0 when the system reported none
  QString reason;
};

std::optional<WriteError> writeEvery(int fd, const QByteArray &data) {
  qsizetype written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WriteError{errno, systemReason("write", errno)};
    if (n == 0) return WriteError{0, u"写不进去了（write: no progress）"_s};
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
// Ours by a mark no one puts in a name of their own, and exactly 13 digits:
// a 64-bit number in base 36, zeros in front.
constexpr QStringView kTemporaryMark = u".q7tmp-";
constexpr qsizetype kRandomDigits = 13;

AtomicWriteFailure failure(AtomicWriteFailure::Step step, const char *call, int error) {
  return {step, error, systemReason(call, error)};
}

// The folder's entry must reach the disk too, or a crash right after the
// rename may bring back the old file. An O_PATH descriptor cannot sync.
void syncFolder(const HeldFolder &folder) { ::fsync(folder.descriptor()); }

// Keeps the descriptor and the temporary name together so every early return
// closes and removes what was made. The file is locked while it lives, so a
// second writer of the same file (here or in another Q7) can tell it from a
// leftover.
class TemporarySibling {
 public:
  explicit TemporarySibling(int folder) : folder_(folder) {}
  ~TemporarySibling() {
    if (!name_.isEmpty()) ::unlinkat(folder_, name_.constData(), 0);
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<AtomicWriteFailure> create(const std::function<QByteArray()> &nextName, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      name_ = nextName();
      fd_ = ::openat(folder_, name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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

  // The umask applied at creation must not loosen or tighten a replaced
  // file, and a file of another owner stays theirs where the system lets
  // us (root may, others at most keep a group they belong to). The owner
  // first: a change of owner clears the set-id bits the mode then restores.
  void keepOwnerAndMode(const struct stat &old, mode_t modeMask) {
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0) ::fchown(fd_, uid_t(-1), old.st_gid);
    ::fchmod(fd_, old.st_mode & modeMask);
  }

  std::optional<AtomicWriteFailure> writeAll(const QByteArray &data) {
    if (auto error = writeEvery(fd_, data))
      return AtomicWriteFailure{AtomicWriteFailure::Step::write, error->error, error->reason};
    if (::fsync(fd_) != 0) return failure(AtomicWriteFailure::Step::write, "fsync", errno);
    return std::nullopt;
  }

  // The lock is held through the rename: a cleaner never sees this file
  // unlocked under its temporary name. renameat replaces a link at the
  // target's name rather than following it.
  std::optional<AtomicWriteFailure> renameOver(const QByteArray &target,
                                               const std::function<int(int, const char *, const char *)> &rename) {
    const int done = rename ? rename(folder_, name_.constData(), target.constData())
                            : ::renameat(folder_, name_.constData(), folder_, target.constData());
    if (done != 0) return failure(AtomicWriteFailure::Step::rename, "rename", errno);
    name_.clear();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failure(AtomicWriteFailure::Step::rename, "close", errno);
    return std::nullopt;
  }

 private:
  int folder_;
  int fd_ = -1;
  QByteArray name_;
};

// "‹name›.q7tmp-" for the temporary siblings of a file named `file`, the name
// cut so that the random digits still fit.
QByteArray temporaryStem(const QString &file) {
  const QString name = fitFileName(file, kTemporaryMark.size() + kRandomDigits);
  return QFile::encodeName(name + kTemporaryMark.toString());
}

bool isRandomDigits(QByteArrayView digits) {
  if (digits.size() != kRandomDigits) return false;
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

bool isTemporarySiblingName(QByteArrayView name, QByteArrayView stem) {
  return name.startsWith(stem) && isRandomDigits(name.sliced(stem.size()));
}

// A temporary of any file: a name before the mark, the mark, the digits.
bool isAnyTemporaryName(QByteArrayView name) {
  const QByteArray mark = kTemporaryMark.toUtf8();
  const qsizetype at = name.size() - kRandomDigits - mark.size();
  return at > 0 && name.sliced(at, mark.size()) == mark && isRandomDigits(name.sliced(at + mark.size()));
}

// Removes the temporaries whose names `ours` accepts that a killed writer
// left: regular files, untouched for minutes and not locked by a live
// writer. Errors are no concern of the caller.
LeftoverSweep removeStale(int folder, const std::function<bool(QByteArrayView)> &ours) {
  LeftoverSweep sweep;
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return sweep;
  DIR *dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return sweep;
  }
  const time_t now = ::time(nullptr);
  while (const dirent *entry = ::readdir(dir)) {
    if (!ours(QByteArrayView(entry->d_name))) continue;
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now - info.st_mtime < kStaleAfterSeconds) {
      ++sweep.kept;
      continue;
    }
    const int fd = ::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(folder, entry->d_name, 0) == 0)
      ++sweep.removed;
    else
      ++sweep.kept;
    ::close(fd);
  }
  ::closedir(dir);
  return sweep;
}

// The temporary siblings of the file named `file` only.
void removeStaleSiblings(int folder, const QString &file) {
  const QByteArray stem = temporaryStem(file);
  removeStale(folder, [&stem](QByteArrayView name) { return isTemporarySiblingName(name, stem); });
}

std::mutex noteLock;
std::function<void(const QString &)> folderNote;
std::atomic<bool> noteSet = false;

RenameSite siteOf(const HeldFolder &folder, const QString &name) {
  return RenameSite{folder.state(), folder.entryState(name), folder.currentPath()};
}

QByteArray temporaryName(const QByteArray &stem, quint64 number) {
  return stem + QByteArray::number(number, 36).rightJustified(kRandomDigits, '0');
}

// The folder of a path of Q7's own, opened as named (links followed).
HeldFolder openFolderOf(const QString &path, int &error) {
  const QByteArray name = QFile::encodeName(QFileInfo(path).absolutePath());
  int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder we may write but not list (-wx) still takes a file.
  if (fd < 0 && errno == EACCES) fd = ::open(name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  error = fd < 0 ? errno : 0;
  return HeldFolder(fd);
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

QString temporarySiblingName(const QString &file) {
  return QFile::decodeName(temporaryName(temporaryStem(file), QRandomGenerator::global()->generate64()));
}

void setTemporaryFolderNote(std::function<void(const QString &folder)> note) {
  const std::lock_guard lock(noteLock);
  noteSet = bool(note);
  folderNote = std::move(note);
}

void noteTemporaryFolder(const QString &folder) {
  if (folder.isEmpty() || !noteSet.load(std::memory_order_acquire)) return;
  std::function<void(const QString &)> note;
  {
    const std::lock_guard lock(noteLock);
    note = folderNote;
  }
  if (note) note(folder);
}

LeftoverSweep removeLeftoverTemporaries(const HeldFolder &folder) {
  if (!folder.isOpen()) return {};
  return removeStale(folder.descriptor(), isAnyTemporaryName);
}

bool isTemporarySiblingOf(const QString &name, const QString &file) {
  return isTemporarySiblingName(QFile::encodeName(name), temporaryStem(file));
}

bool makeFolder(const QString &path, FileMode mode) {
  if (mode == FileMode::usual) return QDir().mkpath(path);
  // The missing folders, innermost first.
  QStringList missing;
  QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  while (!QFileInfo(at).isDir()) {
    if (QFileInfo(at).exists() || QFileInfo(at).isSymLink()) return false;  // a file or a dangling link in the way
    missing.prepend(at);
    const QString parent = QFileInfo(at).absolutePath();
    if (parent == at) return false;
    at = parent;
  }
  for (const QString &folder : missing) {
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // The umask may have taken rights of the owner too.
    if ((info.st_mode & 07777) != 0700) ::chmod(name.constData(), 0700);
  }
  if (missing.isEmpty()) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0)
      ::chmod(name.constData(), info.st_mode & 07700);
  }
  return true;
}

FileMode fileModeWithin(const QString &folder) {
  struct stat info {};
  if (::stat(QFile::encodeName(folder).constData(), &info) != 0) return FileMode::usual;
  return (info.st_mode & 077) == 0 ? FileMode::ownerOnly : FileMode::usual;
}

FileMode fileModeWithin(const HeldFolder &folder) {
  struct stat info {};
  if (!folder.isOpen() || ::fstat(folder.descriptor(), &info) != 0) return FileMode::usual;
  return (info.st_mode & 077) == 0 ? FileMode::ownerOnly : FileMode::usual;
}

std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data, FileMode mode) {
  AtomicWrite how;
  how.mode = mode;
  std::optional<AtomicWriteFailure> failed = writeFileAtomically(path, data, how);
  if (!failed) return std::nullopt;
  return failed->reason;
}

std::optional<AtomicWriteFailure> writeFileAtomically(const QString &path, const QByteArray &data,
                                                      const AtomicWrite &how) {
  int error = 0;
  const HeldFolder folder = openFolderOf(path, error);
  if (!folder.isOpen()) return failure(AtomicWriteFailure::Step::create, "open", error);
  return writeFileAtomically(folder, QFileInfo(path).fileName(), data, how);
}

std::optional<AtomicWriteFailure> writeFileAtomically(const HeldFolder &folder, const QString &file,
                                                      const QByteArray &data, const AtomicWrite &how) {
  const QByteArray name = QFile::encodeName(file);
  // Nothing is made in a folder that is not the one judged.
  if (how.lastLook) {
    if (std::optional<QString> reason = how.lastLook(siteOf(folder, file)))
      return AtomicWriteFailure{AtomicWriteFailure::Step::lastLook, 0, *reason};
  }
  removeStaleSiblings(folder.descriptor(), file);
  noteTemporaryFolder(folder.currentPath());
  const QByteArray stem = temporaryStem(file);
  const auto nextName = [&stem, &how] {
    return temporaryName(stem, how.temporaryNumber ? how.temporaryNumber() : QRandomGenerator::global()->generate64());
  };

  // A replaced file keeps its permissions; a new one gets the usual 0666 & ~umask.
  struct stat existing {};
  const bool replacing = ::fstatat(folder.descriptor(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(existing.st_mode);
  TemporarySibling temporary(folder.descriptor());
  const bool ownerOnly = how.mode == FileMode::ownerOnly;
  if (auto error = temporary.create(nextName, ownerOnly ? 0600 : 0666)) return error;
  if (replacing) temporary.keepOwnerAndMode(existing, ownerOnly ? 07700 : 07777);
  if (auto error = temporary.writeAll(data)) return error;
  reachWriteMoment(WriteMoment::temporaryWritten);
  if (how.lastLook) {
    if (std::optional<QString> reason = how.lastLook(siteOf(folder, file)))
      return AtomicWriteFailure{AtomicWriteFailure::Step::lastLook, 0, *reason};
  }
  reachWriteMoment(WriteMoment::renaming);
  if (auto error = temporary.renameOver(name, how.rename)) return error;
  syncFolder(folder);
  return std::nullopt;
}

std::optional<InPlaceFailure> writeFileInPlace(const HeldFolder &folder, const QString &name,
                                               const QByteArray &data, const FileState &expected) {
  reachWriteMoment(WriteMoment::inPlace);
  // No O_CREAT: this replaces what is there, it never makes a file. No
  // blocking either: a FIFO put in the file's place must not hang the writer.
  const int fd = ::openat(folder.descriptor(), QFile::encodeName(name).constData(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return InPlaceFailure{systemReason("open", errno), false, false};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return InPlaceFailure{u"那里不是普通文件"_s, false, false};
  }
  if (quint64(opened.st_dev) != expected.device || quint64(opened.st_ino) != expected.inode) {
    ::close(fd);
    return InPlaceFailure{u"这时另一个文件已经占了它的位置"_s, false, false};
  }
  if (opened.st_nlink > 1) {
    ::close(fd);
    return InPlaceFailure{u"这个文件还有别的名字（硬链接），原地写会连带改掉它们"_s, false, true};
  }
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return InPlaceFailure{systemReason("truncate", error), false, false};
  }
  if (auto error = writeEvery(fd, data)) {
    ::close(fd);
    return InPlaceFailure{error->reason, true, false};
  }
  if (auto error = syncAndCloseDescriptor(fd)) return InPlaceFailure{*error, true, false};
  return std::nullopt;
}

}  // namespace q7
