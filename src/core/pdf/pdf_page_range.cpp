/*
 * Turns a written page list into ranges, and a range into page indexes. The list is cut at commas,
 * ASCII or fullwidth, and each piece at its first dash; one bad number refuses the whole list.
 * Parsing knows no page count, so `select` drops pages outside the document.
 */
#include "core/pdf/pdf_page_range.h"

#include <algorithm>

#include "core/util/text.h"

namespace q7 {

namespace {

using namespace Qt::StringLiterals;

// Decimal digits with an optional plus sign, or hexadecimal after 0x; the
// minus sign is always the range dash, so no negative number gets here.
std::optional<qint64> parseInteger(const QString &text) {
  QStringView digits(text);
  if (digits.startsWith(u'+')) digits = digits.sliced(1);
  if (digits.isEmpty()) return std::nullopt;
  int base = 10;
  if (digits.size() > 2 && (digits.startsWith(u"0x"_s) || digits.startsWith(u"0X"_s))) {
    digits = digits.sliced(2);
    base = 16;
  }
  // Checked here because `toLongLong` takes a sign itself and would let "++5" through.
  for (QChar c : digits) {
    bool decimal = c >= u'0' && c <= u'9';
    bool hex = (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (!decimal && !(base == 16 && hex)) return std::nullopt;
  }
  bool ok = false;
  qint64 value = digits.toLongLong(&ok, base);
  if (!ok) return std::nullopt;
  return value;
}

bool isRangeDash(QChar c) { return c == u'-' || c == u'\u2013' || c == u'~' || c == u'\u2014'; }

}  // namespace

std::optional<std::vector<PdfPageRange>> PdfPageRange::parse(const QString &text) {
  std::vector<PdfPageRange> ranges;
  qsizetype start = 0;
  while (start <= text.size()) {
    qsizetype end = start;
    while (end < text.size() && text[end] != u',' && text[end] != u'\uFF0C') ++end;
    QString piece = trim(QStringView(text).sliced(start, end - start));
    start = end + 1;
    if (piece.isEmpty()) continue;
    qsizetype dash = std::find_if(piece.begin(), piece.end(), isRangeDash) - piece.begin();
    if (dash == piece.size()) {
      std::optional<qint64> page = parseInteger(piece);
      if (!page) return std::nullopt;
      ranges.push_back({*page, *page});
      continue;
    }
    // A second dash stays in the right half and fails there, so "1-2-3" is refused, as is "5-"
    // with its empty half.
    std::optional<qint64> a = parseInteger(trim(QStringView(piece).first(dash)));
    std::optional<qint64> b = parseInteger(trim(QStringView(piece).sliced(dash + 1)));
    if (!a || !b) return std::nullopt;
    // "7-3" is stored as 3 to 7.
    ranges.push_back({std::min(*a, *b), std::max(*a, *b)});
  }
  if (ranges.empty()) return std::nullopt;
  return ranges;
}

std::vector<qint64> PdfPageRange::select(qint64 pageCount) const {
  std::vector<qint64> out;
  // Both ends are clamped before the loop, so a huge `last` costs no more than the page count:
  // 8-20 of 10 pages gives 7, 8, 9.
  for (qint64 page = std::max<qint64>(first, 1); page <= std::min(last, pageCount); ++page) out.push_back(page - 1);
  return out;
}

}  // namespace q7
