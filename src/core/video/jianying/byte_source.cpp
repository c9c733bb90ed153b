#include "core/video/jianying/byte_source.h"

#include <algorithm>

#include "core/util/errno_clause.h"
#include "core/video/jianying/media_info.h"

namespace q7 {

using namespace Qt::StringLiterals;

QByteArray BufferByteSource::read(qint64 offset, qint64 length) {
  if (offset < 0 || length <= 0 || offset >= bytes_.size()) return {};
  return bytes_.mid(offset, std::min(length, bytes_.size() - offset));
}

FileByteSource::FileByteSource(std::shared_ptr<QFile> file) : file_(std::move(file)), size_(file_->size()) {}

QByteArray FileByteSource::readFromFile(qint64 offset, qint64 length) {
  if (!file_->seek(offset)) throw MediaReadError(withSystemText(u"素材文件读不下去了"_s, file_->errorString()));
  QByteArray bytes = file_->read(length);
  // QFile::read gives an empty array both for the end and for a failure.
  if (bytes.isEmpty() && file_->error() != QFileDevice::NoError)
    throw MediaReadError(withSystemText(u"素材文件读不下去了"_s, file_->errorString()));
  return bytes;
}

QByteArray FileByteSource::read(qint64 offset, qint64 length) {
  if (offset < 0 || length <= 0 || offset >= size_) return {};
  length = std::min(length, size_ - offset);
  if (length > kWindow / 4) return readFromFile(offset, length);
  const bool inWindow = offset >= windowStart_ && offset + length <= windowStart_ + window_.size();
  if (!inWindow) {
    windowStart_ = offset;
    window_ = readFromFile(offset, std::min(kWindow, size_ - offset));
  }
  return window_.mid(offset - windowStart_, length);
}

}  // namespace q7
