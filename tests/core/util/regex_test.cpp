/*
 * Holds EcmaRegex, which runs on PCRE2, to the meaning patterns have in JavaScript. Tables give
 * the expected positions, captures, replacements and errors outright. The two tests against node
 * build a list of EcmaCase, run it through node and through EcmaRegex, and compare the two lists
 * of EcmaOutcome index by index. The tables also fix points where EcmaRegex goes its own way, such
 * as keeping a surrogate pair whole without the u flag, and there node cannot be the judge.
 */
#include "core/util/regex.h"

#include "core/util/text.h"
#include "support/node_ecma.h"

#include <gtest/gtest.h>

#include <random>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::EcmaCase;
using test::EcmaOutcome;

// The start of the first match, or -1.
qsizetype firstAt(const QString &pattern, const QString &flags, const QString &subject) {
  // Relies on start() being -1 when nothing matched. A refused pattern throws here and ends the
  // calling test.
  return EcmaRegex(pattern, flags).match(subject).start();
}

TEST(EcmaRegex, ClassesAndAnchorsKeepTheirEcmaScriptMeaning) {
  struct Case {
    QString pattern;
    QString flags;
    QString subject;
    qsizetype at;  // start of the first match, -1 for none
  } cases[] = {
      // \s is WhiteSpace + LineTerminator, without U+0085, in classes too.
      {u"\\s"_s, u""_s, u"中\u3000文"_s, 1},
      {u"\\s"_s, u""_s, u"a\u0085b"_s, -1},
      {u"[\\s]"_s, u""_s, u"a\u00a0b"_s, 1},
      {u"[^\\s]"_s, u""_s, u"\ufeff\u2028x"_s, 2},
      {u"[\\S]"_s, u""_s, u"\u3000\u0085"_s, 1},
      {u"[^\\S]"_s, u""_s, u"ab\u2029"_s, 2},
      {u"[\\S\\s]"_s, u""_s, u"\u3000"_s, 0},
      {u"[^\\S\\s]"_s, u""_s, u"a \u3000"_s, -1},
      // \d, \w and \b stay ASCII.
      {u"\\d"_s, u""_s, u"\u0663\uff13 7"_s, 3},
      {u"\\w"_s, u""_s, u"é中_"_s, 2},
      {u"\\W"_s, u""_s, u"ab中"_s, 2},
      {u"\\bx"_s, u""_s, u"中x"_s, 1},
      {u"\\Bx"_s, u""_s, u"中x ax"_s, 4},
      // . stops at the four line terminators, not at U+0085.
      {u"a.b"_s, u""_s, u"a\u0085b"_s, 0},
      {u"a.b"_s, u""_s, u"a\u2028b"_s, -1},
      {u"a.b"_s, u""_s, u"a\rb"_s, -1},
      {u"a.b"_s, u"s"_s, u"a\nb"_s, 0},
      // $ without m is the very end, not before a final line break.
      {u"a$"_s, u""_s, u"a\n"_s, -1},
      {u"a$"_s, u"m"_s, u"a\n"_s, 0},
      {u"a$"_s, u"m"_s, u"a\u2028"_s, 0},
      {u"^b"_s, u""_s, u"a\nb"_s, -1},
      {u"^b"_s, u"m"_s, u"a\rb"_s, 2},
      {u"^b"_s, u"m"_s, u"a\u2029b"_s, 2},
      {u"^b"_s, u"m"_s, u"a\u0085b"_s, -1},
      // Escapes.
      {u"\\u4e2d"_s, u""_s, u"a中"_s, 1},
      {u"\\ud83d\\ude00"_s, u""_s, u"x😀"_s, 1},
      {u"\\u{1F600}"_s, u"u"_s, u"x😀"_s, 1},
      {u"\\u{3}"_s, u""_s, u"uuu"_s, 0},  // without u: "u" three times
      {u"\\x41\\x"_s, u""_s, u"Ax"_s, 0},
      {u"\\cJ"_s, u""_s, u"a\n"_s, 1},
      {u"\\c"_s, u""_s, u"a\\c"_s, 1},
      {u"\\0"_s, u""_s, u"a"_s + QChar(0), 1},
      {u"[\\b]"_s, u""_s, u"a\b"_s, 1},
      {u"\\8"_s, u""_s, u"a8"_s, 1},
      {u"\\101"_s, u""_s, u"zA"_s, 1},  // legacy octal
      {u"\\e\\z\\A\\Q"_s, u""_s, u"ezAQ"_s, 0},  // identity escapes, not PCRE's
      {u"[[:alpha:]]"_s, u""_s, u"alpha"_s, -1},  // no POSIX classes
      {u"[[:alpha:]]"_s, u""_s, u"b:]"_s, 1},
      {u"a{,2}"_s, u""_s, u"a{,2}"_s, 0},
      {u"x{2}"_s, u""_s, u"xxx"_s, 0},
      {u"[^]"_s, u""_s, u"\n"_s, 0},
      {u"[]"_s, u""_s, u"abc"_s, -1},
      {u"a#b c"_s, u""_s, u"a#b c"_s, 0},
      {u"\\p{Script=Han}+"_s, u"u"_s, u"ab中文"_s, 2},
      {u"\\p{L}"_s, u""_s, u"1p{L}"_s, 1},  // without u, \p is "p"
      // A backreference to a group that did not take part matches empty.
      {u"(a)?b\\1c"_s, u""_s, u"bc"_s, 0},
      {u"(?<q>['\"])x\\k<q>"_s, u""_s, u"'x\" \"x\""_s, 4},
      {u"\\k<q>"_s, u""_s, u"k<q>"_s, 0},  // no named groups: a plain k
      // The i flag without u folds as toUpperCase does.
      {u"STRASSE"_s, u"i"_s, u"strasse"_s, 0},
      {u"s"_s, u"i"_s, u"\u017f"_s, -1},
      {u"k"_s, u"i"_s, u"\u212a"_s, -1},
      {u"[a-z]"_s, u"i"_s, u"\u212aK"_s, 1},
      {u"[^a-z]"_s, u"i"_s, u"Q\u017f"_s, 1},
      {u"σ"_s, u"i"_s, u"ς"_s, 0},
      {u"\u00df"_s, u"i"_s, u"\u1e9e"_s, -1},
      {u"s"_s, u"iu"_s, u"\u017f"_s, 0},
      {u"(a)\\1"_s, u"i"_s, u"aA"_s, 0},
      {u"[^a\\s]"_s, u"iu"_s, u"AK"_s, 1},
      {u"\\bk"_s, u"iu"_s, u"\u017fK"_s, -1},  // with u and i, ſ is a word character
      {u"\\p{Lu}"_s, u"iu"_s, u"1x"_s, 1},      // i folds before the property is asked
      // A leading look-ahead must not hide the match from PCRE2's start-up
      // shortcuts.
      {u"(?=a)b?a"_s, u""_s, u"xa1"_s, 1},
      {u"(?:(?=a)[a-c]?)a"_s, u""_s, u"a"_s, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(firstAt(c.pattern, c.flags, c.subject), c.at) << "/" << c.pattern.toStdString() << "/" << c.flags.toStdString();
}

// isEcmaSpace takes one UTF-16 unit, so the loop stays in the basic plane. Whoever changes the set
// on one side, in the function or in the translated \s, must change it on the other.
TEST(EcmaRegex, SpaceClassIsExactlyIsEcmaSpace) {
  const EcmaRegex space(u"^\\s$"_s);
  // A double negative that must come back to the same set as \s. A class needs this check of its
  // own, because \S stands there as one member among others and the negation applies to the whole.
  const EcmaRegex inClass(u"^[^\\S]$"_s);
  for (char32_t c = 0; c < 0x10000; ++c) {
    // Half a pair is not a character by itself.
    if (QChar::isSurrogate(c)) continue;
    const QString one = QString(QChar(char16_t(c)));
    // ASSERT ends the test at the first difference; a wrong set could otherwise report thousands.
    ASSERT_EQ(space.test(one), isEcmaSpace(char16_t(c))) << int(c);
    ASSERT_EQ(inClass.test(one), isEcmaSpace(char16_t(c))) << int(c);
  }
}

TEST(EcmaRegex, BadPatternsAndFlagsAreClearErrors) {
  struct Case {
    QString pattern;
    QString flags;
  } cases[] = {
      {u"(a"_s, u""_s},        {u"a)"_s, u""_s},         {u"a**"_s, u""_s},        {u"+a"_s, u""_s},
      {u"a++"_s, u""_s},       {u"[z-a]"_s, u""_s},      {u"[a"_s, u""_s},         {u"a\\"_s, u""_s},
      {u"x{3,1}"_s, u""_s},    {u"(?<n>a)\\k<m>"_s, u""_s}, {u"(?<n>a)(?<n>b)"_s, u""_s}, {u"(?i)a"_s, u""_s},
      {u"\\u{110000}"_s, u"u"_s}, {u"\\q"_s, u"u"_s},  {u"{"_s, u"u"_s},           {u"\\ud800"_s, u""_s},
      {u"(?<=a+)b"_s, u""_s},  {u"a"_s, u"gg"_s},        {u"a"_s, u"v"_s},         {u"a"_s, u"x"_s},
      // Unterminated pieces, also where one hides another from a first
      // reading (a class inside a property name, a group name never closed).
      {u"\\p{[}(?<"_s, u"u"_s}, {u"\\p{L"_s, u"u"_s},   {u"(?<n"_s, u""_s},      {u"[\\p{L}(?<"_s, u"u"_s},
      {u"\\P{[}(?<n>a)"_s, u"u"_s}, {u"a(?<"_s, u"u"_s},
  };
  for (const auto &c : cases) {
    // A try block instead of EXPECT_THROW, since the message is checked too. The error must come
    // from the constructor; nothing is matched here.
    try {
      EcmaRegex re(c.pattern, c.flags);
      ADD_FAILURE() << "accepted /" << c.pattern.toStdString() << "/" << c.flags.toStdString();
    } catch (const EcmaRegexError &e) {
      EXPECT_NE(std::string(e.what()).find("invalid regular expression"), std::string::npos) << e.what();
    }
  }
}

TEST(EcmaRegex, CapturesNumberedAndNamed) {
  const EcmaRegex re(u"(?<key>\\w+)=(?<value>[^;]*)(;)?"_s, u"g"_s);
  // The whole match, group 0, is not counted.
  EXPECT_EQ(re.captureCount(), 3);
  // The name of group n stands at index n - 1, and a group without a name holds its place with an
  // empty string.
  EXPECT_EQ(re.groupNames(), (QStringList{u"key"_s, u"value"_s, u""_s}));
  const QList<EcmaMatch> all = re.matchAll(u"a=1;名=x;b="_s);
  ASSERT_EQ(all.size(), 2);  // "名" is not a word character
  EXPECT_EQ(all[0].text(u"key"), u"a"_s);
  EXPECT_EQ(all[0].text(2), u"1"_s);
  EXPECT_TRUE(all[0].matched(3));
  // The search goes on after the first ";" at 3. 名 at 4 is no \w, and x at 6 is followed by ";"
  // instead of "=", so the next match is the b at 8.
  EXPECT_EQ(all[1].start(), 8);
  EXPECT_EQ(all[1].text(u"value"), u""_s);
  // The group took part and matched nothing. Its text is empty, as it would be for a group left
  // out, so matched() is what tells the two apart.
  EXPECT_TRUE(all[1].matched(u"value"));
  EXPECT_FALSE(all[1].matched(3));
  // A group that took no part has no position, and a name the pattern lacks has the index -1;
  // neither throws.
  EXPECT_EQ(all[1].start(3), -1);
  EXPECT_EQ(all[1].groupIndex(u"nope"), -1);
}

TEST(EcmaRegex, StickyAndOffsets) {
  const EcmaRegex sticky(u"\\d+"_s, u"y"_s);
  // With y the match must begin exactly at the offset: at 0 stands "a", while at 1 "12" begins.
  EXPECT_FALSE(sticky.match(u"a12"_s));
  EXPECT_EQ(sticky.match(u"a12"_s, 1).text(), u"12"_s);
  // After "12" the next try is at 2, a blank. It fails and ends the list, so the 3 is not reached.
  EXPECT_EQ(sticky.matchAll(u"12 3"_s).size(), 1);
  // Offsets count UTF-16 units; a start inside a pair moves past it.
  const EcmaRegex any(u"."_s);
  // The emoji takes units 0 and 1, so a search from 1 begins at 2 and finds "a", not half a pair.
  EXPECT_EQ(any.match(u"😀ab"_s, 1).start(), 2);
  // An offset past the end is no error, just no match.
  EXPECT_FALSE(EcmaRegex(u"x"_s).match(u"x"_s, 5));
}

TEST(EcmaRegex, LoneSurrogatesInTheSubjectDoNotStopMatching) {
  // Units: a at 0, a high half at 1, b at 2, a low half at 3. The halves are not neighbours, so
  // they form no pair.
  const QString subject = u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDC00);
  const EcmaRegex re(u"[a-z]"_s, u"g"_s);
  const QList<EcmaMatch> all = re.matchAll(subject);
  ASSERT_EQ(all.size(), 2);
  // Still 2: a lone half counts as one unit, so positions after it do not shift.
  EXPECT_EQ(all[1].start(), 2);
  const EcmaMatch dot = EcmaRegex(u"a."_s).match(subject);
  EXPECT_EQ(dot.text(), subject.left(2));  // the original unit, not U+FFFD
}

TEST(EcmaRegex, LongLinesDoNotExhaustTheStack) {
  // Far beyond what PCRE2's JIT stack holds for a repeated group.
  const QString line = QString(1 << 18, u'a') + u"b"_s;
  // The match must cover all 262145 units; a search cut short by a limit would not give this
  // length.
  EXPECT_EQ(EcmaRegex(u"(?:a|b)+$"_s).match(line).length(), line.size());
  // A repeated group keeps its last pass. The a's fill 0 to 262143 and b stands at 262144, so the
  // last a is at size - 2.
  EXPECT_EQ(EcmaRegex(u"^(a)*b"_s).match(line).start(1), line.size() - 2);
  // Here "no match" must be a real answer: the last b is in neither branch, and the engine has to
  // back out over the whole line to learn it.
  EXPECT_FALSE(EcmaRegex(u"^(?:a|c)+$"_s).test(line));
  const QString shorter = QString(1 << 16, u'a') + u"b"_s;
  // 65536 matches in one call, each replaced by nothing, so only the b is left.
  EXPECT_EQ(EcmaRegex(u"a"_s, u"g"_s).replace(shorter, u""_s), u"b"_s);
  // One match for each unit, 65537 in all.
  EXPECT_EQ(EcmaRegex(u"(?:a|b)"_s, u"g"_s).matchAll(shorter).size(), shorter.size());
}

TEST(EcmaRegex, ReplaceAndSplit) {
  struct Case {
    QString pattern;
    QString flags;
    QString subject;
    QString replacement;
    QString out;
  } cases[] = {
      {u"(\\w+)\\s(\\w+)"_s, u""_s, u"hello world"_s, u"$2 $1"_s, u"world hello"_s},
      {u"o"_s, u""_s, u"foo"_s, u"0"_s, u"f0o"_s},
      {u"o"_s, u"g"_s, u"foo"_s, u"[$&]"_s, u"f[o][o]"_s},
      {u"b"_s, u""_s, u"abc"_s, u"$`|$'"_s, u"aa|cc"_s},
      {u"(a)"_s, u""_s, u"a"_s, u"$$1 $0 $2 $10 $01"_s, u"$1 $0 $2 a0 a"_s},
      {u"(?<y>\\d{4})-(?<m>\\d\\d)"_s, u""_s, u"2024-05"_s, u"$<m>/$<y>$<none>"_s, u"05/2024"_s},
      {u"(a)"_s, u""_s, u"a"_s, u"$<x>"_s, u"$<x>"_s},  // no named groups: literal
      {u"(x)?y"_s, u""_s, u"y"_s, u"[$1]"_s, u"[]"_s},
      {u""_s, u"g"_s, u"ab"_s, u"-"_s, u"-a-b-"_s},
      {u"\\s+"_s, u"g"_s, u"中\u3000 文\t"_s, u" "_s, u"中 文 "_s},
  };
  for (const auto &c : cases)
    EXPECT_EQ(EcmaRegex(c.pattern, c.flags).replace(c.subject, c.replacement), c.out) << c.pattern.toStdString();

  const EcmaRegex upper(u"[a-z]+"_s, u"g"_s);
  // The function is called for each match, and what it returns takes the match's place; the blanks
  // and the 1 between stay.
  EXPECT_EQ(upper.replace(u"ab 1 cd"_s, [](const EcmaMatch &m) { return m.text().toUpper(); }), u"AB 1 CD"_s);

  EXPECT_EQ(EcmaRegex(u"\\s*,\\s*"_s).split(u"a , b,c"_s), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
  // Captures are put between the pieces, also those that took no part: at "-" the second group
  // adds an empty string, at "+" the first does.
  EXPECT_EQ(EcmaRegex(u"(-)|(\\+)"_s).split(u"1-2+3"_s), (QStringList{u"1"_s, u"-"_s, u""_s, u"2"_s, u""_s, u"+"_s, u"3"_s}));
  // An empty match cuts between characters, not units, so the pair stays whole even without u.
  // JavaScript would cut the emoji in two here.
  EXPECT_EQ(EcmaRegex(u""_s).split(u"中😀"_s), (QStringList{u"中"_s, u"😀"_s}));
  // The limit drops what comes after the second piece; the rest "b,c" is not kept as one.
  EXPECT_EQ(EcmaRegex(u","_s).split(u"a,b,c"_s, 2), (QStringList{u"a"_s, u"b"_s}));
  EXPECT_EQ(EcmaRegex(u","_s).split(u""_s), QStringList{u""_s});
  // An empty text gives one empty piece if the pattern cannot match it, as with the comma above,
  // and no piece at all if it can.
  EXPECT_EQ(EcmaRegex(u"x*"_s).split(u""_s), QStringList{});
}

// The same patterns and texts through node and through EcmaRegex must give
// the same matches (index and every capture), replacements and pieces.
TEST(EcmaRegex, AgreesWithNode) {
  // Each pattern runs over each text, so one new text adds a case for each pattern.
  const QStringList subjects = {
      u"中文 测试\u3000全角空格，标点。"_s,
      u"a\u00a0b c\u0085d\ufeffe"_s,
      u"line1\r\nline2\r\n\r\nlast\n"_s,
      u"a\u2028b\u2029c\rd"_s,
      u"emoji 😀 pair 𝒳 end"_s,
      u"rm -rf /tmp/x && echo 完成 | tee log.txt"_s,
      u"key=value; 名字=张三; empty=; n=42"_s,
      u"ab12_CD-ef Strasse STRASSE straße"_s,
      u"ÀÉ àé ΣΑΣ σας ǅǆǄ ſ K k Ωω ßẞ µΜ İı"_s,
      u""_s,
  };
  // A pattern that can match empty or a single character, such as x*, \s* or [^], needs the u flag
  // here. Without it JavaScript steps by UTF-16 unit and may stop inside 😀 or 𝒳, where EcmaRegex
  // keeps the pair whole, and the two would differ.
  struct Pattern {
    QString pattern;
    QString flags;
    // Empty means no replacement is asked for: it is passed on as nullopt. To replace by nothing
    // is therefore not a case this table can state.
    QString replacement;
  } patterns[] = {
      {u"\\s+"_s, u""_s, u"_"_s},
      {u"\\S+"_s, u""_s, u"<$&>"_s},
      {u"[\\s,，。]+"_s, u""_s, u"|"_s},
      {u"[^\\s]+"_s, u""_s, u""_s},
      {u"[\\S]"_s, u"u"_s, u""_s},
      {u"[^\\S\\n]+"_s, u""_s, u""_s},
      {u"\\d+"_s, u""_s, u"#"_s},
      {u"\\w+"_s, u""_s, u"[$&]"_s},
      {u"\\W+"_s, u""_s, u""_s},
      {u"\\b\\w"_s, u""_s, u""_s},
      {u"\\w\\b"_s, u""_s, u""_s},
      {u".+"_s, u""_s, u"<$&>"_s},
      {u".+"_s, u"s"_s, u""_s},
      {u"^.*$"_s, u"m"_s, u"[$&]"_s},
      {u"^\\w+"_s, u"m"_s, u""_s},
      {u"\\w+$"_s, u"m"_s, u""_s},
      {u"\\w+$"_s, u""_s, u""_s},
      {u"$"_s, u""_s, u"$"_s},
      {u"^"_s, u"m"_s, u"> "_s},
      {u"\\r\\n|\\n|\\r"_s, u""_s, u"⏎"_s},
      {u"[\\u4e00-\\u9fff]+"_s, u""_s, u"($&)"_s},
      {u"\\u4e2d\\u6587"_s, u""_s, u""_s},
      {u"\\p{Script=Han}+"_s, u"u"_s, u""_s},
      {u"\\p{Letter}+|\\p{General_Category=Decimal_Number}"_s, u"u"_s, u""_s},
      {u"[\\p{Cased_Letter}\\p{Punctuation}]+"_s, u"u"_s, u""_s},
      {u"\\p{sc=Hani}"_s, u"u"_s, u""_s},
      {u"\\p{Lu}"_s, u"u"_s, u""_s},
      {u"\\P{L}+"_s, u"u"_s, u""_s},
      {u"\\p{White_Space}"_s, u"u"_s, u""_s},
      {u"[\\p{N}\\p{Script_Extensions=Latin}]+"_s, u"u"_s, u""_s},
      {u"\\u{1F600}|\\u{1d4b3}"_s, u"u"_s, u"?"_s},
      {u"[😀𝒳]"_s, u"u"_s, u""_s},
      {u"(?<key>[^=;\\s]+)=(?<value>[^;]*)"_s, u""_s, u"$<value>:$<key>"_s},
      {u"(\\w)(\\d)?"_s, u""_s, u"$2$1"_s},
      {u"(\\S+)\\s*(?=\\S)"_s, u""_s, u"$1"_s},
      {u"(?<=\\s)\\S"_s, u"u"_s, u""_s},
      {u"(?<!\\w)\\w"_s, u""_s, u""_s},
      {u"x*"_s, u"u"_s, u"-"_s},
      {u"(?:)"_s, u"u"_s, u""_s},
      {u"a|"_s, u"u"_s, u""_s},
      {u"strasse"_s, u"i"_s, u"$`"_s},
      {u"[a-z]+"_s, u"i"_s, u"$'"_s},
      {u"straße"_s, u"iu"_s, u""_s},
      {u"[à-ÿ]+|σ|ǆ|ω|k|s|ß|µ|i"_s, u"i"_s, u"<$&>"_s},
      {u"[^a-zà-ÿ\\s]+"_s, u"i"_s, u""_s},
      {u"[\\w\\u0370-\\u03ff]+"_s, u"i"_s, u""_s},
      {u"[k-s]|Ω"_s, u"iu"_s, u""_s},
      {u"[^]"_s, u"u"_s, u""_s},
      {u"(['\"])?(\\w+)\\1"_s, u""_s, u"$2"_s},
      {u"\\x41|\\x0a|\\cM"_s, u"i"_s, u"$$"_s},
      {u"[\\d-x]+"_s, u""_s, u""_s},
      {u"\\bempty=(\\d*);"_s, u""_s, u"$1"_s},
      {u"\\s*"_s, u"u"_s, u"."_s},
      {u"rm\\s+-(?:rf|fr)\\b"_s, u""_s, u""_s},
      {u"(?:^|[;&|()'\"]|\\b(?:do|then)\\s)(?:rm|echo)(?=[\\s&|;)'\"]|$)"_s, u""_s, u""_s},
      {u"[^\\n]{0,10}<win>"_s, u""_s, u""_s},
      {u"a{2,"_s, u""_s, u""_s},
      {u"\\k<x>(?<x>a)"_s, u""_s, u""_s},
  };
  QList<EcmaCase> cases;
  for (const Pattern &p : patterns)
    for (const QString &s : subjects)
      cases.append({p.pattern, p.flags, s, p.replacement.isEmpty() ? std::nullopt : std::optional(p.replacement), true});

  const QList<EcmaOutcome> node = test::runInNode(cases);
  const QList<EcmaOutcome> ours = test::runInEcmaRegex(cases);
  // Both lists are read with the same index below.
  ASSERT_EQ(node.size(), ours.size());
  for (qsizetype k = 0; k < cases.size(); ++k) {
    // A pattern node refuses is a mistake in the table, not a difference between the engines, so
    // it ends the test.
    ASSERT_TRUE(node[k].error.isEmpty()) << test::describe(cases[k]).toStdString() << ": " << node[k].error.toStdString();
    EXPECT_TRUE(ours[k].error.isEmpty() && node[k].matches == ours[k].matches && node[k].replaced == ours[k].replaced &&
                node[k].pieces == ours[k].pieces)
        << test::describe(cases[k]).toStdString() << "\n node: " << test::describe(node[k]).toStdString()
        << "\n ours: " << test::describe(ours[k]).toStdString();
  }
}

// Patterns put together at random from the pieces where the two engines
// could part: classes, anchors, case folding, groups, look-arounds,
// backreferences and quantifiers, under every flag mix.
TEST(EcmaRegex, AgreesWithNodeOnGeneratedPatterns) {
  // The fixed seed gives the same run of numbers each time, so a pattern that fails can be met
  // again.
  std::mt19937 random(20241214);
  const QStringList atoms = {
      u"a"_s,        u"b"_s,           u"."_s,         u"\\s"_s,       u"\\S"_s,      u"\\w"_s,        u"\\W"_s,
      u"\\d"_s,      u"\\b"_s,         u"\\B"_s,       u"[a-c]"_s,     u"[^a\\s]"_s,  u"[\\S\\d]"_s,    u"[^]"_s,
      u"^"_s,        u"$"_s,           u"中"_s,        u"\\u3000"_s,   u"\\n"_s,      u"(a|b)"_s,      u"(?:ab|c)"_s,
      u"(?=a)"_s,    u"(?!b)"_s,       u"(?<=a)"_s,    u"(?<!\\s)"_s,  u"(\\w)"_s,     u"\\1"_s,        u"(?<n>b)"_s,
      u"\\k<n>"_s,   u"[\\u00a0-\\u00ff]"_s, u"\\x41"_s, u"A"_s,         u"[A-Z]"_s,    u"\u017f"_s,    u"K"_s,
      u"\\r"_s,      u"[\\b]"_s,       u"-"_s,         u"\\/"_s,
  };
  // The empty string stands here three times in ten, so about three pieces in ten get no
  // quantifier.
  const QStringList quantifiers = {u""_s, u""_s, u""_s, u"*"_s, u"+"_s, u"?"_s, u"*?"_s, u"{1,2}"_s, u"{2}"_s, u"+?"_s};
  const QStringList flags = {u""_s, u"i"_s, u"m"_s, u"s"_s, u"im"_s, u"u"_s, u"iu"_s, u"ms"_s};
  // No text here holds a character outside the basic plane. Most flag sets lack u, and without it
  // a "." in JavaScript takes half a pair.
  const QStringList subjects = {u"ab ba\u3000中a\nA1_b\r\nc"_s, u"aab\u00a0\u0085 K k \u017f s S é\u2028ba"_s,
                                u"xyz A-b/c"_s, u""_s, u"\u212aAa"_s};
  QList<EcmaCase> cases;
  for (int k = 0; k < 3000; ++k) {
    QString pattern;
    // One to five pieces; the number is drawn once, in the loop's start.
    for (int n = 1 + int(random() % 5); n > 0; --n) {
      // About one piece in seven gets a bar before it. Before the first piece this makes an empty
      // first alternative, which matches at once.
      if (random() % 7 == 0) pattern += u'|';
      pattern += atoms[random() % atoms.size()] + quantifiers[random() % quantifiers.size()];
    }
    // A pattern without groups leaves $1 as it is written, so the replacement tests that rule too.
    cases.append({pattern, flags[random() % flags.size()], subjects[random() % subjects.size()], u"[$&|$1]"_s, true});
  }
  const QList<EcmaOutcome> node = test::runInNode(cases);
  const QList<EcmaOutcome> ours = test::runInEcmaRegex(cases);
  for (qsizetype k = 0; k < cases.size(); ++k) {
    // Pieces are joined without regard to syntax, so refusals are expected: ^* has nothing to
    // repeat, and (?<n>b) may come twice in one pattern. A refusal is an answer to compare like
    // any other.
    const bool nodeRefused = !node[k].error.isEmpty();
    // Both must refuse or both accept. The wording of the errors is not compared, and after a
    // shared refusal neither are the results.
    const bool same = nodeRefused == !ours[k].error.isEmpty() &&
                      (nodeRefused || (node[k].matches == ours[k].matches && node[k].replaced == ours[k].replaced &&
                                       node[k].pieces == ours[k].pieces));
    EXPECT_TRUE(same) << test::describe(cases[k]).toStdString() << "\n node: " << test::describe(node[k]).toStdString()
                      << "\n ours: " << test::describe(ours[k]).toStdString();
  }
}

}  // namespace
}  // namespace q7
