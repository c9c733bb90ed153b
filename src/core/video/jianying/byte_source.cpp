/*
 * Serves bytes at an offset from a buffer or from an open file. FileByteSource goes through
 * PacedReader, which sizes each pread by how fast earlier pieces came and turns the kernel's
 * read-ahead on or off with it. Large requests go straight to the file; small ones are cut from a
 * cached window. A failed pread travels up as a negative count with errno until readFromFile turns
 * it into MediaReadError.
 */
#include "core/video/jianying/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "core/util/errno_clause.h"
#include "core/video/jianying/media_info.h"

namespace q7 {

using namespace Qt::StringLiterals;

QByteArray BufferByteSource::read(qint64 offset, qint64 length) {
  if (offset < 0 || length <= 0 || offset >= bytes_.size()) return {};
  return bytes_.mid(offset, std::min(length, bytes_.size() - offset));
}

namespace {

// A piece that comes within this is a fast medium's: the next may be
// larger. One that takes longer than the slow bound is a slow medium's.
constexpr auto kQuickPiece = std::chrono::milliseconds(20);
constexpr auto kSlowPiece = std::chrono::milliseconds(250);
// From this piece on, the kernel may read ahead again.
constexpr qint64 kReadAheadPiece = 64 * 1024;

std::mutex &readHookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<qint64(int, qint64)> &readHook() {
  static std::function<qint64(int, qint64)> hook;
  return hook;
}

// The hook is copied under the lock and called after it is released, so a hook that blocks holds
// up no other reader at the lock. At least 1 byte is asked for, since a read of 0 would look like
// the end of the file.
qint64 reachReadHook(int descriptor, qint64 length) {
  std::function<qint64(int, qint64)> hook;
  {
    const std::lock_guard<std::mutex> hold(readHookMutex());
    hook = readHook();
  }
  return hook ? std::clamp<qint64>(hook(descriptor, length), 1, length) : length;
}

}  // namespace

void PacedReader::setReadHookForTests(std::function<qint64(int, qint64)> hook) {
  const std::lock_guard<std::mutex> hold(readHookMutex());
  readHook() = std::move(hook);
}

// readAhead_ starts true, as the kernel's default is, so this call is not skipped as no change.
PacedReader::PacedReader(int descriptor) : descriptor_(descriptor) { adviseReadAhead(false); }

void PacedReader::adviseReadAhead(bool ahead) {
  if (ahead == readAhead_ || descriptor_ < 0) return;
  readAhead_ = ahead;
  ::posix_fadvise(descriptor_, 0, 0, ahead ? POSIX_FADV_NORMAL : POSIX_FADV_RANDOM);
}

qint64 PacedReader::readSome(char *into, qint64 length, qint64 offset) {
  qint64 asked = std::min(length, piece_);
  if (asked <= 0) return 0;
  const auto started = std::chrono::steady_clock::now();
  asked = reachReadHook(descriptor_, asked);
  ssize_t got;
  do {
    got = ::pread(descriptor_, into, size_t(asked), off_t(offset));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got;
  const auto took = std::chrono::steady_clock::now() - started;
  if (took >= kSlowPiece) {
    piece_ = kSmallPiece;
    adviseReadAhead(false);
  } else if (got == piece_ && took < kQuickPiece && piece_ < kLargePiece) {
    // Only a full quick piece doubles it: 8 KiB reaches 64 KiB after three and 256 KiB after five.
    // Between the two time bounds the size stays.
    piece_ *= 2;
    if (piece_ >= kReadAheadPiece) adviseReadAhead(true);
  }
  return got;
}

FileByteSource::FileByteSource(std::shared_ptr<QFile> file, std::function<void(qint64)> delivered)
    : file_(std::move(file)), reader_(file_->handle()), delivered_(std::move(delivered)), size_(file_->size()) {}

QByteArray FileByteSource::readFromFile(qint64 offset, qint64 length) {
  QByteArray bytes(length, Qt::Uninitialized);
  qint64 got = 0;
  while (got < length) {
    const qint64 n = reader_.readSome(bytes.data() + got, length - got, offset + got);
    if (n < 0) {
      // errno is saved before the message is built, as making strings can change it.
      const int error = errno;
      throw MediaReadError(u"素材文件读不下去了："_s + errnoClause(error, u"read"_s));
    }
    if (n == 0) break;
    got += n;
    if (delivered_) delivered_(n);
  }
  bytes.truncate(got);
  return bytes;
}

QByteArray FileByteSource::read(qint64 offset, qint64 length) {
  if (offset < 0 || length <= 0 || offset >= size_) return {};
  length = std::min(length, size_ - offset);
  // More than 16 KiB bypasses the window and leaves it as it is.
  if (length > kWindow / 4) return readFromFile(offset, length);
  const bool inWindow = offset >= windowStart_ && offset + length <= windowStart_ + window_.size();
  if (!inWindow) {
    windowStart_ = offset;
    window_ = readFromFile(offset, std::min(kWindow, size_ - offset));
  }
  return window_.mid(offset - windowStart_, length);
}

}  // namespace q7
