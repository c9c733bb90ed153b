#include "core/pdf/stream_filters.h"

#include <gtest/gtest.h>

#include "pdf_builder.h"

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

TEST(StreamFilters, LzwAndRunLength) {
  // The example of the format's own description: "-----A---B".
  EXPECT_EQ(StreamFilters::lzw(QByteArray::fromHex("800B6050220C0C8501")), "-----A---B");
  // Long enough for every code width and a table filled and cleared.
  QByteArray text;
  for (int i = 0; i < 20000; ++i) text += QByteArray::number(i * 7919 % 10007) + (i % 13 ? " " : "\n");
  for (const bool early : {true, false}) {
    EXPECT_EQ(StreamFilters::lzw(test::lzwOf(text, early), early), text) << early;
    // Read with the other change point the codes go wrong.
    EXPECT_NE(StreamFilters::lzw(test::lzwOf(text, early), !early), text) << early;
  }
  // Cut before the end code: decoded as far as the data go.
  const QByteArray packed = test::lzwOf(text);
  const std::optional<QByteArray> start = StreamFilters::lzw(packed.first(packed.size() / 2));
  ASSERT_TRUE(start);
  EXPECT_TRUE(text.startsWith(*start));
  EXPECT_GT(start->size(), text.size() / 3);
  // A first code past the single bytes no writer writes: damage.
  StreamFilters::Failure failure = StreamFilters::Failure::none;
  EXPECT_EQ(StreamFilters::lzw(QByteArray::fromHex("807FC0"), true, StreamFilters::kInflateBudget, &failure),
            std::nullopt);
  EXPECT_EQ(failure, StreamFilters::Failure::corrupt);

  struct Case {
    QByteArray in;
    QByteArray out;
  };
  const Case cases[] = {
      {"\x02" "abc\xFE" "x\x80" "ignored", "abcxxx"},
      {"\x02" "abc", "abc"},      // no end mark
      {"\x05" "ab", "ab"},        // a literal cut short
      {"\xFF", ""},               // a repeat without its byte
      {test::runLengthOf(text), text},
  };
  for (const Case &c : cases) EXPECT_EQ(StreamFilters::runLength(c.in), c.out) << c.in.left(8).toHex().constData();

  // Both stop at their limit, or are cut there when a start is enough.
  const QByteArray zeros(100000, '\0');
  for (const PdfName &filter : {PdfName{"LZWDecode"}, PdfName{"RunLengthDecode"}}) {
    const QByteArray data = filter.value == "LZWDecode" ? test::lzwOf(zeros) : test::runLengthOf(zeros);
    StreamFilters::Work refused;
    EXPECT_EQ(StreamFilters::decode(streamOf(filter, data), 4096, refused), std::nullopt);
    EXPECT_EQ(refused.failure, StreamFilters::Failure::overBudget);
    StreamFilters::Work cut;
    EXPECT_EQ(StreamFilters::decodeStart(streamOf(filter, data), 4096, cut), QByteArray(4096, '\0'));
    EXPECT_FALSE(cut.whole);
    EXPECT_EQ(StreamFilters::decode(streamOf(filter, data)), zeros);
  }
}

TEST(StreamFilters, EveryFilterOfAChainProducesAgainstOneAllowance) {
  // Deflated ASCII85 of zeros: 512 KiB of "z" that give 2 MiB.
  const QByteArray data = zlibOf(QByteArray(512 << 10, 'z'));
  const PdfStream stream = streamOf(PdfArray{PdfName{"FlateDecode"}, PdfName{"ASCII85Decode"}}, data);
  StreamFilters::Work roomy;
  roomy.allowance = 3 << 20;
  EXPECT_EQ(StreamFilters::decode(stream, StreamFilters::kInflateBudget, roomy), QByteArray(2 << 20, '\0'));
  EXPECT_EQ(roomy.produced, (512 << 10) + (2 << 20));
  // The same chain with room for the last output alone, not for both.
  StreamFilters::Work tight;
  tight.allowance = (2 << 20) + 1024;
  EXPECT_EQ(StreamFilters::decode(stream, StreamFilters::kInflateBudget, tight), std::nullopt);
  EXPECT_EQ(tight.failure, StreamFilters::Failure::spent);
  // A filter this reader lacks is named.
  StreamFilters::Work unknown;
  EXPECT_EQ(StreamFilters::decode(streamOf(PdfArray{PdfName{"FlateDecode"}, PdfName{"JBIG2Decode"}}, data),
                                  StreamFilters::kInflateBudget, unknown),
            std::nullopt);
  EXPECT_EQ(unknown.failure, StreamFilters::Failure::unsupported);
  EXPECT_EQ(unknown.unsupported, "JBIG2Decode");
}

}  // namespace
}  // namespace q7
