/*
 * Reads file states, opens and loads regular files, and lists folders through direct POSIX calls,
 * turning errno values and stat results into the program's own result types. An open by path goes
 * through openRegularFileAt, which hands a failure to refusedOpening and a descriptor to
 * regularFileFrom; there the file type is checked on the open descriptor before a QFile takes it
 * over. readWholeRegularFile keeps its own descriptor and read loop instead. stateFrom is the one
 * place where a stat result becomes a FileState, so states taken by path, by descriptor or inside
 * a held folder compare field by field.
 */
#include "core/platform/plain_files.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/util/errno_clause.h"
#include "core/util/errors.h"
#include "services/platform/posix_file_state.h"

using namespace Qt::StringLiterals;

namespace q7 {

FileState stateFrom(const struct stat &info) {
  FileState state;
  state.exists = true;
  state.regular = S_ISREG(info.st_mode);
  state.link = S_ISLNK(info.st_mode);
  state.size = qint64(info.st_size);
  // Widened to 64 bits before the multiplication, so the product is not computed in a narrower
  // time_t: 2 s and 5 ns give 2000000005.
  state.modifiedNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  state.device = quint64(info.st_dev);
  state.inode = quint64(info.st_ino);
  state.links = quint64(info.st_nlink);
  return state;
}

// Follows links, so the state is the target's and a dangling link gives the default state, as a
// missing file does.
FileState fileStateOf(const QString &path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
  return stateFrom(info);
}

// Unlike fileStateOf, describes a link itself, so a dangling one still exists here.
FileState entryStateOf(const QString &path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return {};
  return stateFrom(info);
}

OpenedFile openRegularFile(const QString &path) {
  return openRegularFileAt(AT_FDCWD, QFile::encodeName(path).constData(), 0);
}

OpenedFile openRegularFileAt(int folder, const char *name, int flags) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before its type could be
  // checked. O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
  return fd < 0 ? refusedOpening(errno) : regularFileFrom(fd);
}

// ELOOP counts as missing: with O_NOFOLLOW among the flags, a link as the last name ends up here.
OpenedFile refusedOpening(int error) {
  OpenedFile opened;
  // A socket, or a device without its driver, cannot be opened at all.
  opened.problem = error == ENOENT || error == ENOTDIR || error == ELOOP ? OpenedFile::Problem::missing
                   : error == EACCES || error == EPERM                   ? OpenedFile::Problem::denied
                   : error == ENXIO || error == ENODEV                   ? OpenedFile::Problem::notRegular
                                                                         : OpenedFile::Problem::failed;
  opened.reason = errnoClause(error, u"open");
  return opened;
}

// Takes over fd: it is closed on each failing path and otherwise belongs to the QFile. Checking
// the descriptor rather than the path means the type and state are those of the very file that
// will be read, even if its name is replaced meanwhile.
OpenedFile regularFileFrom(int fd) {
  OpenedFile opened;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    opened.problem = OpenedFile::Problem::failed;
    // The errno is used before the close, which could overwrite it.
    opened.reason = errnoClause(errno, u"fstat");
    ::close(fd);
    return opened;
  }
  opened.state = stateFrom(info);
  if (!S_ISREG(info.st_mode)) {
    // A read-only open of a folder succeeds, so folders are sorted out here and not in
    // refusedOpening.
    opened.problem = S_ISDIR(info.st_mode) ? OpenedFile::Problem::folder : OpenedFile::Problem::notRegular;
    ::close(fd);
    return opened;
  }
  // A regular file never blocks; reads should wait for the disk as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  opened.file = std::make_unique<QFile>();
  if (!opened.file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    opened.problem = OpenedFile::Problem::failed;
    // The text has to be taken before the reset below destroys the QFile that holds it.
    opened.reason = withSystemText(u"打不开这个文件"_s, opened.file->errorString());
    opened.file.reset();
  }
  return opened;
}

// The duplicate stays valid after the QFile closes, but both share one file offset, so a plain
// read or seek on one moves the other.
ReadDescriptor shareDescriptor(const QFile &file) {
  const int fd = file.handle() < 0 ? -1 : ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return ReadDescriptor(new int(fd), [](const int *held) {
    ::close(*held);
    delete held;
  });
}

// fsync covers only what the kernel already has; data still in the QFile's own buffer must be
// flushed by the caller first.
std::optional<int> syncToDisk(const QFile &file) {
  if (file.handle() < 0) return EBADF;
  if (::fsync(file.handle()) != 0) return errno;
  return std::nullopt;
}

