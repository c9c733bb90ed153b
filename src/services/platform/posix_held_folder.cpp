#include "core/platform/held_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <vector>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "services/platform/posix_file_state.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

constexpr int kFolderFlags = O_DIRECTORY | O_CLOEXEC;

FolderOpening failedAt(FolderOpening::Problem problem, int error) {
  FolderOpening opening;
  opening.problem = problem;
  opening.error = error;
  return opening;
}

// What an open of `name` in `folder` that refused to follow a link failed on.
FolderOpening refusedOpen(int folder, const char *name, int error) {
  if (error == ENOENT) return failedAt(FolderOpening::Problem::missing, error);
  if (error == EACCES || error == EPERM) return failedAt(FolderOpening::Problem::denied, error);
  if (error == ELOOP) return failedAt(FolderOpening::Problem::link, error);
  if (error == ENOTDIR) {
    // A file is no folder; a link, or a folder again by now, was a link
    // when it was opened (one being swapped back and forth).
    struct stat info {};
    const bool file = ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(info.st_mode) &&
                      !S_ISDIR(info.st_mode);
    return failedAt(file ? FolderOpening::Problem::notFolder : FolderOpening::Problem::link, error);
  }
  return failedAt(FolderOpening::Problem::failed, error);
}

// One name inside an open folder, never through a link; a name that would
// climb out of the folder is no name of a path already cleaned.
FolderOpening openOneName(int folder, const QByteArray &name) {
  if (name == "." || name == "..") return failedAt(FolderOpening::Problem::failed, EINVAL);
  const int fd = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | kFolderFlags);
  if (fd < 0) return refusedOpen(folder, name.constData(), errno);
  FolderOpening opening;
  opening.folder = HeldFolder(fd);
  return opening;
}

// A folder opened by O_PATH can be named in the *at calls but neither
// listed nor synced; a readable one is opened again for those, one that may
// only be passed through (--x) stays as it is.
HeldFolder readable(HeldFolder folder) {
  const int fd = ::openat(folder.descriptor(), ".", O_RDONLY | kFolderFlags);
  return fd < 0 ? std::move(folder) : HeldFolder(fd);
}

// The whole path at once, links refused by the kernel itself; -1 (errno
// set) where the kernel has no openat2 or the path does not open so.
int openWithoutLinks(const QByteArray &path) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = O_PATH | kFolderFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return int(::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how));
#else
  errno = ENOSYS;
  return -1;
#endif
}

std::mutex hookLock;
std::function<void(WriteMoment)> momentHook;
std::atomic<bool> hookSet = false;

}  // namespace

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

HeldFolder &HeldFolder::operator=(HeldFolder &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

QString HeldFolder::currentPath() const {
  if (fd_ < 0) return {};
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd_);
  char buffer[PATH_MAX + 1];
  const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer - 1);
  if (length <= 0 || buffer[0] != '/') return {};
  const QByteArray path(buffer, length);
  if (path.endsWith(" (deleted)")) return {};
  return QFile::decodeName(path);
}

QString HeldFolder::entryPath(const QString &name) const {
  const QString held = u"/proc/self/fd/"_s + QString::number(fd_);
  if (fd_ >= 0 && ::access(QFile::encodeName(held).constData(), F_OK) == 0) return held + u'/' + name;
  const QString now = currentPath();
  if (now.isEmpty()) return {};
  return (now.endsWith(u'/') ? now : now + u'/') + name;
}

FileState HeldFolder::state() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return {};
  return stateFrom(info);
}

