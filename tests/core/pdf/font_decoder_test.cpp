#include "core/pdf/font_decoder.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// A file with font 1 whose ToUnicode (object 2) holds `cmap`.
PdfObjects fileWithFont(const QByteArray &fontEntries, const QByteArray &cmap = {}) {
  QByteArray file = "1 0 obj << /Type /Font " + fontEntries + " >> endobj\n";
  if (!cmap.isEmpty()) {
    file += "2 0 obj << /Length " + QByteArray::number(cmap.size()) + " >> stream\n" + cmap + "\nendstream endobj\n";
  }
  return PdfObjects::scan(file);
}

FontDecoder decoderOf(const QByteArray &fontEntries, const QByteArray &cmap = {}) {
  PdfObjects objects = fileWithFont(fontEntries, cmap);
  return FontDecoder::of(PdfRef{1}, objects);
}

TEST(FontDecoder, CompositeFontWithoutMapCountsHalfTheBytes) {
  FontDecoder d = decoderOf("/Subtype /Type0");
  DecodedText t = d.decode("1234567");
  EXPECT_EQ(t.text, u""_s);
  EXPECT_EQ(t.unmapped, 4);
}

TEST(FontDecoder, CodesAPartialMapLeavesOut) {
  struct Case {
    const char *font;
    const char *cmap;
    QByteArray bytes;
    QString text;
    qint64 unmapped;
  };
  const Case cases[] = {
      // Without an Encoding they are counted, not read as Windows-1252.
      {"", "beginbfchar <41> <0058> endbfchar", "ABA", u"XX"_s, 1},
      // With one they read through it; what it cannot name is counted.
      {"/Encoding << /Differences [65 /Euro /ff /g9] >>", "beginbfrange <42> <42> [<00660066>] endbfrange", "ABCD",
       u"€ffD"_s, 1},
  };
  for (const Case &c : cases) {
    FontDecoder d = decoderOf(QByteArray("/Subtype /Type1 /ToUnicode 2 0 R ") + c.font, c.cmap);
    EXPECT_FALSE(d.twoByte());
    DecodedText t = d.decode(c.bytes);
    EXPECT_EQ(t.text, c.text) << c.font;
    EXPECT_EQ(t.unmapped, c.unmapped) << c.font;
  }
}

TEST(FontDecoder, ACodeAbove255MakesASimpleFontTwoByte) {
  FontDecoder d = decoderOf("/Subtype /TrueType /ToUnicode 2 0 R",
                            "beginbfchar <0141> <4E2D> <41> <0041> endbfchar");
  EXPECT_TRUE(d.twoByte());
  DecodedText t = d.decode(QByteArray("\x01\x41\x00\x41\x07", 5));
  EXPECT_EQ(t.text, u"中A"_s);
  EXPECT_EQ(t.unmapped, 0);  // the odd last byte is neither read nor counted
}

TEST(FontDecoder, CMapEntries) {
  struct Case {
    const char *cmap;
    std::vector<std::pair<qint64, QString>> expected;
    qsizetype size;
  };
  const Case cases[] = {
      {"beginbfrange <00> <05> <0041> endbfrange",
       {{0, u"A"_s}, {5, u"F"_s}}, 6},
      // Only the first unit of the destination moves along the range.
      {"beginbfrange <10> <11> <D83DDE00> endbfrange",
       {{0x10, QString(QChar(0xD83D))}, {0x11, QString(QChar(0xD83E))}}, 2},
      {"beginbfrange <01> <02> [<0061> <0062> <0063>] endbfrange",
       {{1, u"a"_s}, {2, u"b"_s}}, 2},
      {"beginbfrange <0000> <FFFF0> <0020> endbfrange", {{0, u" "_s}, {65535, QString::fromUcs4(U"\U0001001F", 1)}}, 65536},
      {"beginbfchar <20> <41> <21> <004100> endbfchar", {{0x20, u"A"_s}, {0x21, u"A"_s}}, 2},
      {"beginbfchar <20> <0041> <20> <0042> endbfchar", {{0x20, u"B"_s}}, 1},
      {"beginbfchar <20> /name <21> <0043> endbfchar", {{0x21, u"C"_s}}, 1},
      // Code space and CID sections are passed over.
      {"1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <00> <FF> 1 endcidrange", {}, 0},
      {"beginbfchar <01> <0041> endbfchar beginbfrange <02> <02> <0042> endbfrange", {{1, u"A"_s}, {2, u"B"_s}}, 2},
  };
  for (const Case &c : cases) {
    CMapTable map = FontDecoder::parseCMap(c.cmap);
    EXPECT_EQ(map.size(), c.size) << c.cmap;
    for (const auto &[code, text] : c.expected) EXPECT_EQ(map.value(code), text) << c.cmap << " code " << code;
  }
}

