/*
 * Walks backwards so the newest image messages are counted first, then reverses the kept list into
 * the original order.
 */
#include "core/models/prune_old_images.h"

#include <algorithm>

#include "core/util/text.h"

namespace q7 {

QList<ChatMessage> pruneOldImages(const QList<ChatMessage> &messages) {
  QList<ChatMessage> kept;
  kept.reserve(messages.size());
  int seen = 0;
  for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
    // Short-circuiting keeps messages without images out of the count.
    if (it->images.isEmpty() || ++seen <= kImageMessagesKept) {
      kept.append(*it);
    } else if (!trim(it->content).isEmpty()) {
      ChatMessage bare = *it;
      bare.images.clear();
      kept.append(std::move(bare));
    }
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

}  // namespace q7
