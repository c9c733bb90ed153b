#include "core/util/regex.h"

#include <QHash>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// ---- code point sets -------------------------------------------------------

struct Range {
  char32_t lo;
  char32_t hi;
};
using CharSet = std::vector<Range>;

constexpr char32_t kMaxCodePoint = 0x10FFFF;

void normalize(CharSet &set) {
  std::sort(set.begin(), set.end(), [](Range a, Range b) { return a.lo < b.lo; });
  CharSet merged;
  for (Range r : set) {
    if (!merged.empty() && r.lo <= merged.back().hi + 1)
      merged.back().hi = std::max(merged.back().hi, r.hi);
    else
      merged.push_back(r);
  }
  set = std::move(merged);
}

CharSet complement(CharSet set) {
  normalize(set);
  CharSet out;
  char32_t next = 0;
  for (Range r : set) {
    if (r.lo > next) out.push_back({next, r.lo - 1});
    next = r.hi + 1;
  }
  if (next <= kMaxCodePoint) out.push_back({next, kMaxCodePoint});
  return out;
}

// ECMAScript WhiteSpace and LineTerminator, all inside the BMP.
const CharSet &spaceSet() {
  static const CharSet set = [] {
    CharSet spaces;
    for (char32_t c = 0; c <= 0xFFFF; ++c)
      if (isEcmaSpace(char16_t(c))) spaces.push_back({c, c});
    normalize(spaces);
    return spaces;
  }();
  return set;
}
const CharSet &lineTerminators() {
  static const CharSet set = {{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}};
  return set;
}
CharSet digitSet() { return {{u'0', u'9'}}; }
CharSet wordSet(bool unicodeIgnoreCase) {
  CharSet set = {{u'0', u'9'}, {u'A', u'Z'}, {u'_', u'_'}, {u'a', u'z'}};
  // With u and i, ECMAScript counts the characters that fold to a word
  // character (long s, Kelvin sign) as word characters.
  if (unicodeIgnoreCase) set.insert(set.end(), {{0x17F, 0x17F}, {0x212A, 0x212A}});
  return set;
}

// ---- case folding of the i flag without u ---------------------------------
// ECMAScript canonicalises with toUpperCase on single code units, keeping
// the unit when the upper case is several units long or leaves non-ASCII for
// ASCII. PCRE2 folds with Unicode case folding (ſ ~ s, K-sign ~ k), so for
// this mode the pattern carries explicit case sets instead.

struct CaseTable {
  std::vector<char16_t> canon;
  std::unordered_map<char16_t, std::vector<char16_t>> members;  // groups of two or more
  std::vector<char16_t> cased;                                  // sorted members of such groups
};

const CaseTable &caseTable() {
  static const CaseTable table = [] {
    CaseTable t;
    t.canon.resize(0x10000);
    std::unordered_map<char16_t, std::vector<char16_t>> all;
    for (char32_t c = 0; c < 0x10000; ++c) {
      char16_t unit = char16_t(c);
      char16_t canon = unit;
      if (!QChar::isSurrogate(c)) {
        const QString upper = QString(QChar(unit)).toUpper();
        if (upper.size() == 1 && !(c >= 128 && upper[0].unicode() < 128)) canon = upper[0].unicode();
      }
      t.canon[c] = canon;
      all[canon].push_back(unit);
    }
    for (auto &[canon, units] : all) {
      if (units.size() < 2) continue;
      t.cased.insert(t.cased.end(), units.begin(), units.end());
      t.members.emplace(canon, std::move(units));
    }
    std::sort(t.cased.begin(), t.cased.end());
    return t;
  }();
  return table;
}

void closeOverCase(CharSet &set) {
  const CaseTable &table = caseTable();
  CharSet extra;
  for (Range r : set) {
    if (r.lo > 0xFFFF) continue;
    const char32_t hi = std::min<char32_t>(r.hi, 0xFFFF);
    auto it = std::lower_bound(table.cased.begin(), table.cased.end(), char16_t(r.lo));
    for (; it != table.cased.end() && *it <= hi; ++it)
      for (char16_t m : table.members.at(table.canon[*it])) extra.push_back({m, m});
  }
  set.insert(set.end(), extra.begin(), extra.end());
  normalize(set);
}

