/*
 * Rewrites an ECMAScript regular expression as a PCRE2 pattern. A first scan counts and names the
 * capturing groups, so that references can be resolved wherever they stand. Then each step reads
 * one piece at the shared cursor i, checks it and appends its PCRE2 form to out. Classes and set
 * escapes pass through code point sets, where case folding and negation are worked out, before
 * they are written as explicit classes. Named groups become plain numbered ones, and their names
 * are returned beside the pattern. Syntax errors leave as EcmaRegexError.
 */
#include "core/util/ecma_to_pcre.h"

#include <QHash>

#include <algorithm>
#include <vector>

#include "core/util/regex_char_sets.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

using namespace charset;
using Flags = EcmaFlags;

// Fails at every position. It stands for the empty class [], since PCRE2 takes a ] right after [
// as a member.
const QString kNothing = u"(?!)"_s;
// Every code point but the surrogates, line ends included.
const QString kAnything = u"[\\x{0}-\\x{d7ff}\\x{e000}-\\x{10ffff}]"_s;

// With u, only these may be escaped to stand for themselves; a class also accepts \-.
bool isSyntaxCharacter(char16_t c) {
  return QStringView(u"^$\\.*+?()[]{}|/").contains(QChar(c));
}

// The -1 for anything else also covers the 0 that peek() gives past the end.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// One class atom: a code point, or a set from a class escape (with an
// optional raw PCRE2 piece for property escapes).
struct ClassAtom {
  // When false, c holds the atom. When true, set or raw does, and the atom cannot bound a range.
  bool isSet = false;
  char32_t c = 0;
  CharSet set;
  QString raw;
};

// Serves one run, as the cursor, output and group state are not reset. The methods that step()
// calls leave i just past what they have read and set quantifiable for what follows.
class Translator {
 public:
  Translator(QStringView pattern, Flags flags) : p(pattern), flags(flags) {}

  PcrePattern run() {
    // Must come first: escape() compares reference numbers with groupCount and looks names up in
    // the finished list.
    prescan();
    PcrePattern result;
    result.captureCount = groupCount;
    result.groupNames = names;
    // PCRE2's own folding is used only for i with u. With i alone, emitSet and emitLiteral write
    // the case partners out, and this option stays off.
    if (flags.ignoreCase && flags.unicode) result.options |= QRegularExpression::CaseInsensitiveOption;
    while (i < p.size()) step();
    if (!openGroups.empty()) fail(u"missing )"_s);
    // PCRE2 10.42 takes the first character of a leading look-ahead as the
    // first character of the match and then seeks the required character
    // only after it: /(?=a)b?a/ misses "a". Its start-up shortcuts are off
    // for such patterns.
    result.pattern = leadingLookahead ? u"(*NO_START_OPT)"_s + out : out;
    return result;
  }

 private:
  enum class Group { capture, plain, lookahead, lookbehind };

  [[noreturn]] void fail(const QString &what) const {
    throw EcmaRegexError(u"invalid regular expression /%1/: %2"_s.arg(p.toString(), what).toStdString());
  }

  // Gives 0 past the end, so looking ahead needs no bounds check. A real U+0000 in the pattern
  // looks the same, which is why some callers ask has() too.
  char16_t peek(qsizetype at) const { return at < p.size() ? p[at].unicode() : char16_t(0); }
  bool has(qsizetype at) const { return at < p.size(); }

