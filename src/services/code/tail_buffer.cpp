#include "services/code/tail_buffer.h"

#include <algorithm>

#include "core/util/text.h"

namespace q7 {

namespace {
bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
}  // namespace

void TailBuffer::add(QByteArrayView bytes) {
  bytes_.append(bytes);
  if (bytes_.size() <= trimAt) return;
  qsizetype cut = bytes_.size() - capacity;
  // Never leave the tail of a character at the head (at most three bytes).
  for (int step = 0; step < 3 && cut < bytes_.size() && isContinuation(bytes_[cut]); ++step) ++cut;
  bytes_.remove(0, cut);
  dropped_ += cut;
}

void TailBuffer::skip(qint64 more) {
  dropped_ += bytes_.size() + std::max<qint64>(0, more);
  bytes_.clear();
}

QString TailBuffer::slice(qint64 position) const {
  const qint64 index = std::max<qint64>(0, position - dropped_);
  if (index >= bytes_.size()) return {};
  return decodeUtf8Lossy(QByteArrayView(bytes_).sliced(index));
}

}  // namespace q7