// ---- emitting --------------------------------------------------------------

void appendCodePoint(QString &out, char32_t c) {
  if (c < 128 && (QChar::isLetterOrNumber(c))) {
    out.append(QChar(char16_t(c)));
  } else {
    out.append(u"\\x{"_s);
    out.append(QString::number(uint(c), 16));
    out.append(u'}');
  }
}

// The ranges of a set inside brackets, without the surrogate block, which
// PCRE2 refuses in UTF mode (the subject never holds a lone surrogate).
QString classBody(const CharSet &set) {
  QString out;
  auto emit = [&out](char32_t lo, char32_t hi) {
    appendCodePoint(out, lo);
    if (hi == lo) return;
    if (hi > lo + 1) out.append(u'-');
    appendCodePoint(out, hi);
  };
  for (Range r : set) {
    if (r.hi < 0xD800 || r.lo > 0xDFFF) {
      emit(r.lo, r.hi);
      continue;
    }
    if (r.lo < 0xD800) emit(r.lo, 0xD7FF);
    if (r.hi > 0xDFFF) emit(0xE000, r.hi);
  }
  return out;
}

const QString kNothing = u"(?!)"_s;
const QString kAnything = u"[\\x{0}-\\x{d7ff}\\x{e000}-\\x{10ffff}]"_s;

// ---- the translator --------------------------------------------------------

struct Flags {
  bool ignoreCase = false;
  bool multiline = false;
  bool dotAll = false;
  bool unicode = false;
};

bool isSyntaxCharacter(char16_t c) {
  return QStringView(u"^$\\.*+?()[]{}|/").contains(QChar(c));
}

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
  bool isSet = false;
  char32_t c = 0;
  CharSet set;
  QString raw;
};

class Translator {
 public:
  Translator(QStringView pattern, Flags flags) : p(pattern), flags(flags) {}

  PcrePattern run() {
    prescan();
    PcrePattern result;
    result.captureCount = groupCount;
    result.groupNames = names;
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
    if (flags.ignoreCase && !flags.unicode) closeOverCase(set);
    // PCRE2's own folding (u with i) must see the negation, or the
    // complement of "a" would match "a" through "A".
    const bool pcreFolds = flags.ignoreCase && flags.unicode;
    if (negate && raw.isEmpty() && !pcreFolds) {
      set = complement(set);
      negate = false;
    }
    const QString body = classBody(set) + raw;
    if (body.isEmpty()) {
      out.append(negate ? kAnything : kNothing);
      return;
    }
    out.append(negate ? u"[^"_s : u"["_s);
    out.append(body);
    out.append(u']');
  }

  void emitLiteral(char32_t c) {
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
        out.append(flags.multiline ? u"(?<![^\\n\\r\\x{2028}\\x{2029}])"_s : u"\\A"_s);
        assertionDone();
        return;
      case u'$':
        ++i;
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
    if (peek(i) == u'?') {
      out.append(u'?');
      ++i;
    }
    quantifiable = false;
  }