FileState HeldFolder::entryState(const QString &name) const {
  struct stat info {};
  if (fd_ < 0 || ::fstatat(fd_, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return stateFrom(info);
}

bool HeldFolder::isReadOnly(const QString &name) const {
  const QByteArray encoded = QFile::encodeName(name);
  struct stat info {};
  if (fd_ < 0 || ::fstatat(fd_, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return false;
  // The bits count even for root, who may write anything: the user marked it.
  return (info.st_mode & 0222) == 0 || ::faccessat(fd_, encoded.constData(), W_OK, AT_SYMLINK_NOFOLLOW) != 0;
}

OpenedFile HeldFolder::openFile(const QString &name) const {
  return openRegularFileAt(fd_, QFile::encodeName(name).constData(), O_NOFOLLOW);
}

FolderOpening holdFolder(const QString &path) {
  const QByteArray encoded = QFile::encodeName(path);
  if (!encoded.startsWith('/')) return failedAt(FolderOpening::Problem::failed, EINVAL);
  if (const int fd = openWithoutLinks(encoded); fd >= 0) {
    FolderOpening opening;
    opening.folder = readable(HeldFolder(fd));
    return opening;
  }
  // One name at a time: also what tells a link from a missing name.
  HeldFolder current(::open("/", O_PATH | kFolderFlags));
  if (!current.isOpen()) return failedAt(FolderOpening::Problem::failed, errno);
  const QList<QByteArray> names = encoded.split('/');
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (names[i].isEmpty()) continue;
    FolderOpening next = openOneName(current.descriptor(), names[i]);
    if (next.problem == FolderOpening::Problem::missing) {
      next.folder = std::move(current);
      for (qsizetype k = i; k < names.size(); ++k)
        if (!names[k].isEmpty()) next.missing << QFile::decodeName(names[k]);
      return next;
    }
    if (next.problem != FolderOpening::Problem::none) {
      next.stoppedAt = QFile::decodeName(names.mid(0, i + 1).join('/'));
      return next;
    }
    current = std::move(next.folder);
  }
  FolderOpening opening;
  opening.folder = readable(std::move(current));
  return opening;
}

FileState folderStateAt(const QString &path) {
  const FolderOpening opening = holdFolder(path);
  if (opening.problem != FolderOpening::Problem::none) return {};
  return opening.folder.state();
}

bool stillAt(const HeldFolder &folder, const QString &path) {
  const FileState held = folder.state();
  const FileState there = folderStateAt(path);
  return held.exists && there.exists && held.device == there.device && held.inode == there.inode;
}

std::optional<QString> realPathByNames(const QString &path) {
  constexpr int kLinkLimit = 40;
  const QByteArray encoded = QFile::encodeName(path);
  if (!encoded.startsWith('/')) return std::nullopt;
  QList<QByteArray> pending;  // the names still to walk, the next one last
  const auto push = [&pending](const QByteArray &text) {
    const QList<QByteArray> names = text.split('/');
    for (auto it = names.crbegin(); it != names.crend(); ++it)
      if (!it->isEmpty()) pending.append(*it);
  };
  push(encoded);
  std::vector<HeldFolder> chain;  // "/" and each folder walked into
  chain.emplace_back(::open("/", O_PATH | kFolderFlags));
  if (!chain.back().isOpen()) return std::nullopt;
  QList<QByteArray> names;  // of the real path, from "/"
  int links = 0;
  while (!pending.isEmpty()) {
    const QByteArray name = pending.takeLast();
    if (name == ".") continue;
    if (name == "..") {
      if (!names.isEmpty()) {
        names.removeLast();
        chain.pop_back();
      }
      continue;
    }
    const int at = chain.back().descriptor();
    struct stat info {};
    if (::fstatat(at, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) {
      if (++links > kLinkLimit) return std::nullopt;
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(at, name.constData(), target, sizeof target);
      if (length <= 0 || size_t(length) >= sizeof target) return std::nullopt;
      const QByteArray text(target, length);
      if (text.startsWith('/')) {
        names.clear();
        chain.resize(1);
      }
      push(text);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      // A file ends the path; a name after it has no place.
      if (!pending.isEmpty()) return std::nullopt;
      names.append(name);
      break;
    }
    HeldFolder next(::openat(at, name.constData(), O_PATH | O_NOFOLLOW | kFolderFlags));
    if (!next.isOpen()) return std::nullopt;
    chain.push_back(std::move(next));
    names.append(name);
  }
  return QFile::decodeName("/" + names.join('/'));
}

std::optional<QString> realPathOf(const QString &path) {
  const QByteArray encoded = QFile::encodeName(path);
  if (encoded.size() < PATH_MAX) {
    if (char *real = ::realpath(encoded.constData(), nullptr)) {
      QString out = QFile::decodeName(real);
      std::free(real);
      return out;
    }
    if (errno != ENAMETOOLONG) return std::nullopt;
  }
  return realPathByNames(path);
}

std::unique_ptr<QFile> HeldFolder::createFile(const QString &name, unsigned permissions, int &error) const {
  const int fd = ::openat(fd_, QFile::encodeName(name).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(permissions));
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  auto file = std::make_unique<QFile>();
  if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    error = EBADF;
    return nullptr;
  }
  error = 0;
  return file;
}

std::optional<QList<FolderEntry>> HeldFolder::entries(int &error) const {
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    error = errno;
    if (listing >= 0) ::close(listing);
    return std::nullopt;
  }
  QList<FolderEntry> found;
  while (const dirent *entry = ::readdir(dir)) {
    const QByteArray raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    FolderEntry out;
    out.name = QFile::decodeName(raw);
    out.readable = QFile::encodeName(out.name) == raw;
    struct stat info {};
    const bool known = ::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    out.kind = !known                   ? FolderEntry::Kind::other
               : S_ISLNK(info.st_mode) ? FolderEntry::Kind::link
               : S_ISDIR(info.st_mode) ? FolderEntry::Kind::folder
               : S_ISREG(info.st_mode) ? FolderEntry::Kind::file
                                       : FolderEntry::Kind::other;
    found.append(std::move(out));
  }
  ::closedir(dir);
  error = 0;
  return found;
}

bool HeldFolder::removeEntry(const QString &name) const {
  const QByteArray encoded = QFile::encodeName(name);
  if (::unlinkat(fd_, encoded.constData(), 0) == 0) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  return ::unlinkat(fd_, encoded.constData(), AT_REMOVEDIR) == 0;
}

namespace {

// The names in a folder, as the system gives them; the errno when it
// cannot be listed.
std::optional<int> namesIn(int folder, QList<QByteArray> &names) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    if (listing >= 0) ::close(listing);
    return error;
  }
  while (const dirent *entry = ::readdir(dir)) {
    const QByteArray raw(entry->d_name);
    if (raw != "." && raw != "..") names.append(raw);
  }
  ::closedir(dir);
  return std::nullopt;
}

// How many folders of a removal keep their descriptor at once: a tree
// deeper than a process may hold descriptors (or than a thread's stack
// would take in calls) is emptied all the same.
constexpr qsizetype kHeldLevels = 64;

// A folder on the way down: what it is (to know it again when it is
// reached back from below through ".."), its names, and how far through
// them the removal is.
struct Level {
  int fd = -1;
  bool owned = true;
  dev_t device = 0;
  ino_t inode = 0;
  QList<QByteArray> names;
  qsizetype next = 0;
};

// Empties the folder held as `folder` (the caller's descriptor), depth
// first, in a loop, not by calls. Names are taken as the system gives them
// (bytes, UTF-8 or not), and every folder below is opened from its
// parent's descriptor without following a link. Only the nearest
// kHeldLevels folders stay open; one further up is opened again from its
// child through "..", and only when it is the very folder left (device
// and inode): a tree moved meanwhile is left as it is, never followed.
std::optional<int> emptyFolder(int folder) {
  std::vector<Level> path;
  const auto enter = [&path](int fd, bool owned) -> std::optional<int> {
    Level level;
    level.fd = fd;
    level.owned = owned;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    level.device = info.st_dev;
    level.inode = info.st_ino;
    if (const std::optional<int> error = namesIn(fd, level.names)) return error;
    if (path.size() >= size_t(kHeldLevels)) {
      Level &far = path[path.size() - kHeldLevels];
      if (far.owned && far.fd >= 0) {
        ::close(far.fd);
        far.fd = -1;
      }
    }
    path.push_back(std::move(level));
    return std::nullopt;
  };
  const auto closeAll = [&path] {
    for (Level &level : path)
      if (level.owned && level.fd >= 0) ::close(level.fd);
    path.clear();
  };
  std::optional<int> failed = enter(folder, false);
  if (failed) return failed;
  while (!path.empty()) {
    Level &level = path.back();
    if (level.next < level.names.size()) {
      const QByteArray &name = level.names[level.next++];
      if (::unlinkat(level.fd, name.constData(), 0) == 0 || errno == ENOENT) continue;
      if (errno != EISDIR && errno != EPERM) {
        failed = failed.value_or(errno);
        continue;
      }
      reachWriteMoment(WriteMoment::descending);
      const int below = ::openat(level.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below < 0) {
        // Swapped for a link (or a file) since it was listed: removed as
        // that, never entered.
        if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(level.fd, name.constData(), 0) == 0) continue;
        if (errno != ENOENT) failed = failed.value_or(errno);
        continue;
      }
      if (const std::optional<int> error = enter(below, true)) {
        ::close(below);
        failed = failed.value_or(*error);
      }
      continue;
    }
    // This folder is empty as far as it goes: back up to its parent and
    // remove it there.
    Level done = std::move(path.back());
    path.pop_back();
    if (path.empty()) break;
    Level &parent = path.back();
    if (parent.fd < 0) {
      parent.fd = ::openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat info {};
      if (parent.fd < 0 || ::fstat(parent.fd, &info) != 0 || info.st_dev != parent.device ||
          info.st_ino != parent.inode) {
        const int error = parent.fd < 0 ? errno : ESTALE;
        if (parent.fd >= 0) ::close(parent.fd);
        parent.fd = -1;
        if (done.owned) ::close(done.fd);
        closeAll();
        return failed.value_or(error);
      }
    }
    if (done.owned) ::close(done.fd);
    const QByteArray &name = parent.names[parent.next - 1];
    if (::unlinkat(parent.fd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      failed = failed.value_or(errno);
  }
  closeAll();
  return failed;
}

}  // namespace

std::optional<int> removeTreeIn(const HeldFolder &parent, const QString &name) {
  const QByteArray encoded = QFile::encodeName(name);
  if (encoded.isEmpty() || encoded.contains('/') || encoded == "." || encoded == "..") return EINVAL;
  const int at = parent.descriptor();
  if (::unlinkat(at, encoded.constData(), 0) == 0 || errno == ENOENT) return std::nullopt;
  if (errno != EISDIR && errno != EPERM) return errno;
  reachWriteMoment(WriteMoment::descending);
  const int top = ::openat(at, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) {
    if (errno == ENOENT) return std::nullopt;
    if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(at, encoded.constData(), 0) == 0) return std::nullopt;
    return errno;
  }
  const std::optional<int> failed = emptyFolder(top);
  ::close(top);
  if (failed) return failed;
  if (::unlinkat(at, encoded.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return std::nullopt;
}

std::optional<int> removeTree(const QString &path) {
  const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString name = QFileInfo(cleaned).fileName();
  if (name.isEmpty()) return EINVAL;
  const int fd = ::open(QFile::encodeName(QFileInfo(cleaned).absolutePath()).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::nullopt : std::optional<int>(errno);
  const HeldFolder parent(fd);
  return removeTreeIn(parent, name);
}

bool moveEntry(const HeldFolder &source, const QString &from, const HeldFolder &target, const QString &to) {
  return ::renameat(source.descriptor(), QFile::encodeName(from).constData(), target.descriptor(),
                    QFile::encodeName(to).constData()) == 0;
}

FolderOpening openFolderIn(const HeldFolder &parent, const QString &name) {
  const QByteArray encoded = QFile::encodeName(name);
  if (encoded.isEmpty() || encoded.contains('/')) return failedAt(FolderOpening::Problem::failed, EINVAL);
  FolderOpening opened = openOneName(parent.descriptor(), encoded);
  if (opened.problem == FolderOpening::Problem::none) opened.folder = readable(std::move(opened.folder));
  return opened;
}

FolderOpening makeFolderIn(const HeldFolder &parent, const QString &name, unsigned permissions) {
  const QByteArray encoded = QFile::encodeName(name);
  if (encoded.isEmpty() || encoded.contains('/')) return failedAt(FolderOpening::Problem::failed, EINVAL);
  if (::mkdirat(parent.descriptor(), encoded.constData(), mode_t(permissions)) != 0 && errno != EEXIST) {
    const int error = errno;
    return failedAt(error == EACCES || error == EPERM ? FolderOpening::Problem::denied
                                                      : FolderOpening::Problem::failed,
                    error);
  }
  reachWriteMoment(WriteMoment::folderMade);
  FolderOpening made = openOneName(parent.descriptor(), encoded);
  if (made.problem == FolderOpening::Problem::none) made.folder = readable(std::move(made.folder));
  return made;
}

void setWriteMomentHook(std::function<void(WriteMoment)> hook) {
  const std::lock_guard lock(hookLock);
  hookSet = bool(hook);
  momentHook = std::move(hook);
}

void reachWriteMoment(WriteMoment moment) {
  if (!hookSet.load(std::memory_order_acquire)) return;
  std::function<void(WriteMoment)> hook;
  {
    const std::lock_guard lock(hookLock);
    hook = momentHook;
  }
  if (hook) hook(moment);
}

}  // namespace q7