  // Counts capturing groups and collects their names before translating,
  // since a backreference may come before its group.
  // It reads the pattern's pieces as the translation does: what a property
  // escape's braces hold is a name, not a class or a group.
  void prescan() {
    bool inClass = false;
    for (qsizetype k = 0; k < p.size(); ++k) {
      const char16_t c = p[k].unicode();
      if (c == u'\\') {
        // Steps over the escaped character, so \( opens no group and \] does not end a class.
        ++k;
        if (flags.unicode && (peek(k) == u'p' || peek(k) == u'P') && peek(k + 1) == u'{') {
          const qsizetype close = p.indexOf(u'}', k + 1);
          if (close < 0) fail(u"invalid property name"_s);
          k = close;
        }
      } else if (inClass) {
        if (c == u']') inClass = false;
      } else if (c == u'[') {
        inClass = true;
      } else if (c == u'(') {
        if (peek(k + 1) != u'?') {
          ++groupCount;
          // The empty name keeps names in step with the group numbers: /(a)(?<y>b)/ gives "" and
          // "y", so y at index 1 is group 2.
          names.append(QString());
        } else if (peek(k + 2) == u'<' && peek(k + 3) != u'=' && peek(k + 3) != u'!') {
          const qsizetype close = p.indexOf(u'>', k + 3);
          if (close < 0) fail(u"unterminated group name"_s);
          const QString name = p.mid(k + 3, close - k - 3).toString();
          if (name.isEmpty() || isDigit(name[0].unicode())) fail(u"invalid group name"_s);
          for (QChar ch : name)
            if (!ch.isLetterOrNumber() && ch != u'_' && ch != u'$' && !ch.isSurrogate()) fail(u"invalid group name"_s);
          if (names.contains(name)) fail(u"duplicate group name <%1>"_s.arg(name));
          ++groupCount;
          names.append(name);
        }
      }
    }
    if (inClass) fail(u"missing terminating ] for character class"_s);
    hasNames = std::any_of(names.begin(), names.end(), [](const QString &n) { return !n.isEmpty(); });
  }

  // A code unit or a whole surrogate pair of the pattern text.
  char32_t readCodePoint() {
    const char16_t c = p[i].unicode();
    if (QChar::isHighSurrogate(c) && QChar::isLowSurrogate(peek(i + 1))) {
      i += 2;
      return QChar::surrogateToUcs4(c, p[i - 1].unicode());
    }
    ++i;
    if (QChar::isSurrogate(c)) fail(u"a lone surrogate cannot be matched"_s);
    return c;
  }

  void emitSet(CharSet set, bool negate = false, const QString &raw = {}) {
    normalize(set);
    // Must come before the complement. With i, [^a] widens to A and a, and the complement then
    // leaves both out. The other way round, A would be in the complement and bring a back in.
    if (flags.ignoreCase && !flags.unicode) closeOverCase(set);
    // PCRE2's own folding (u with i) must see the negation, or the
    // complement of "a" would match "a" through "A".
    const bool pcreFolds = flags.ignoreCase && flags.unicode;
    // raw is a property escape whose members are not known here, so no complement can be computed;
    // the negation is then left to PCRE2 as [^...].
    if (negate && raw.isEmpty() && !pcreFolds) {
      set = complement(set);
      negate = false;
    }
    const QString body = classBody(set) + raw;
    // [] ends up here, and so does [^\s\S], whose complement is empty: both match nothing. With u
    // and i, [^] arrives with negate still set and matches anything.
    if (body.isEmpty()) {
      out.append(negate ? kAnything : kNothing);
      return;
    }
    out.append(negate ? u"[^"_s : u"["_s);
    out.append(body);
    out.append(u']');
  }

  void emitLiteral(char32_t c) {
    // The canon table is indexed by c, hence the bound. A character whose canonical form has an
    // entry in members goes out as a set, which emitSet widens to its case partners.
    if (flags.ignoreCase && !flags.unicode && c <= 0xFFFF && caseTable().members.count(caseTable().canon[c])) {
      emitSet({{c, c}});
      return;
    }
    appendCodePoint(out, c);
  }

  void atomDone() {
    quantifiable = true;
    atAlternativeStart = false;
  }
  // Leaves atAlternativeStart as it is: in /^(?=a)/ the look-ahead still leads its alternative.
  void assertionDone() { quantifiable = false; }

