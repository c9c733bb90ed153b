#include "core/pdf/stream_filters.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

QByteArray zlibOf(const QByteArray &data) { return qCompress(data).mid(4); }
// Raw deflate: the zlib stream without its 2-byte header and checksum.
QByteArray rawDeflateOf(const QByteArray &data) { return zlibOf(data).mid(2).chopped(4); }

PdfStream streamOf(PdfValue filter, QByteArrayView data) {
  PdfDict dict;
  if (!filter.isNull()) dict.set("Filter", filter);
  return PdfStream{dict, data};
}

TEST(StreamFilters, FilterChains) {
  const QByteArray text = "BT /F1 12 Tf (Hello) Tj ET";
  const QByteArray zlib = zlibOf(text);
  const QByteArray raw = rawDeflateOf(text);
  const QByteArray hexOfZlib = zlib.toHex() + ">";

  EXPECT_EQ(StreamFilters::decode(streamOf({}, text)), text);
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfName{"FlateDecode"}, zlib)), text);
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfName{"Fl"}, zlib)), text);
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfName{"FlateDecode"}, raw)), text);
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfArray{PdfName{"AHx"}, PdfValue(7), PdfName{"Fl"}}, hexOfZlib)), text);
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfArray{PdfName{"FlateDecode"}, PdfName{"DCTDecode"}}, zlib)),
            std::nullopt);
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfName{"FlateDecode"}, "not deflate at all")), std::nullopt);
  // A filter given by reference is no filter.
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfRef{4}, text)), text);
}

TEST(StreamFilters, ADeflateBombIsUndecodable) {
  const QByteArray bomb = zlibOf(QByteArray(StreamFilters::kInflateBudget + 1024, 'a'));
  ASSERT_LT(bomb.size(), 1 << 20);
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfName{"FlateDecode"}, bomb)), std::nullopt);
  // Left out for its size, which a reader tells apart from a filter it lacks.
  StreamFilters::Failure failure = StreamFilters::Failure::none;
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfName{"FlateDecode"}, bomb), &failure), std::nullopt);
  EXPECT_EQ(failure, StreamFilters::Failure::overBudget);
  // Data the filter rejects is damage; a filter this reader lacks is not.
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfName{"FlateDecode"}, "not deflate at all"), &failure), std::nullopt);
  EXPECT_EQ(failure, StreamFilters::Failure::corrupt);
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfName{"DCTDecode"}, "jpeg"), &failure), std::nullopt);
  EXPECT_EQ(failure, StreamFilters::Failure::unsupported);
  EXPECT_EQ(StreamFilters::inflate(zlibOf(QByteArray(4096, 'b')), 4096), QByteArray(4096, 'b'));
  EXPECT_EQ(StreamFilters::inflate(zlibOf(QByteArray(4097, 'b')), 4096), std::nullopt);
}

TEST(StreamFilters, TheStartOfAStreamAndTheWorkItTook) {
  const QByteArray text = QByteArray("header ") + QByteArray(1 << 20, ' ') + "tail";
  struct Case {
    PdfValue filter;
    QByteArray data;
  };
  const Case cases[] = {
      {PdfName{"FlateDecode"}, zlibOf(text)},
      {PdfArray{PdfName{"ASCIIHexDecode"}, PdfName{"FlateDecode"}}, zlibOf(text).toHex()},
      {PdfValue(), text},
  };
  for (const Case &c : cases) {
    StreamFilters::Work start;
    EXPECT_EQ(StreamFilters::decodeStart(streamOf(c.filter, c.data), 6, start), "header");
    EXPECT_FALSE(start.whole);
    // The inflation stops at the limit: the work is bounded by it, not by
    // the stream.
    EXPECT_LT(start.produced, 200 * 1024);
    StreamFilters::Work all;
    EXPECT_EQ(StreamFilters::decodeStart(streamOf(c.filter, c.data), text.size(), all), text);
    EXPECT_TRUE(all.whole);
    // Whole decoding refuses what decodeStart cuts.
    StreamFilters::Work refused;
    EXPECT_EQ(StreamFilters::decode(streamOf(c.filter, c.data), 6, refused), std::nullopt);
    EXPECT_EQ(refused.failure, StreamFilters::Failure::overBudget);
  }
}

TEST(StreamFilters, AsciiHexAndAscii85) {
  EXPECT_EQ(StreamFilters::asciiHex("48 65\n6c6C 6>ff"), "Hel\x6c\x60");
  EXPECT_EQ(StreamFilters::asciiHex(""), "");
  struct Case {
    QByteArray in;
    QByteArray out;
  };
  const Case cases[] = {
      {"z~>", QByteArray(4, '\0')},
      {"!!", QByteArray(1, '\0')},
      {"!", ""},
      {"<~87cURD]j7BEbo80~>", ""},  // the start marker's tilde ends the data
      {"87cURD]j7BEbo80~>", "Hello world!"},
      {"87cUR D]j7\nBEbo80", "Hello world!"},
      {"9jqo^", "Man "},
      {"9jqo", "Man"},
  };
  for (const Case &c : cases) EXPECT_EQ(StreamFilters::ascii85(c.in), c.out) << c.in.constData();
}

}  // namespace
}  // namespace q7