  void openGroup() {
    if (peek(i + 1) == u'?' && peek(i + 2) == u'=' && atAlternativeStart) leadingLookahead = true;
    atAlternativeStart = true;
    if (peek(i + 1) != u'?') {
      ++i;
      out.append(u'(');
      openGroups.push_back(Group::capture);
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
    out.append(u"(?(%1)"_s.arg(group));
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
    body = categories.value(body, body);
    // ECMAScript folds case before it asks a property; PCRE2 does not. With
    // i, any cased letter finds a partner among the upper, lower or title
    // case letters.
    if (flags.ignoreCase && !negated && (body == u"Lu" || body == u"Ll" || body == u"Lt")) body = u"L&"_s;
    return (negated ? u"\\P{"_s : u"\\p{"_s) + body + u'}';
  }

  // The escapes that mean a set in and out of classes.
  bool classEscape(char16_t c, CharSet &set) {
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
        return false;
      }
      default: return false;
    }
  }

  void escape() {
    if (!has(i + 1)) fail(u"\\ at end of pattern"_s);
    const char16_t c = peek(i + 1);
    i += 2;
    CharSet set;
    char32_t value = 0;
    if (c == u'b' || c == u'B') {
      if (flags.unicode && flags.ignoreCase) {
        // With u and i the long s and the Kelvin sign are word characters
        // too; PCRE2's \b knows ASCII only.
        const QString w = u"[0-9A-Z_a-z\\x{17f}\\x{212a}]"_s;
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
      int n = 0;
      while (has(k) && isDigit(peek(k)) && n <= 100000) n = n * 10 + (peek(k++) - u'0');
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
        --i;
        emitLiteral(octal());
      } else {
        emitLiteral(0);
      }
      atomDone();
      return;
    }
    if (c == u'k' && (flags.unicode || hasNames)) {
      if (peek(i) != u'<') fail(u"invalid named reference"_s);
      const qsizetype close = p.indexOf(u'>', i);
      if (close < 0) fail(u"invalid named reference"_s);
      const QString name = p.mid(i + 1, close - i - 1).toString();
      const int index = int(names.indexOf(name));
      if (name.isEmpty() || index < 0) fail(u"invalid named capture referenced"_s);
      i = close + 1;
      backReference(index + 1);
      return;
    }
    if (c == u'c') {
      if (isAsciiLetter(peek(i))) {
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
    i -= 1;
    emitLiteral(readCodePoint());
    atomDone();
  }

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
        atom.c = 0x08;
        return atom;
      case u'-':
        atom.c = u'-';
        return atom;
      case u'c':
        // Without u, digits and "_" are control letters inside a class too.
        if (isAsciiLetter(peek(i)) || (!flags.unicode && (isDigit(peek(i)) || peek(i) == u'_'))) {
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
        if (c != u'0' || isDigit(peek(i))) fail(u"invalid class escape"_s);
        atom.c = 0;
        return atom;
      }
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
      if (p[i] == u']') {
        ++i;
        break;
      }
      const ClassAtom first = classAtom();
      if (peek(i) == u'-' && has(i + 1) && peek(i + 1) != u']') {
        ++i;
        const ClassAtom second = classAtom();
        if (first.isSet || second.isSet) {
          if (flags.unicode) fail(u"invalid character class"_s);
          add(first);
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
    emitSet(std::move(set), negated, raw);
    atomDone();
  }

  QStringView p;
  Flags flags;
  qsizetype i = 0;
  QString out;
  int groupCount = 0;
  QStringList names;
  bool hasNames = false;
  bool quantifiable = false;
  bool atAlternativeStart = true;
  bool leadingLookahead = false;
  std::vector<Group> openGroups;
};

struct ParsedFlags {
  Flags flags;
  bool global = false;
  bool sticky = false;
};

ParsedFlags parseFlags(QStringView text) {
  ParsedFlags parsed;
  QString seen;
  for (QChar ch : text) {
    if (seen.contains(ch)) throw EcmaRegexError(u"invalid regular expression flags \"%1\": %2 given twice"_s.arg(text.toString(), ch).toStdString());
    seen.append(ch);
    switch (ch.unicode()) {
      case u'd': break;
      case u'g': parsed.global = true; break;
      case u'i': parsed.flags.ignoreCase = true; break;
      case u'm': parsed.flags.multiline = true; break;
      case u's': parsed.flags.dotAll = true; break;
      case u'u': parsed.flags.unicode = true; break;
      case u'y': parsed.sticky = true; break;
      default:
        throw EcmaRegexError(u"invalid regular expression flags \"%1\": %2 is not supported"_s.arg(text.toString(), ch).toStdString());
    }
  }
  return parsed;
}

// The subject as PCRE2 may read it: every lone surrogate becomes U+FFFD,
// which keeps every offset.
QString safeSubject(const QString &subject) {
  QString safe = subject;
  const qsizetype n = subject.size();
  for (qsizetype k = 0; k < n; ++k) {
    const char16_t c = subject[k].unicode();
    if (!QChar::isSurrogate(c)) continue;
    if (QChar::isHighSurrogate(c) && k + 1 < n && QChar::isLowSurrogate(subject[k + 1].unicode())) {
      ++k;
      continue;
    }
    safe[k] = QChar(0xFFFD);
  }
  return safe;
}

bool insidePair(const QString &s, qsizetype at) {
  return at > 0 && at < s.size() && s[at].isLowSurrogate() && s[at - 1].isHighSurrogate();
}

qsizetype nextIndex(const QString &s, qsizetype at) {
  return at + 1 < s.size() && s[at].isHighSurrogate() && s[at + 1].isLowSurrogate() ? at + 2 : at + 1;
}

}  // namespace

PcrePattern ecmaToPcre(QStringView pattern, QStringView flags) {
  return Translator(pattern, parseFlags(flags).flags).run();
}

// ---- EcmaMatch ---------------------------------------------------------------

qsizetype EcmaMatch::start(int group) const {
  return group >= 0 && group < spans.size() ? spans[group].first : -1;
}

qsizetype EcmaMatch::end(int group) const {
  return group >= 0 && group < spans.size() ? spans[group].second : -1;
}

QString EcmaMatch::text(int group) const {
  if (!matched(group)) return {};
  return input.mid(spans[group].first, spans[group].second - spans[group].first);
}

int EcmaMatch::groupIndex(QStringView name) const {
  for (qsizetype k = 0; k < names.size(); ++k)
    if (names[k] == name) return int(k) + 1;
  return -1;
}

bool EcmaMatch::matched(QStringView name) const { return matched(groupIndex(name)); }

QString EcmaMatch::text(QStringView name) const { return text(groupIndex(name)); }

// ---- EcmaRegex ---------------------------------------------------------------

EcmaRegex::EcmaRegex(const QString &pattern, QStringView flags) : source(pattern), flagText(flags.toString()) {
  const ParsedFlags parsed = parseFlags(flags);
  isGlobal = parsed.global;
  isSticky = parsed.sticky;
  translated = Translator(pattern, parsed.flags).run();
  compiled = QRegularExpression(translated.pattern, translated.options);
  if (!compiled.isValid()) {
    throw EcmaRegexError(
        u"invalid regular expression /%1/: %2"_s.arg(pattern, compiled.errorString()).toStdString());
  }
  compiled.optimize();
  interpreted = QRegularExpression(u"(*NO_JIT)"_s + translated.pattern, translated.options);
}

EcmaMatch EcmaRegex::matchAt(const QString &subject, const QString &safe, qsizetype from, bool anchored) const {
  EcmaMatch result;
  if (from < 0 || from > subject.size()) return result;
  if (insidePair(subject, from)) {
    if (anchored) return result;
    ++from;
  }
  // The subject was made valid UTF-16 by safeSubject: PCRE2 need not check
  // it again on every call, which would make a global search quadratic.
  QRegularExpression::MatchOptions options = QRegularExpression::DontCheckSubjectStringMatchOption;
  if (anchored) options |= QRegularExpression::AnchorAtOffsetMatchOption;
  QRegularExpressionMatch m = compiled.match(safe, from, QRegularExpression::NormalMatch, options);
  // An invalid match is an error of the matcher, not a miss.
  if (!m.isValid()) m = interpreted.match(safe, from, QRegularExpression::NormalMatch, options);
  if (!m.isValid()) {
    throw EcmaRegexError(
        u"regular expression /%1/ gave up on a text of %2 units"_s.arg(source).arg(subject.size()).toStdString());
  }
  if (!m.hasMatch()) return result;
  result.input = subject;
  result.names = translated.groupNames;
  result.spans.reserve(translated.captureCount + 1);
  for (int g = 0; g <= translated.captureCount; ++g) {
    const qsizetype s = m.capturedStart(g);
    result.spans.append({s, s < 0 ? -1 : m.capturedEnd(g)});
  }
  return result;
}

EcmaMatch EcmaRegex::match(const QString &subject, qsizetype from) const {
  return matchAt(subject, safeSubject(subject), from, isSticky);
}

QList<EcmaMatch> EcmaRegex::matchAll(const QString &subject) const {
  const QString safe = safeSubject(subject);
  QList<EcmaMatch> all;
  qsizetype at = 0;
  while (at <= subject.size()) {
    EcmaMatch m = matchAt(subject, safe, at, isSticky);
    if (!m) break;
    at = m.end() == m.start() ? nextIndex(subject, m.end()) : m.end();
    all.append(std::move(m));
  }
  return all;
}

QString EcmaRegex::expandReplacement(const EcmaMatch &match, const QString &replacement) {
  const qsizetype n = replacement.size();
  const int groups = match.captureCount();
  const bool named = std::any_of(match.names.begin(), match.names.end(), [](const QString &s) { return !s.isEmpty(); });
  QString out;
  out.reserve(n);
  for (qsizetype k = 0; k < n; ++k) {
    const QChar c = replacement[k];
    if (c != u'$' || k + 1 >= n) {
      out.append(c);
      continue;
    }
    const char16_t next = replacement[k + 1].unicode();
    if (next == u'$') {
      out.append(u'$');
      ++k;
    } else if (next == u'&') {
      out.append(match.text());
      ++k;
    } else if (next == u'`') {
      out.append(match.subject().left(match.start()));
      ++k;
    } else if (next == u'\'') {
      out.append(match.subject().mid(match.end()));
      ++k;
    } else if (isDigit(next)) {
      const int one = next - u'0';
      const bool twoDigits = k + 2 < n && isDigit(replacement[k + 2].unicode());
      const int two = twoDigits ? one * 10 + (replacement[k + 2].unicode() - u'0') : 0;
      if (twoDigits && two >= 1 && two <= groups) {
        out.append(match.text(two));
        k += 2;
      } else if (one >= 1 && one <= groups) {
        out.append(match.text(one));
        k += 1;
      } else {
        out.append(c);
      }
    } else if (next == u'<' && named) {
      const qsizetype close = replacement.indexOf(u'>', k + 2);
      if (close < 0) {
        out.append(c);
        continue;
      }
      out.append(match.text(QStringView(replacement).mid(k + 2, close - k - 2)));
      k = close;
    } else {
      out.append(c);
    }
  }
  return out;
}

QString EcmaRegex::replace(const QString &subject, const std::function<QString(const EcmaMatch &)> &replacer) const {
  QList<EcmaMatch> matches;
  if (isGlobal) {
    matches = matchAll(subject);
  } else if (EcmaMatch first = match(subject)) {
    matches.append(std::move(first));
  }
  QString out;
  qsizetype copied = 0;
  for (const EcmaMatch &m : matches) {
    out.append(QStringView(subject).mid(copied, m.start() - copied));
    out.append(replacer(m));
    copied = m.end();
  }
  out.append(QStringView(subject).mid(copied));
  return out;
}

QString EcmaRegex::replace(const QString &subject, const QString &replacement) const {
  return replace(subject, [&replacement](const EcmaMatch &m) { return expandReplacement(m, replacement); });
}

QStringList EcmaRegex::split(const QString &subject, qsizetype limit) const {
  QStringList out;
  if (limit == 0) return out;
  const QString safe = safeSubject(subject);
  const qsizetype size = subject.size();
  if (size == 0) {
    if (!matchAt(subject, safe, 0, true)) out.append(subject);
    return out;
  }
  auto full = [&out, limit] { return limit > 0 && out.size() >= limit; };
  qsizetype p = 0;
  qsizetype q = 0;
  while (q < size) {
    const EcmaMatch m = matchAt(subject, safe, q, true);
    const qsizetype e = m ? std::min(m.end(), size) : p;
    if (!m || e == p) {
      q = nextIndex(subject, q);
      continue;
    }
    out.append(subject.mid(p, q - p));
    if (full()) return out;
    p = e;
    for (int g = 1; g <= m.captureCount(); ++g) {
      out.append(m.text(g));
      if (full()) return out;
    }
    q = p;
  }
  out.append(subject.mid(p));
  return out;
}

}  // namespace q7
