/*
 * Keeps a bounded tail of a growing byte stream while positions go on counting from the stream's
 * start: whatever leaves the buffer is added to dropped_.
 */
#include "services/code/tail_buffer.h"

#include <algorithm>

#include "core/util/text.h"

namespace q7 {

qsizetype utf8ContinuationHead(QByteArrayView bytes) {
  qsizetype count = 0;
  while (count < 3 && count < bytes.size() && (static_cast<unsigned char>(bytes[count]) & 0xC0) == 0x80) ++count;
  return count;
}

void TailBuffer::add(QByteArrayView bytes) {
  bytes_.append(bytes);
  if (bytes_.size() <= trimAt) return;
  // At 74,241 bytes held, 8,705 are cut and 65,536 stay, less up to three continuation bytes.
  qsizetype cut = bytes_.size() - capacity;
  // Never leave the tail of a character at the head.
  cut += utf8ContinuationHead(QByteArrayView(bytes_).sliced(cut));
  bytes_.remove(0, cut);
  dropped_ += cut;
}

void TailBuffer::skip(qint64 more) {
  dropped_ += bytes_.size() + std::max<qint64>(0, more);
  bytes_.clear();
}

QString TailBuffer::slice(qint64 position) const {
  // A position already dropped reads from the oldest kept byte.
  const qint64 index = std::max<qint64>(0, position - dropped_);
  if (index >= bytes_.size()) return {};
  return decodeUtf8Lossy(QByteArrayView(bytes_).sliced(index));
}

}  // namespace q7
