#pragma once
// The page lists the model writes, such as "1-5" or "2，4-6".

#include <QString>

#include <optional>
#include <vector>

namespace q7 {

struct PdfPageRange {
  qint64 first = 1;
  qint64 last = 1;

  // Nothing when the text is malformed or holds no range.
  static std::optional<std::vector<PdfPageRange>> parse(const QString &text);
  // 0-based indexes of the pages of the range that exist, ascending.
  std::vector<qint64> select(qint64 pageCount) const;

  friend bool operator==(const PdfPageRange &, const PdfPageRange &) = default;
};

}  // namespace q7