  void step() {
    const char16_t c = p[i].unicode();
    switch (c) {
      case u'\\':
        escape();
        return;
      case u'[':
        characterClass();
        return;
      case u'(':
        openGroup();
        return;
      case u')':
        closeGroup();
        return;
      case u'|':
        ++i;
        out.append(u'|');
        assertionDone();
        atAlternativeStart = true;
        return;
      // Written as a class, since what PCRE2's own dot leaves out depends on its newline setting.
      case u'.':
        ++i;
        if (flags.dotAll)
          out.append(kAnything);
        else
          emitSet(lineTerminators(), true);
        atomDone();
        return;
      case u'^':
        ++i;
        // With m this is a double negative: no character other than a line end stands before,
        // which also holds at the start of the text. PCRE2's own ^ would follow its newline
        // setting instead.
        out.append(flags.multiline ? u"(?<![^\\n\\r\\x{2028}\\x{2029}])"_s : u"\\A"_s);
        assertionDone();
        return;
      case u'$':
        ++i;
        // Without m it must be \z, because PCRE2's $ also matches before a final newline.
        out.append(flags.multiline ? u"(?![^\\n\\r\\x{2028}\\x{2029}])"_s : u"\\z"_s);
        assertionDone();
        return;
      case u'*':
      case u'+':
      case u'?':
        quantifier(1);
        return;
      case u'{': {
        const qsizetype length = braceQuantifierLength();
        if (length > 0) {
          quantifier(length);
          return;
        }
        if (flags.unicode) fail(u"lone quantifier brackets"_s);
        ++i;
        // Without u a { that opens no quantifier is a literal, as in /a{x/. It goes out escaped,
        // so PCRE2 cannot take it for a quantifier.
        out.append(u"\\{"_s);
        atomDone();
        return;
      }
      case u'}':
      case u']':
        if (flags.unicode) fail(u"lone quantifier brackets"_s);
        ++i;
        out.append(u'\\');
        out.append(QChar(c));
        atomDone();
        return;
      default:
        emitLiteral(readCodePoint());
        atomDone();
    }
  }

  // Length of "{n}", "{n,}" or "{n,m}" at i, or 0.
  qsizetype braceQuantifierLength() const {
    // {2,5} gives 5 and {2,} gives 4, braces included; {,5} lacks its first number and gives 0.
    qsizetype k = i + 1;
    const qsizetype firstDigits = k;
    while (has(k) && isDigit(peek(k))) ++k;
    if (k == firstDigits) return 0;
    if (peek(k) == u',') {
      ++k;
      while (has(k) && isDigit(peek(k))) ++k;
    }
    if (peek(k) != u'}') return 0;
    return k + 1 - i;
  }

  void quantifier(qsizetype length) {
    if (!quantifiable) fail(u"nothing to repeat"_s);
    const QStringView text = p.mid(i, length);
    if (text.startsWith(u'{')) {
      const QStringView inner = text.mid(1, text.size() - 2);
      const qsizetype comma = inner.indexOf(u',');
      // Only {n,m} has two numbers to compare, so {5,2} fails here. A number too large for 64 bits
      // leaves its ok flag false and skips the comparison.
      if (comma > 0 && comma + 1 < inner.size()) {
        bool okLow = false;
        bool okHigh = false;
        const qulonglong low = inner.left(comma).toULongLong(&okLow);
        const qulonglong high = inner.mid(comma + 1).toULongLong(&okHigh);
        if (okLow && okHigh && low > high) fail(u"numbers out of order in {} quantifier"_s);
      }
      // PCRE2 caps repeat counts at 65535; anything larger is refused there.
    }
    out.append(text);
    i += length;
    // A ? right after a quantifier makes it lazy and belongs to it.
    if (peek(i) == u'?') {
      out.append(u'?');
      ++i;
    }
    // Makes a++ fail with "nothing to repeat". PCRE2 would read it as a possessive quantifier,
    // which ECMAScript does not have.
    quantifiable = false;
  }

