#pragma once

#include <QtGlobal>

namespace q7 {

// The token counts a service reported for one answer.
struct UsageChunk {
  qint64 promptTokens = 0;
  qint64 completionTokens = 0;
  qint64 cachedTokens = 0;

  friend bool operator==(const UsageChunk &, const UsageChunk &) = default;
};

}  // namespace q7
