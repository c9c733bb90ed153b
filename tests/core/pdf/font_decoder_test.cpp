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
  // A font that cannot be found reads the same way.
  PdfObjects none = PdfObjects::scan("");
  EXPECT_EQ(FontDecoder::of(PdfRef{3}, none).decode("\x80").text, u"€"_s);
  // So does one whose map does not decode.
  EXPECT_EQ(decoderOf("/Subtype /Type1 /ToUnicode 3 0 R").decode("\x93Hi\x94").text, u"“Hi”"_s);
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
  };
  for (const Case &c : cases) {
    DecodedText t = decoderOf(QByteArray("/Subtype /Type1 ") + c.font).decode(c.bytes);
    EXPECT_EQ(t.text, c.text) << c.font;
    EXPECT_EQ(t.unmapped, c.unmapped) << c.font;
  }
}

}  // namespace
}  // namespace q7