  void openGroup() {
    if (peek(i + 1) == u'?' && peek(i + 2) == u'=' && atAlternativeStart) leadingLookahead = true;
    // A look-ahead that opens a nested group counts as leading too, even in /x((?=a)b)/. That only
    // turns the start-up shortcuts off.
    atAlternativeStart = true;
    if (peek(i + 1) != u'?') {
      ++i;
      out.append(u'(');
      openGroups.push_back(Group::capture);
      // Nothing can be repeated right after the bracket, so (* is refused here and does not reach
      // PCRE2 as the start of a verb.
      assertionDone();
      return;
    }
    const char16_t kind = peek(i + 2);
    if (kind == u':' || kind == u'=' || kind == u'!') {
      out.append(p.mid(i, 3));
      i += 3;
      openGroups.push_back(kind == u':' ? Group::plain : Group::lookahead);
    } else if (kind == u'<' && (peek(i + 3) == u'=' || peek(i + 3) == u'!')) {
      out.append(p.mid(i, 4));
      i += 4;
      openGroups.push_back(Group::lookbehind);
    } else if (kind == u'<') {
      // The name was checked by prescan; one it did not see is no group.
      const qsizetype close = p.indexOf(u'>', i);
      if (close < 0) fail(u"unterminated group name"_s);
      i = close + 1;
      // Goes out unnamed: the number stays the same, and PCRE2's own rules for group names do not
      // come into play.
      out.append(u'(');
      openGroups.push_back(Group::capture);
    } else {
      fail(u"invalid group"_s);
    }
    assertionDone();
  }

  void closeGroup() {
    if (openGroups.empty()) fail(u"unmatched )"_s);
    const Group group = openGroups.back();
    openGroups.pop_back();
    ++i;
    out.append(u')');
    // Without u, a look-ahead may be repeated (a legacy allowance).
    quantifiable = group == Group::capture || group == Group::plain || (group == Group::lookahead && !flags.unicode);
  }

  void backReference(int group) {
    // ECMAScript matches the empty text for a group that has not taken part;
    // PCRE2 would fail there.
    const QString ref = u"\\g{%1}"_s.arg(group);
    // A conditional on the group: if it is set, the reference must match; with no second branch,
    // an unset group matches empty. So /(a)?\1b/ matches "b".
    out.append(u"(?(%1)"_s.arg(group));
    // With i alone the whole pattern is not set to ignore case, so the reference has to ask for it
    // itself.
    out.append(flags.ignoreCase ? u"(?i:"_s + ref + u')' : ref);
    out.append(u')');
    atomDone();
  }

  // \uXXXX, a pair of them, or \u{…} with the u flag. i is after "\u".
  bool unicodeEscape(char32_t &value) {
    if (flags.unicode && peek(i) == u'{') {
      qsizetype k = i + 1;
      char32_t v = 0;
      while (has(k) && hexValue(peek(k)) >= 0) {
        v = v * 16 + char32_t(hexValue(peek(k)));
        // Tested at every digit, so v cannot overflow however many digits there are, and leading
        // zeros do no harm.
        if (v > kMaxCodePoint) fail(u"invalid Unicode escape"_s);
        ++k;
      }
      if (k == i + 1 || peek(k) != u'}') fail(u"invalid Unicode escape"_s);
      i = k + 1;
      value = v;
      return true;
    }
    auto hex4 = [this](qsizetype at, char32_t &v) {
      v = 0;
      for (qsizetype k = at; k < at + 4; ++k) {
        const int h = hexValue(peek(k));
        if (!has(k) || h < 0) return false;
        v = v * 16 + char32_t(h);
      }
      return true;
    };
    char32_t unit = 0;
    if (!hex4(i, unit)) {
      if (flags.unicode) fail(u"invalid Unicode escape"_s);
      return false;
    }
    i += 4;
    char32_t low = 0;
    if (QChar::isHighSurrogate(unit) && peek(i) == u'\\' && peek(i + 1) == u'u' && hex4(i + 2, low) &&
        QChar::isLowSurrogate(low)) {
      i += 6;
      value = QChar::surrogateToUcs4(char16_t(unit), char16_t(low));
      return true;
    }
    if (QChar::isSurrogate(unit)) fail(u"a lone surrogate cannot be matched"_s);
    value = unit;
    return true;
  }

