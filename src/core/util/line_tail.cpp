/*
 * Splits incoming bytes into lines, decodes them and keeps the newest maxLines_, dropping the
 * oldest when one more comes in.
 */
#include "core/util/line_tail.h"

#include "core/util/text.h"

namespace q7 {

void LineTail::feed(QByteArrayView bytes) {
  for (const QByteArray &line : splitter_.feed(bytes)) add(decodeUtf8Lossy(line));
}

void LineTail::finish() {
  if (std::optional<QByteArray> rest = splitter_.finish()) add(decodeUtf8Lossy(*rest));
}

void LineTail::add(QString line) {
  lines_.append(std::move(line));
  if (lines_.size() > maxLines_) lines_.removeFirst();
}

}  // namespace q7
