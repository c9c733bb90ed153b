#include "core/util/line_splitter.h"

namespace q7 {

QList<QByteArray> LineSplitter::feed(QByteArrayView bytes) {
  QList<QByteArray> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' && afterCr_) {
      afterCr_ = false;
      start = i + 1;
      continue;
    }
    afterCr_ = false;
    if (c != '\n' && c != '\r') continue;
    pending_ += bytes.sliced(start, i - start);
    lines.append(std::move(pending_));
    pending_.clear();
    afterCr_ = c == '\r';
    start = i + 1;
  }
  pending_ += bytes.sliced(start);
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
