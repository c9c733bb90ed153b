/*
 * Collects bytes in pending_ until a terminator completes a line, checking the cap there and again
 * on the unfinished rest, so pending_ does not grow from piece to piece.
 */
#include "core/util/line_splitter.h"

namespace q7 {

bool LineSplitter::fits(QByteArray &line) {
  if (maxLine_ < 0 || line.size() <= maxLine_) return true;
  if (longLine_ == LongLine::fail) {
    overflowed_ = true;
    pending_.clear();
    return false;
  }
  // With a cap of 3, the 5 bytes of "aébc" are cut at 2, inside é; the loop moves on to 3 and "bc"
  // is left.
  qsizetype from = line.size() - maxLine_;
  // Continuation bytes at the cut belong to a character that was dropped.
  while (from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) ++from;
  line.remove(0, from);
  return true;
}

QList<QByteArray> LineSplitter::feed(QByteArrayView bytes) {
  QList<QByteArray> lines;
  if (overflowed_) return lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // afterCr_ outlives the call, so a CR ending one piece still pairs with a LF opening the next.
    if (c == '\n' && afterCr_) {
      afterCr_ = false;
      start = i + 1;
      continue;
    }
    afterCr_ = false;
    if (c != '\n' && c != '\r') continue;
    pending_ += bytes.sliced(start, i - start);
    if (!fits(pending_)) return lines;
    lines.append(std::move(pending_));
    pending_.clear();
    afterCr_ = c == '\r';
    start = i + 1;
  }
  pending_ += bytes.sliced(start);
  fits(pending_);
  return lines;
}

std::optional<QByteArray> LineSplitter::finish() {
  afterCr_ = false;
  if (pending_.isEmpty()) return std::nullopt;
  QByteArray rest = std::move(pending_);
  pending_.clear();
  return rest;
}

}  // namespace q7