  // Legacy octal escape (without u): up to three octal digits, at most 0377.
  char32_t octal() {
    char32_t v = 0;
    for (int n = 0; n < 3 && peek(i) >= u'0' && peek(i) <= u'7'; ++n) {
      const char32_t next = v * 8 + (peek(i) - u'0');
      // The digit that would pass 0377 is left in the pattern: \400 gives 040, a space, and then a
      // literal 0.
      if (next > 0377) break;
      v = next;
      ++i;
    }
    return v;
  }

  // \p{…} and \P{…} with the u flag, as PCRE2 spells them. i is after "\p".
  QString propertyEscape(bool negated) {
    if (peek(i) != u'{') fail(u"invalid property name"_s);
    const qsizetype close = p.indexOf(u'}', i);
    if (close < 0) fail(u"invalid property name"_s);
    QString body = p.mid(i + 1, close - i - 1).toString();
    i = close + 1;
    if (body.isEmpty()) fail(u"invalid property name"_s);
    const qsizetype eq = body.indexOf(u'=');
    // sc=Greek becomes sc:Greek, while a gc value stands alone, since PCRE2 names categories
    // without a key.
    if (eq >= 0) {
      const QString key = body.left(eq);
      const QString value = body.mid(eq + 1);
      if (key == u"General_Category" || key == u"gc")
        body = value;
      else if (key == u"Script" || key == u"sc")
        body = u"sc:"_s + value;
      else if (key == u"Script_Extensions" || key == u"scx")
        body = u"scx:"_s + value;
      else
        fail(u"invalid property name"_s);
    }
    // PCRE2 knows the general categories by their short names only.
    static const QHash<QString, QString> categories = {
        {u"Letter"_s, u"L"_s}, {u"Cased_Letter"_s, u"L&"_s}, {u"LC"_s, u"L&"_s},
        {u"Uppercase_Letter"_s, u"Lu"_s}, {u"Lowercase_Letter"_s, u"Ll"_s}, {u"Titlecase_Letter"_s, u"Lt"_s},
        {u"Modifier_Letter"_s, u"Lm"_s}, {u"Other_Letter"_s, u"Lo"_s}, {u"Mark"_s, u"M"_s},
        {u"Combining_Mark"_s, u"M"_s}, {u"Nonspacing_Mark"_s, u"Mn"_s}, {u"Spacing_Mark"_s, u"Mc"_s},
        {u"Enclosing_Mark"_s, u"Me"_s}, {u"Number"_s, u"N"_s}, {u"Decimal_Number"_s, u"Nd"_s},
        {u"digit"_s, u"Nd"_s}, {u"Letter_Number"_s, u"Nl"_s}, {u"Other_Number"_s, u"No"_s},
        {u"Punctuation"_s, u"P"_s}, {u"punct"_s, u"P"_s}, {u"Connector_Punctuation"_s, u"Pc"_s},
        {u"Dash_Punctuation"_s, u"Pd"_s}, {u"Open_Punctuation"_s, u"Ps"_s}, {u"Close_Punctuation"_s, u"Pe"_s},
        {u"Initial_Punctuation"_s, u"Pi"_s}, {u"Final_Punctuation"_s, u"Pf"_s}, {u"Other_Punctuation"_s, u"Po"_s},
        {u"Symbol"_s, u"S"_s}, {u"Math_Symbol"_s, u"Sm"_s}, {u"Currency_Symbol"_s, u"Sc"_s},
        {u"Modifier_Symbol"_s, u"Sk"_s}, {u"Other_Symbol"_s, u"So"_s}, {u"Separator"_s, u"Z"_s},
        {u"Space_Separator"_s, u"Zs"_s}, {u"Line_Separator"_s, u"Zl"_s}, {u"Paragraph_Separator"_s, u"Zp"_s},
        {u"Other"_s, u"C"_s}, {u"Control"_s, u"Cc"_s}, {u"cntrl"_s, u"Cc"_s}, {u"Format"_s, u"Cf"_s},
        {u"Surrogate"_s, u"Cs"_s}, {u"Private_Use"_s, u"Co"_s}, {u"Unassigned"_s, u"Cn"_s},
    };
    // A name that is not in the table, such as Alphabetic or the short Lu, goes on unchanged for
    // PCRE2 to judge.
    body = categories.value(body, body);
    // ECMAScript folds case before it asks a property; PCRE2 does not. With
    // i, any cased letter finds a partner among the upper, lower or title
    // case letters.
    if (flags.ignoreCase && !negated && (body == u"Lu" || body == u"Ll" || body == u"Lt")) body = u"L&"_s;
    return (negated ? u"\\P{"_s : u"\\p{"_s) + body + u'}';
  }

