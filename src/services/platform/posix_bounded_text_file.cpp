/*
 * Reads a whole regular file into memory under a byte limit, as raw bytes or as text. The text
 * reader calls the byte reader, then checks the result as UTF-8 before decoding it. A failure
 * comes back as an empty optional with a message, never as partial content.
 */
#include "core/platform/bounded_text_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/util/errors.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

using Failure = BoundedFileRead::Failure;

BoundedFileRead failed(Failure failure, const QString &why) { return {std::nullopt, failure, why}; }
BoundedFileRead systemFailure() {
  // Reads errno, so call it straight after the failed call; in readBoundedFile the result is built
  // before Closer's close can change errno.
  return failed(errno == ENOENT ? Failure::missing : Failure::other, errnoText(errno));
}

}  // namespace

BoundedFileRead readBoundedFile(const QString &path, qint64 maxBytes) {
  const QByteArray name = QFile::encodeName(path);
  // Non-blocking, so a FIFO put in place after any check cannot hold the
  // open; the type is then checked on the opened file itself.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return systemFailure();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return systemFailure();
  if (!S_ISREG(info.st_mode)) return failed(Failure::notRegular, u"不是普通文件"_s);
  if (info.st_size > maxBytes)
    return failed(Failure::tooLarge, u"文件太大（%1 字节，最多 %2 字节）"_s.arg(info.st_size).arg(maxBytes));

  QByteArray bytes;
  // Reserved after the size check, so a huge file cannot force a huge allocation.
  bytes.reserve(static_cast<qsizetype>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemFailure();
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + n > maxBytes) return failed(Failure::tooLarge, u"文件太大（超过 %1 字节）"_s.arg(maxBytes));
    bytes.append(buffer, n);
  }
  return {std::move(bytes), Failure::none, QString()};
}

BoundedTextRead readBoundedTextFile(const QString &path, qint64 maxBytes) {
  BoundedFileRead read = readBoundedFile(path, maxBytes);
  // The message is passed on, but the Failure kind is dropped.
  if (!read.bytes) return {std::nullopt, read.error};
  if (!isValidUtf8(*read.bytes)) return {std::nullopt, u"不是有效的 UTF-8 文本"_s};
  return {QString::fromUtf8(*read.bytes), QString()};
}

}  // namespace q7
