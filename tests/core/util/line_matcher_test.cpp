/*
 * Checks the two line matchers against EcmaRegex, whose answers serve as the reference. The first
 * test runs a grid of patterns and texts through all three and compares outcome and position, with
 * the byte position turned back into UTF-16 units. The second covers searches that end without an
 * answer: giving up at a limit is a result, while a bad pattern throws when the matcher is made.
 */
#include "core/util/line_matcher.h"

#include <gtest/gtest.h>

#include "core/util/regex.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The matcher runs the translated pattern itself: it must find what
// EcmaRegex finds, where EcmaRegex finds it; over the same text in UTF-8
// the byte matcher finds it too, at the byte where that character begins.
TEST(LineMatcher, FindsWhatEcmaRegexFinds) {
  struct Case {
    QString pattern;
    QString flags;
  };
  const std::vector<Case> patterns = {
      {u"needle"_s, u"i"_s},        {u"^\\s*#\\s*include"_s, u""_s}, {u"\\bword\\b"_s, u"i"_s},
      {u"a.c"_s, u""_s},            {u"end$"_s, u""_s},               {u"(?<=x)y"_s, u""_s},
      {u"[^\\d\\s]+"_s, u""_s},     {u"ſ"_s, u"i"_s},                 {u"\\u00e9t\\u00e9"_s, u"i"_s},
      {u"😀+"_s, u""_s},            {u"(a|b)\\1"_s, u""_s},           {u"[\\s\\S]{3}$"_s, u""_s},
      {u"^[eé]nd$"_s, u"im"_s},     {u"t\\u00c9$"_s, u"im"_s},       {u"(?<=é)\\s*\\S"_s, u"im"_s},
  };
  const QStringList subjects = {u""_s,          u"  # include <x>"_s, u"a Word here"_s, u"abc a\u2028c"_s,
                                u"the end"_s,  u"end\r"_s,            u"xy y"_s,        u"12 ab"_s,
                                u"S s"_s,      u"ÉTÉ"_s,              u"a😀😀b"_s,      u"aa bb"_s,
                                u"NEEDLE"_s,   u"sword words"_s,      u"ÉTÉ\r\nsend\nÉnd"_s};
  for (const Case &c : patterns) {
    const EcmaRegex regex(c.pattern, c.flags);
    LineMatcher matcher(c.pattern, c.flags);
    const std::unique_ptr<Utf8Matcher> bytes = Utf8Matcher::create(c.pattern, c.flags);
    ASSERT_NE(bytes, nullptr) << c.pattern.toStdString();
    for (const QString &subject : subjects) {
      const EcmaMatch expected = regex.match(subject);
      qsizetype start = -1;
      const LineMatcher::Outcome found = matcher.find(subject, &start);
      // Ruled out first, because the comparison below would read gaveUp as a plain "no match".
      ASSERT_NE(found, LineMatcher::Outcome::gaveUp);
      EXPECT_EQ(found == LineMatcher::Outcome::match, expected.hasMatch())
          << c.pattern.toStdString() << " on " << subject.toStdString();
      if (expected.hasMatch()) EXPECT_EQ(start, expected.start()) << c.pattern.toStdString();
      const QByteArray utf8 = subject.toUtf8();
      qsizetype byte = -1;
      EXPECT_EQ(bytes->find(utf8, 0, &byte), found) << c.pattern.toStdString() << " on " << subject.toStdString();
      // The bytes before the match, decoded, must be as long as the UTF-16 start. In "ÉTÉ" the
      // pattern (?<=é)\s*\S finds T at byte 2; those two bytes decode to "É", one unit, and start
      // is 1.
      if (found == LineMatcher::Outcome::match) EXPECT_EQ(QString::fromUtf8(utf8.first(byte)).size(), start);
    }
  }
}

TEST(LineMatcher, GivesUpOnEndlessBacktrackingAndRefusesBadPatterns) {
  // Forty a's can be cut into groups in 2^39 ways, and the "!" makes each of them fail at $.
  LineMatcher nested(u"(a+)+$"_s, u""_s);
  EXPECT_EQ(nested.find(QString(40, u'a') + u'!'), LineMatcher::Outcome::gaveUp);
  EXPECT_EQ(nested.find(u"aaa"_s), LineMatcher::Outcome::match);  // the same matcher goes on
  // A long line needs more than the JIT's first stack.
  LineMatcher alternation(u"(?:a|b)+$"_s, u""_s);
  EXPECT_EQ(alternation.find(QString(60'000, u'a')), LineMatcher::Outcome::match);
  // The line does fit the pattern, so a caller must not take gaveUp for noMatch.
  EXPECT_EQ(alternation.find(QString(1'000'000, u'a')), LineMatcher::Outcome::gaveUp);  // past every limit
  const std::unique_ptr<Utf8Matcher> bytes = Utf8Matcher::create(u"(a+)+$"_s, u""_s);
  EXPECT_EQ(bytes->find(QByteArray(40, 'a') + '!', 0, nullptr), LineMatcher::Outcome::gaveUp);
  EXPECT_THROW(LineMatcher(u"(unclosed"_s, u""_s), EcmaRegexError);
  // The factory throws for a bad pattern as the constructor does; it does not return null.
  EXPECT_THROW(Utf8Matcher::create(u"(unclosed"_s, u""_s), EcmaRegexError);
  EXPECT_THROW(LineMatcher(u"a{2,1}"_s, u""_s), EcmaRegexError);
}

}  // namespace
}  // namespace q7