TEST(FontDecoder, AMapPaysForItsEntriesAndStopsWhenTheBudgetIsSpent) {
  // A file of a few kilobytes whose ranges would map billions of codes.
  QByteArray ranges = "beginbfrange ";
  for (int i = 0; i < 2000; ++i) {
    const QByteArray low = QByteArray::number(i, 16).rightJustified(4, '0');
    ranges += "<" + low + "0000> <" + low + "FFFF> <0041> ";
  }
  ranges += "endbfrange";
  PdfBudget budget(8 << 20);
  EXPECT_THROW(FontDecoder::parseCMap(ranges, &budget), PdfOverBudget);
  EXPECT_LT(budget.left(), 1024);
}

TEST(FontDecoder, DecodingStopsAtTheLimit) {
  // Each code maps to a long text: the limit holds within one string.
  const QByteArray cmap = "beginbfchar <01> <" + QByteArray("0041").repeated(1000) + "> endbfchar";
  FontDecoder d = decoderOf("/Subtype /Type1 /ToUnicode 2 0 R", cmap);
  DecodedText t = d.decode(QByteArray(10000, '\x01'), 5000);
  EXPECT_GE(t.text.size(), 5000);
  EXPECT_LE(t.text.size(), 6000);
}

TEST(FontDecoder, UnitsToString) {
  EXPECT_EQ(FontDecoder::unitsToString({0xD83D, 0xDE00}), u"😀"_s);
  EXPECT_EQ(FontDecoder::unitsToString({0x1F600}), u"😀"_s);
  EXPECT_EQ(FontDecoder::unitsToString({0x110000, 0x41}), u"A"_s);
  EXPECT_EQ(FontDecoder::codeOf(""), 0);
  EXPECT_EQ(FontDecoder::codeOf("\x01\x02\x03"), 0x010203);
}

TEST(FontDecoder, PlainDecoderReadsWindows1252) {
  FontDecoder d = FontDecoder::fallback();
  DecodedText t = d.decode("\x80\x81\xE9\x07" "A\x9F");
  EXPECT_EQ(t.text, u"€éAŸ"_s);
  EXPECT_EQ(t.unmapped, 0);
  // So does no font at all.
  PdfObjects none = PdfObjects::scan("");
  EXPECT_EQ(FontDecoder::of(PdfValue(), none).decode("\x80").text, u"€"_s);
}

