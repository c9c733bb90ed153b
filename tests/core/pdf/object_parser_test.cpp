/*
 * Feeds short pieces of PDF syntax to ObjectParser and checks the values it builds, including what
 * it makes of malformed or cut-off input. Most cases go through parseOne, which reads a single
 * value and ignores whatever follows. Tests that care where reading stopped hold their own parser
 * and look at pos. Stream data is a separate step: the dictionary is parsed first, then the
 * keyword is stepped over, then readStream takes the data.
 */
#include "core/pdf/object_parser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace q7 {
namespace {

PdfValue parseOne(QByteArrayView text) {
  ObjectParser parser(text);
  return parser.parse();
}

TEST(ObjectParser, NumbersTable) {
  struct Case {
    const char *text;
    std::optional<qint64> integer;
    double real;
  };
  // A set integer means the value must be an int, and real is then not looked at. A lone sign and
  // "1.2.3" read as the real 0 instead of failing, and 25 digits, too many for a qint64, become a
  // real.
  const Case cases[] = {
      {"42", 42, 0},        {"+17", 17, 0},         {"-3", -3, 0},
      {"007", 7, 0},        {"-", std::nullopt, 0}, {"+", std::nullopt, 0},
      {"1.2.3", std::nullopt, 0}, {".5", std::nullopt, 0.5}, {"-2.25", std::nullopt, -2.25},
      {"1234567890123456789012345", std::nullopt, 1234567890123456789012345.0},
  };
  for (const Case &c : cases) {
    PdfValue v = parseOne(c.text);
    if (c.integer) {
      // ASSERT, because the next line dereferences the result.
      ASSERT_TRUE(v.isInt()) << c.text;
      EXPECT_EQ(*v.asInt(), *c.integer) << c.text;
    } else {
      ASSERT_TRUE(v.isReal()) << c.text;
      EXPECT_DOUBLE_EQ(*v.asReal(), c.real) << c.text;
    }
  }
}

TEST(ObjectParser, ReferencesNeedAnIntegerPairAndADelimitedR) {
  EXPECT_EQ(*parseOne("12 0 R").asRef(), PdfRef{12});
  EXPECT_EQ(*parseOne("12 0 R/Next").asRef(), PdfRef{12});
  // A comment between the numbers and the R counts as white space.
  EXPECT_EQ(*parseOne("12 0 %c\n R ").asRef(), PdfRef{12});
  // A letter right after the R: the first integer alone.
  ObjectParser parser("12 0 RG");
  PdfValue first = parser.parse();
  ASSERT_TRUE(first.isInt());
  EXPECT_EQ(*first.asInt(), 12);
  // The lookahead is undone: pos is back just after "12", so "0" and "RG" are still to be read.
  EXPECT_EQ(parser.pos, 2);

  // An integer, a real and R are three values.
  PdfValue array = parseOne("[1 2.0 R]");
  ASSERT_TRUE(array.asArray());
  const PdfArray &items = *array.asArray();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].isInt());
  EXPECT_TRUE(items[1].isReal());
  EXPECT_EQ(items[2].asWord()->text, "R");
}

TEST(ObjectParser, LiteralStrings) {
  struct Case {
    const char *text;
    QByteArray bytes;
  };
  // Octal escapes take at most three digits and keep the low eight bits: \777 is 511, which leaves
  // 0xFF, and \0053 is byte 5 followed by the character 3. A backslash before a line break removes
  // both, with CR LF as one break, and an unknown escape such as \q loses only its backslash.
  const Case cases[] = {
      {R"((a\(b\)c\\d))", "a(b)c\\d"},
      {"(a(b)c)", "a(b)c"},
      {R"((\777))", "\xFF"},
      {R"((\1x))", QByteArray("\x01x")},
      {R"((\0053))", QByteArray("\x05" "3")},
      {"(a\\\nb)", "ab"},
      {"(a\\\r\nb)", "ab"},
      {R"((\n\r\t\b\f\q))", "\n\r\t\b\fq"},
      {"(unterminated", "unterminated"},
      {"(ends\\", "ends"},
  };
  for (const Case &c : cases) {
    PdfValue v = parseOne(c.text);
    ASSERT_TRUE(v.asString()) << c.text;
    EXPECT_EQ(v.asString()->bytes, c.bytes) << c.text;
  }
}

