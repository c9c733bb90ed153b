/*
 * Checks the text helpers at the places where characters, UTF-16 units and bytes part ways: white
 * space outside ASCII, cuts beside surrogate pairs, and UTF-8 that is broken or incomplete. The
 * helpers are called one by one on small texts, and no state passes between the tests.
 */
#include "core/util/text.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(Text, TrimUsesTheFullUnicodeSet) {
  struct Case {
    QString in;
    QString out;
  } cases[] = {
      {u"  a b  "_s, u"a b"_s},
      {u"\u3000中文\u3000"_s, u"中文"_s},
      {u"\ufeffx\u0085"_s, u"x"_s},
      {u"\u00a0\u2028\u2029y\u202f\u205f\u1680\u200a"_s, u"y"_s},
      {u"\t\n\r\v\f"_s, u""_s},
      {u""_s, u""_s},
      {u"\u200bz"_s, u"\u200bz"_s},  // zero-width space is not white space
  };
  for (const auto &c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in.toStdString();
  EXPECT_EQ(trimLeft(u" a "), u"a "_s);
  EXPECT_EQ(trimRight(u" a "), u" a"_s);
}

// trim() takes U+0085 away but \s does not match it, so neither test can stand in for the other.
TEST(Text, EcmaSpaceDiffersFromTrimOnlyAtNel) {
  EXPECT_TRUE(isTrimSpace(0x85));
  EXPECT_FALSE(isEcmaSpace(0x85));
  for (char16_t c : {u'\t', u'\n', u'\v', u'\f', u'\r', u' ', u'\u00a0', u'\u3000', u'\ufeff', u'\u2028'})
    EXPECT_TRUE(isEcmaSpace(c)) << int(c);
  EXPECT_FALSE(isEcmaSpace(u'x'));
}

TEST(Text, CollapseWhitespace) {
  // Each run becomes one blank, also at the ends, where squish leaves none.
  EXPECT_EQ(collapseWhitespace(u" a \t\n b\u3000\u3000c "_s), u" a b c "_s);
  EXPECT_EQ(squish(u"\u3000 a  b\n"_s), u"a b"_s);
  EXPECT_EQ(squish(u""), u""_s);
}

TEST(Text, ClipAtCodeUnitNeverSplitsAPair) {
  const QString emoji = u"ab\U0001F600c"_s;  // a b <hi> <lo> c
  struct Case {
    // Counted in UTF-16 units; below zero acts as 0, and past the end gives the whole text.
    qsizetype n;
    QString out;
  } cases[] = {
      {-1, u""_s},
      {0, u""_s},
      {1, u"a"_s},
      {2, u"ab"_s},
      {3, u"ab"_s},  // unit 2 is a high surrogate: cut before the pair
      {4, u"ab\U0001F600"_s},
      {5, emoji},
      {99, emoji},
  };
  for (const auto &c : cases) EXPECT_EQ(clipAtCodeUnit(emoji, c.n), c.out) << c.n;
}

// The suffix marks a cut only: a text that fits comes back as it is, even
// when it fits exactly.
TEST(Text, ClipWithSuffixMarksOnlyARealCut) {
  const QString emoji = u"ab\U0001F600c"_s;
  struct Case {
    qsizetype n;
    QString out;
  } cases[] = {
      {0, u"…"_s},
      {3, u"ab…"_s},
      {4, u"ab\U0001F600…"_s},
      {5, emoji},
      {99, emoji},
  };
  for (const auto &c : cases) EXPECT_EQ(clipWithSuffix(emoji, c.n), c.out) << c.n;
  // The suffix is not counted in n: two units are kept and three added. At n = 0 the suffix stands
  // alone.
  EXPECT_EQ(clipWithSuffix(u"abcdef"_s, 2, u"（略）"), u"ab（略）"_s);
  // An empty text fits into 0, so nothing was cut and no mark is due.
  EXPECT_EQ(clipWithSuffix(QString(), 0), QString());
}

TEST(Text, CodePoints) {
  // Four units but three code points, so a clip at 2 keeps three units.
  const QString text = u"中\U0001F600x"_s;
  EXPECT_EQ(codePointCount(text), 3);
  EXPECT_EQ(clipAtCodePoint(text, 2), u"中\U0001F600"_s);
  EXPECT_EQ(clipAtCodePoint(text, 0), u""_s);
  EXPECT_EQ(clipAtCodePoint(text, 10), text);
  // A lone surrogate counts as one code point.
  EXPECT_EQ(codePointCount(QString(QChar(0xD800)) + u"a"_s), 2);
}

TEST(Text, Utf8) {
  EXPECT_TRUE(isValidUtf8("中文"));
  // The literal is in two parts because \x takes all hex digits that follow, and b is one.
  EXPECT_FALSE(isValidUtf8(QByteArray("a\xff" "b")));
  EXPECT_FALSE(isValidUtf8(QByteArray("\xe4\xb8")));  // truncated sequence
  EXPECT_FALSE(isValidUtf8(QByteArray("\xc0\x80")));  // overlong
  EXPECT_FALSE(isValidUtf8(QByteArray("\xed\xa0\x80")));  // a surrogate
  EXPECT_FALSE(isValidUtf8(QByteArray("\xf4\x90\x80\x80")));  // past U+10FFFF
  EXPECT_TRUE(isValidUtf8(QByteArray("\xef\xbf\xbe")));  // a noncharacter is still UTF-8
  EXPECT_EQ(decodeUtf8Lossy(QByteArray("a\xff" "b")), u"a\ufffdb"_s);

  const QByteArray zh = u"中文"_s.toUtf8();  // two three-byte sequences
  for (qsizetype cut = 0; cut <= zh.size(); ++cut) {
    // Only whole characters count: at cut 4 the first three bytes are 中 and the fourth begins 文,
    // so the answer is 3.
    const qsizetype expected = cut < 3 ? 0 : (cut < 6 ? 3 : 6);
    EXPECT_EQ(completeUtf8Prefix(QByteArrayView(zh).first(cut)), expected) << cut;
  }
  const QByteArray emoji = u"\U0001F600"_s.toUtf8();
  EXPECT_EQ(completeUtf8Prefix(QByteArrayView(emoji).first(3)), 0);
  EXPECT_EQ(completeUtf8Prefix(emoji), 4);
}

TEST(Text, GarbledAboveTwoPercent) {
  // Makes a text of total units, the last bad of them U+FFFD.
  auto withReplacements = [](int total, int bad) {
    QString text(total - bad, u'x');
    text += QString(bad, QChar(0xFFFD));
    return text;
  };
  EXPECT_FALSE(looksGarbledText(u""));
  // Two in a hundred is the limit itself and still passes; three is above it.
  EXPECT_FALSE(looksGarbledText(withReplacements(100, 2)));
  EXPECT_TRUE(looksGarbledText(withReplacements(100, 3)));
}

TEST(Text, CodeUnitOrderPutsUpperCaseFirst) {
  // B is 0x42 and a is 0x61; a dictionary order would put a first.
  EXPECT_TRUE(codeUnitLess(u"B"_s, u"a"_s));
  EXPECT_TRUE(codeUnitLess(u"a"_s, u"b"_s));
  // Equal texts are not less than each other, as sorting with this order requires.
  EXPECT_FALSE(codeUnitLess(u"b"_s, u"b"_s));
}

}  // namespace
}  // namespace q7