// Font data the file names but does not hold, or that does not decode: the
// codes are glyph numbers in the font's own order, and reading them as
// Windows-1252 or through a base encoding would print letters that are not
// there ("6789:;<=>" for the first glyphs of a subset).
TEST(FontDecoder, LostFontDataIsNeverGuessedAt) {
  using Missing = PdfObjects::Missing;
  const QByteArray cmap = "beginbfchar <36> <4E2D> endbfchar";
  const QByteArray badFlate = "<< /Filter /FlateDecode /Length 9 >> stream\nnot zlib!\nendstream";
  struct Case {
    const char *what;
    QByteArray file;
    Missing loss;
  };
  const Case cases[] = {
      {"the font", "", Missing::lost},
      {"its ToUnicode", "1 0 obj << /Subtype /Type1 /ToUnicode 9 0 R >> endobj", Missing::lost},
      {"its ToUnicode's data",
       "1 0 obj << /Subtype /TrueType /ToUnicode 2 0 R >> endobj 2 0 obj " + badFlate + " endobj", Missing::lost},
      {"its Encoding", "1 0 obj << /Subtype /Type1 /Encoding 9 0 R >> endobj", Missing::lost},
      {"its Differences",
       "1 0 obj << /Subtype /Type1 /Encoding 2 0 R >> endobj 2 0 obj << /Differences 9 0 R >> endobj", Missing::lost},
      {"its base encoding",
       "1 0 obj << /Subtype /Type1 /Encoding << /BaseEncoding 9 0 R >> >> endobj", Missing::lost},
      {"a font that is no dictionary", "1 0 obj 42 endobj", Missing::lost},
      // Without Encoding or map, only the descriptor says whether the codes
      // are glyph numbers.
      {"its descriptor", "1 0 obj << /Subtype /TrueType /FontDescriptor 9 0 R >> endobj", Missing::lost},
      {"its descriptor's flags",
       "1 0 obj << /Subtype /TrueType /FontDescriptor << /Flags 9 0 R >> >> endobj", Missing::lost},
      // A symbolic subset without Encoding or map: glyph numbers, nothing lost.
      {"a symbolic font's map",
       "1 0 obj << /Subtype /TrueType /FontDescriptor << /Flags 4 >> >> endobj", Missing::none},
  };
  for (const Case &c : cases) {
    PdfObjects objects = PdfObjects::scan(c.file);
    FontDecoder d = FontDecoder::of(PdfRef{1}, objects);
    DecodedText t = d.decode("6789:;<=>");
    EXPECT_EQ(t.text, u""_s) << c.what;
    EXPECT_EQ(t.unmapped, 9) << c.what;
    EXPECT_EQ(d.loss(), c.loss) << c.what;
  }
  // Flag 6 says the font uses the standard Latin set after all.
  PdfObjects latin = PdfObjects::scan("1 0 obj << /Subtype /TrueType /FontDescriptor << /Flags 36 >> >> endobj");
  EXPECT_EQ(FontDecoder::of(PdfRef{1}, latin).decode("Hi").text, u"Hi"_s);
  // Left out for the budget is told apart from lost.
  const QByteArray big = "beginbfrange <0000> <FFFF> <4E00> endbfrange";
  PdfObjects tight = PdfObjects::scan("1 0 obj << /Subtype /Type0 /ToUnicode 2 0 R >> endobj 2 0 obj << /Length " +
                                          QByteArray::number(big.size()) + " >> stream\n" + big + "\nendstream endobj",
                                      64 * 1024);
  FontDecoder withheld = FontDecoder::of(PdfRef{1}, tight);
  EXPECT_EQ(withheld.loss(), Missing::withheld);
  EXPECT_EQ(withheld.decode(QByteArray("\x4E\x00", 2)).unmapped, 2);
}

TEST(FontDecoder, SimpleFontEncodings) {
  struct Case {
    const char *font;
    QByteArray bytes;
    QString text;
    qint64 unmapped;
  };
  const Case cases[] = {
      {"/Encoding /WinAnsiEncoding", "caf\xE9", u"café"_s, 0},
      {"/Encoding /MacRomanEncoding", "caf\x8E \xD2x\xD3", u"café “x”"_s, 0},
      {"/Encoding /StandardEncoding", "it\x27s \xAE", u"it’s fi"_s, 0},
      {"/Encoding << /Differences [1 /T /h /e /space /quoteright /fi /uni4E2D /u1F600 /f_f /a.sc /g7] >>",
       "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", u"The ’fi中😀ffa"_s, 1},
      {"/Encoding << /BaseEncoding /MacRomanEncoding /Differences [65 /B] >>", "A\x8E", u"Bé"_s, 0},
      // Without an Encoding a simple font stays Windows-1252.
      {"", "caf\xE9", u"café"_s, 0},
      // An Encoding by a name no table has is no loss.
      {"/Encoding /Identity-H", "caf\xE9", u"café"_s, 0},
  };
  for (const Case &c : cases) {
    DecodedText t = decoderOf(QByteArray("/Subtype /Type1 ") + c.font).decode(c.bytes);
    EXPECT_EQ(t.text, c.text) << c.font;
    EXPECT_EQ(t.unmapped, c.unmapped) << c.font;
  }
}

}  // namespace
}  // namespace q7