TEST(ObjectParser, HexStringsNamesAndWords) {
  EXPECT_EQ(parseOne("<48 65 6C6c 6F>").asString()->bytes, "Hello");
  // An odd last digit is padded with a zero, so 4 reads as 40.
  EXPECT_EQ(parseOne("<4>").asString()->bytes, "\x40");
  EXPECT_EQ(parseOne("<>").asString()->bytes, "");
  // The #20 escape stays as written in the name's value.
  EXPECT_EQ(parseOne("/A#20B").asName()->value, "A#20B");
  EXPECT_EQ(parseOne("/ x").asName()->value, "");
  EXPECT_EQ(*parseOne("true").asBool(), true);
  EXPECT_TRUE(parseOne("null").isNull());
  EXPECT_EQ(parseOne("BT").asWord()->text, "BT");

  ObjectParser stray(")x");
  EXPECT_EQ(stray.parse().asWord()->text, "");
  // The stray parenthesis is consumed although its word is empty, so repeated calls to parse still
  // move forward.
  EXPECT_EQ(stray.pos, 1);
  ObjectParser empty("  % only a comment");
  EXPECT_TRUE(empty.parse().isNull());
  EXPECT_TRUE(empty.atEnd());
}

TEST(ObjectParser, DictionariesKeepFirstPositionsAndReplaceValues) {
  // The second /A replaces the value but keeps slot 0, and "junk", standing where a key belongs,
  // is skipped. That leaves A, B, D and E.
  PdfValue v = parseOne("<< /A 1 /B /C /A 2 junk /D [1 2] /E >>");
  ASSERT_TRUE(v.asDict());
  const PdfDict &d = *v.asDict();
  ASSERT_EQ(d.size(), 4);
  EXPECT_EQ(d.entries()[0].first, "A");
  EXPECT_EQ(*d.entries()[0].second.asInt(), 2);
  EXPECT_TRUE(d.value("B").isName("C"));
  EXPECT_EQ(d.value("D").asArray()->size(), 2u);
  // A missing value: the parser reads the first '>' of the end as a word.
  EXPECT_EQ(d.value("E").asWord()->text, "");
  // Unterminated containers end with what they read.
  EXPECT_EQ(parseOne("[1 2").asArray()->size(), 2u);
  EXPECT_EQ(parseOne("<< /K 1").asDict()->size(), 1);
}

TEST(ObjectParser, NestingBeyondTheBoundFails) {
  // These brackets are never closed, which alone is no error, so only the depth can make the
  // parser throw.
  QByteArray shallow = QByteArray(ObjectParser::kMaxDepth, '[');
  EXPECT_NO_THROW(parseOne(shallow));
  QByteArray deep = QByteArray(ObjectParser::kMaxDepth + 1, '[');
  EXPECT_THROW(parseOne(deep), PdfParseError);
  QByteArray deepDicts;
  for (int i = 0; i < 100000; ++i) deepDicts += "<</A ";
  EXPECT_THROW(parseOne(deepDicts), PdfParseError);
}

TEST(ObjectParser, StreamLengths) {
  struct Case {
    const char *text;
    QByteArray data;
    bool lengthWrong = false;
  };
  // Length 8 covers "abc", the line break and "ends", so it stops inside the keyword and is
  // flagged. Length 999 runs past the input and is ignored without a flag. With two line breaks
  // before endstream, both are dropped.
  const Case cases[] = {
      // A direct length that ends at "endstream" is taken as it is.
      {"<< /Length 3 >>stream\r\nabc\r\nendstream", "abc"},
      {"<< /Length 3 >>stream\nabc endstream", "abc"},
      // One that does not is damage: the data run to the keyword, or, with
      // none after them, as far as the length says.
      {"<< /Length 3 >>stream\r\nabcdef\nendstream", "abcdef", true},
      {"<< /Length 8 >>stream\nabc\nendstream", "abc", true},
      {"<< /Length 3 >>stream\rabcdef", "abc", true},
      // Indirect, missing, negative, real or too long: up to endstream,
      // without the line break before it.
      {"<< /Length 9 0 R >>stream\nabc\r\nendstream", "abc"},
      {"<< >>stream\nabc\n\nendstream", "abc"},
      {"<< /Length -1 >>stream\nabc\nendstream", "abc"},
      {"<< /Length 2.0 >>stream\nabc\nendstream", "abc"},
      {"<< /Length 999 >>stream\nabc\nendstream", "abc"},
      {"<< >>stream\nabc", "abc"},
  };
  for (const Case &c : cases) {
    QByteArrayView text(c.text);
    ObjectParser parser(text);
    PdfValue dict = parser.parse();
    ASSERT_TRUE(dict.asDict()) << c.text;
    parser.skipSpace();
    ASSERT_TRUE(parser.startsWith("stream"));
    // readStream starts right after the six letters of "stream", with the line break still unread.
    parser.pos += 6;
    const PdfStream stream = parser.readStream(*dict.asDict());
    EXPECT_EQ(stream.data.toByteArray(), c.data) << c.text;
    EXPECT_EQ(stream.lengthWrong, c.lengthWrong) << c.text;
  }
}

}  // namespace
}  // namespace q7
