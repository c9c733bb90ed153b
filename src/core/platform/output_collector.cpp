/*
 * Splits each chunk at the room left under the cap.
 */
#include "core/platform/output_collector.h"

namespace q7 {

void OutputCollector::add(QByteArrayView chunk) {
  if (cap_ < 0) {
    bytes_.append(chunk);
    return;
  }
  // With cap 10 and 8 bytes held, a chunk of 5 keeps 2 and drops 3.
  const qsizetype room = std::max<qsizetype>(0, cap_ - bytes_.size());
  const qsizetype kept = std::min(room, chunk.size());
  bytes_.append(chunk.first(kept));
  dropped_ += chunk.size() - kept;
}

}  // namespace q7