WholeFile readWholeRegularFile(const char *path, qint64 limit, QByteArray &into, WholeFileProbe probe) {
  WholeFile whole;
  into.resize(0);
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A socket, or a device without its driver, cannot be opened at all:
    // no file the read failed on.
    if (errno != ENXIO && errno != ENODEV) whole.error = errno;
    return whole;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // Neither a failed fstat nor a file of another type sets an error; outcome stays at its
    // default.
    return whole;
  }
  whole.state = stateFrom(info);
  if (whole.state.size > limit) {
    ::close(fd);
    whole.outcome = WholeFile::Outcome::tooBig;
    return whole;
  }
  // One byte more than stat promised, so a file that grew since is seen
  // to go on and is read to its new end.
  const qsizetype expected = qsizetype(whole.state.size);
  // With a stat size of 10 the buffer holds 11, and a read of 10 ends the loop. Had the file grown
  // to 25, reads of 11, 11 and 3 would follow as the buffer doubles to 22 and 44, then a read of 0
  // ends it.
  into.resize(expected + 1);
  qsizetype have = 0;
  bool failed = false;
  // Without a refuse function the probe counts as done, so the null pointer is never called.
  bool probed = probe.refuse == nullptr;
  bool refused = false;
  for (;;) {
    if (have == into.size()) into.resize(into.size() * 2);
    // Capped below only while the probe still lacks bytes; a cap of 0 would make read return 0,
    // which looks like the end of the file.
    qsizetype want = into.size() - have;
    // The probe's bytes first; a file smaller than them still in one call.
    if (!probed && probe.bytes > have) want = std::min(want, probe.bytes - have);
    const ssize_t got = ::read(fd, into.data() + have, size_t(want));
    if (got < 0) {
      if (errno == EINTR) continue;
      // No file system blocks a regular file's reads today; one that does
      // is asked to wait as for any other file.
      if (errno == EAGAIN) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        continue;
      }
      failed = true;
      whole.error = errno;
      break;
    }
    if (got == 0) break;
    have += got;
    if (!probed && have >= probe.bytes) {
      probed = true;
      refused = probe.refuse(QByteArrayView(into.constData(), have));
      if (refused) break;
    }
    // Short of what was asked, right at the size stat gave: the end, without
    // a further call to hear it.
    if (have == expected) break;
  }
  ::close(fd);
  // The file ended before probe.bytes were reached, so the probe judges the whole content,
  // possibly empty.
  if (!failed && !probed) refused = probe.refuse(QByteArrayView(into.constData(), have));
  // A failed read leaves nothing behind, while a refused file keeps the bytes read so far.
  into.resize(failed ? 0 : have);
  if (!failed) whole.outcome = refused ? WholeFile::Outcome::refused : WholeFile::Outcome::read;
  return whole;
}

FolderListing::FolderListing(const QString &folder) {
  dir_ = ::opendir(QFile::encodeName(folder).constData());
  // next() returns false both for a folder that did not open and at the end of a listing; error_
  // keeps the reason for the former.
  if (dir_ == nullptr) error_ = errno;
}

FolderListing::~FolderListing() {
  if (dir_ != nullptr) ::closedir(static_cast<DIR *>(dir_));
}

bool FolderListing::next(FolderEntry &out) {
  if (dir_ == nullptr) return false;
  DIR *dir = static_cast<DIR *>(dir_);
  while (const dirent *entry = ::readdir(dir)) {
    const QByteArray raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    out.name = QFile::decodeName(raw);
    // A name that does not survive the round trip cannot be used to reach the entry again: under
    // UTF-8, a lone byte 0xFF decodes to U+FFFD, which encodes as three other bytes.
    out.readable = QFile::encodeName(out.name) == raw;
    unsigned char type = entry->d_type;
    // Some file systems give no type in the listing. If the stat fails too, the entry is still
    // returned, as kind other with no special type.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISLNK(info.st_mode)    ? DT_LNK
               : S_ISDIR(info.st_mode)  ? DT_DIR
               : S_ISREG(info.st_mode)  ? DT_REG
               : S_ISSOCK(info.st_mode) ? DT_SOCK
               : S_ISCHR(info.st_mode)  ? DT_CHR
               : S_ISBLK(info.st_mode)  ? DT_BLK
                                        : DT_FIFO;
      }
    }
    out.kind = type == DT_REG   ? FolderEntry::Kind::file
               : type == DT_DIR ? FolderEntry::Kind::folder
               : type == DT_LNK ? FolderEntry::Kind::link
                                : FolderEntry::Kind::other;
    out.special = type == DT_FIFO                    ? FolderEntry::Special::fifo
                  : type == DT_SOCK                  ? FolderEntry::Special::socket
                  : type == DT_CHR || type == DT_BLK ? FolderEntry::Special::device
                                                     : FolderEntry::Special::none;
    return true;
  }
  return false;
}

}  // namespace q7