  // The escapes that mean a set in and out of classes.
  bool classEscape(char16_t c, CharSet &set) {
    // The sets are spelled out in the result, so what PCRE2 itself means by \d, \w and \s does not
    // matter.
    switch (c) {
      case u'd': set = digitSet(); return true;
      case u'D': set = complement(digitSet()); return true;
      case u'w': set = wordSet(flags.unicode && flags.ignoreCase); return true;
      case u'W': set = complement(wordSet(flags.unicode && flags.ignoreCase)); return true;
      case u's': set = spaceSet(); return true;
      case u'S': set = complement(spaceSet()); return true;
      default: return false;
    }
  }

  // The character escapes shared by both contexts; i is after the letter.
  bool characterEscape(char16_t c, char32_t &value) {
    switch (c) {
      case u'f': value = 0x0C; return true;
      case u'n': value = 0x0A; return true;
      case u'r': value = 0x0D; return true;
      case u't': value = 0x09; return true;
      case u'v': value = 0x0B; return true;
      case u'u': return unicodeEscape(value);
      case u'x': {
        const int a = hexValue(peek(i));
        const int b = hexValue(peek(i + 1));
        if (has(i + 1) && a >= 0 && b >= 0) {
          value = char32_t(a * 16 + b);
          i += 2;
          return true;
        }
        if (flags.unicode) fail(u"invalid escape"_s);
        // Without u, an \x lacking its two hex digits is a plain x; i still stands right after it
        // for the caller.
        return false;
      }
      default: return false;
    }
  }

