/*
 * Checks which pages a written range list selects. Most cases go through pagesOf, which flattens
 * the parsed ranges into one sorted set; the last test compares the ranges themselves, because
 * that set loses their order.
 */
#include "core/pdf/pdf_page_range.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Nullopt means the text did not parse; an empty vector means it parsed but selects nothing, as
// "20-30" does with 10 pages.
std::optional<std::vector<qint64>> pagesOf(const QString &text, qint64 pageCount) {
  auto ranges = PdfPageRange::parse(text);
  if (!ranges) return std::nullopt;
  std::vector<qint64> out;
  for (const PdfPageRange &r : *ranges) {
    // select yields zero-based indexes, hence the + 1.
    for (qint64 i : r.select(pageCount)) out.push_back(i + 1);
  }
  // unique drops only adjacent repeats, so sorting comes first: "1-3,2-4" gives 1,2,3,2,3,4, then
  // 1,2,3,4.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(PdfPageRange, ParseAndSelect) {
  using Pages = std::vector<qint64>;
  struct Case {
    QString text;
    std::optional<Pages> pages;
  };
  const Case cases[] = {
      {u"3-1"_s, Pages{1, 2, 3}},
      {u"2，4-6"_s, Pages{2, 4, 5, 6}},
      {u"4～6"_s, std::nullopt},
      {u"1-3,2-4"_s, Pages{1, 2, 3, 4}},
      {u"5-1000"_s, Pages{5, 6, 7, 8, 9, 10}},
      {u"0"_s, Pages{}},
      {u"a"_s, std::nullopt},
      {u"1-"_s, std::nullopt},
      {u",, ，"_s, std::nullopt},
      {u""_s, std::nullopt},
      {u"1 - 3"_s, Pages{1, 2, 3}},
      {u"2–3, 7—8, 9~9"_s, Pages{2, 3, 7, 8, 9}},
      {u"+2, 0x3"_s, Pages{2, 3}},
      {u"\u30001\u3000"_s, Pages{1}},
      {u"-2"_s, std::nullopt},
      {u"99999999999999999999"_s, std::nullopt},
      {u"20-30"_s, Pages{}},
  };
  for (const Case &c : cases) EXPECT_EQ(pagesOf(c.text, 10), c.pages) << c.text.toStdString();
}

TEST(PdfPageRange, KeepsTheOrderWritten) {
  auto ranges = PdfPageRange::parse(u"7, 2-1"_s);
  ASSERT_TRUE(ranges);
  // Reversed bounds are swapped within a range, but 7 still precedes 1-2.
  EXPECT_EQ(*ranges, (std::vector<PdfPageRange>{{7, 7}, {1, 2}}));
}

}  // namespace
}  // namespace q7