  void escape() {
    if (!has(i + 1)) fail(u"\\ at end of pattern"_s);
    const char16_t c = peek(i + 1);
    // i is now past the escaped character. The branches below that need to read that character
    // again step back by one.
    i += 2;
    CharSet set;
    char32_t value = 0;
    if (c == u'b' || c == u'B') {
      if (flags.unicode && flags.ignoreCase) {
        // With u and i the long s and the Kelvin sign are word characters
        // too; PCRE2's \b knows ASCII only.
        const QString w = u"[0-9A-Z_a-z\\x{17f}\\x{212a}]"_s;
        // \b wants a word character on exactly one side, \B on both sides or on neither.
        out.append(c == u'b' ? u"(?:(?<=%1)(?!%1)|(?<!%1)(?=%1))"_s.arg(w) : u"(?:(?<=%1)(?=%1)|(?<!%1)(?!%1))"_s.arg(w));
      } else {
        out.append(c == u'b' ? u"\\b"_s : u"\\B"_s);
      }
      assertionDone();
      return;
    }
    if (classEscape(c, set)) {
      emitSet(set);
      atomDone();
      return;
    }
    if (characterEscape(c, value)) {
      emitLiteral(value);
      atomDone();
      return;
    }
    if (isDigit(c) && c != u'0') {
      qsizetype k = i - 1;
      // Reading stops once n passes 100000, which keeps it within an int.
      int n = 0;
      while (has(k) && isDigit(peek(k)) && n <= 100000) n = n * 10 + (peek(k++) - u'0');
      // A number above the group count is no reference. Without u, /(a)\10/ has one group, so \10
      // is octal and gives U+0008, while \8 is a plain 8.
      if (n <= groupCount) {
        i = k;
        backReference(n);
        return;
      }
      if (flags.unicode) fail(u"invalid escape"_s);
      if (c >= u'8') {
        emitLiteral(c);
      } else {
        --i;
        emitLiteral(octal());
      }
      atomDone();
      return;
    }
    if (c == u'0') {
      if (isDigit(peek(i))) {
        if (flags.unicode) fail(u"invalid decimal escape"_s);
        // Back to the 0, which counts among the three octal digits: \012 gives U+000A, and \08
        // gives U+0000 and leaves the 8.
        --i;
        emitLiteral(octal());
      } else {
        emitLiteral(0);
      }
      atomDone();
      return;
    }
    // Without u and without any named group, \k falls through to the end and is a plain k.
    if (c == u'k' && (flags.unicode || hasNames)) {
      if (peek(i) != u'<') fail(u"invalid named reference"_s);
      const qsizetype close = p.indexOf(u'>', i);
      if (close < 0) fail(u"invalid named reference"_s);
      const QString name = p.mid(i + 1, close - i - 1).toString();
      const int index = int(names.indexOf(name));
      if (name.isEmpty() || index < 0) fail(u"invalid named capture referenced"_s);
      i = close + 1;
      // names has one entry per group, so index 0 is group 1.
      backReference(index + 1);
      return;
    }
    if (c == u'c') {
      if (isAsciiLetter(peek(i))) {
        // Upper and lower case give the same control character: for \cA and \ca, 65 % 32 and 97 %
        // 32 are both 1.
        emitLiteral(peek(i) % 32);
        ++i;
      } else {
        if (flags.unicode) fail(u"invalid unicode escape"_s);
        // A lone "\c" is a backslash; the c is read again as itself.
        --i;
        emitLiteral(u'\\');
      }
      atomDone();
      return;
    }
    if ((c == u'p' || c == u'P') && flags.unicode) {
      out.append(propertyEscape(c == u'P'));
      atomDone();
      return;
    }
    if (flags.unicode && !isSyntaxCharacter(c)) fail(u"invalid escape"_s);
    // Back onto the escaped character, so that a surrogate pair is read whole and not split.
    i -= 1;
    emitLiteral(readCodePoint());
    atomDone();
  }

  // The caller makes sure that i is within the pattern. Folding is left to emitSet, so that range
  // ends are compared as written.
  ClassAtom classAtom() {
    ClassAtom atom;
    if (p[i] != u'\\') {
      atom.c = readCodePoint();
      return atom;
    }
    if (!has(i + 1)) fail(u"\\ at end of pattern"_s);
    const char16_t c = peek(i + 1);
    i += 2;
    if (classEscape(c, atom.set)) {
      atom.isSet = true;
      return atom;
    }
    if (characterEscape(c, atom.c)) return atom;
    if ((c == u'p' || c == u'P') && flags.unicode) {
      atom.isSet = true;
      atom.raw = propertyEscape(c == u'P');
      return atom;
    }
    switch (c) {
      case u'b':
        // Inside a class \b is the backspace, not a word boundary.
        atom.c = 0x08;
        return atom;
      case u'-':
        atom.c = u'-';
        return atom;
      case u'c':
        // Without u, digits and "_" are control letters inside a class too.
        if (isAsciiLetter(peek(i)) || (!flags.unicode && (isDigit(peek(i)) || peek(i) == u'_'))) {
          // \c1 gives 49 % 32 = 17, and \c_ gives 95 % 32 = 31.
          atom.c = peek(i) % 32;
          ++i;
          return atom;
        }
        if (flags.unicode) fail(u"invalid class escape"_s);
        --i;
        atom.c = u'\\';
        return atom;
      default:
        break;
    }
    if (isDigit(c)) {
      if (flags.unicode) {
        // With u, the only digit escape in a class is \0 with no digit after it.
        if (c != u'0' || isDigit(peek(i))) fail(u"invalid class escape"_s);
        atom.c = 0;
        return atom;
      }
      // Back to the first digit. A class holds no back-references, so [\1] is U+0001 even when
      // group 1 exists.
      --i;
      if (c >= u'8') {
        atom.c = c;
        ++i;
      } else {
        atom.c = octal();
      }
      return atom;
    }
    if (flags.unicode && !isSyntaxCharacter(c)) fail(u"invalid class escape"_s);
    --i;
    atom.c = readCodePoint();
    return atom;
  }

  void characterClass() {
    ++i;
    const bool negated = peek(i) == u'^';
    if (negated) ++i;
    CharSet set;
    QString raw;
    auto add = [&set, &raw](const ClassAtom &a) {
      if (a.isSet) {
        set.insert(set.end(), a.set.begin(), a.set.end());
        raw += a.raw;
      } else {
        set.push_back({a.c, a.c});
      }
    };
    for (;;) {
      if (!has(i)) fail(u"missing terminating ] for character class"_s);
      // Ends the class even as its first character, so [] and [^] are complete classes without
      // atoms.
      if (p[i] == u']') {
        ++i;
        break;
      }
      const ClassAtom first = classAtom();
      // A - just before the ] is no range: [a-] adds a, and the next round reads the - as an atom
      // of its own.
      if (peek(i) == u'-' && has(i + 1) && peek(i + 1) != u']') {
        ++i;
        const ClassAtom second = classAtom();
        if (first.isSet || second.isSet) {
          if (flags.unicode) fail(u"invalid character class"_s);
          add(first);
          // Without u, a set beside the - makes it a literal: [\w-z] holds the word characters, -
          // and z.
          set.push_back({u'-', u'-'});
          add(second);
          continue;
        }
        if (first.c > second.c) fail(u"range out of order in character class"_s);
        set.push_back({first.c, second.c});
        continue;
      }
      add(first);
    }
    // Folding and negation wait until the whole class is gathered, because a negated class must
    // leave out all its members together.
    emitSet(std::move(set), negated, raw);
    atomDone();
  }

  // A view, not a copy: the pattern text must outlive the translator.
  QStringView p;
  Flags flags;
  qsizetype i = 0;
  QString out;
  int groupCount = 0;
  QStringList names;
  bool hasNames = false;
  bool quantifiable = false;
  // True until an atom is written in the current alternative; assertions do not clear it.
  bool atAlternativeStart = true;
  // Once set it stays set, as the prefix it asks for covers the whole pattern.
  bool leadingLookahead = false;
  std::vector<Group> openGroups;
};

}  // namespace

// Of the flags read here, the translation uses i, m, s and u; g and y change no part of the
// pattern.
EcmaFlags readEcmaFlags(QStringView text) {
  EcmaFlags parsed;
  QString seen;
  for (QChar ch : text) {
    if (seen.contains(ch)) throw EcmaRegexError(u"invalid regular expression flags \"%1\": %2 given twice"_s.arg(text.toString(), ch).toStdString());
    seen.append(ch);
    switch (ch.unicode()) {
      // Accepted but not recorded: d asks for match indices and does not change what matches.
      case u'd': break;
      case u'g': parsed.global = true; break;
      case u'i': parsed.ignoreCase = true; break;
      case u'm': parsed.multiline = true; break;
      case u's': parsed.dotAll = true; break;
      case u'u': parsed.unicode = true; break;
      case u'y': parsed.sticky = true; break;
      default:
        throw EcmaRegexError(u"invalid regular expression flags \"%1\": %2 is not supported"_s.arg(text.toString(), ch).toStdString());
    }
  }
  return parsed;
}

// The flags are read first, so a bad flag is reported before any fault in the pattern.
PcrePattern ecmaToPcre(QStringView pattern, QStringView flags) { return Translator(pattern, readEcmaFlags(flags)).run(); }

}  // namespace q7
