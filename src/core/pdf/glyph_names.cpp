/*
 * Turns PDF glyph names into Unicode text and builds the 256-code tables that simple fonts are
 * read through. glyphText strips a suffix, splits joined names and hands the components to
 * componentText, which tries one shared name table before the hexadecimal forms. standardEncoding
 * fills its tables through winAnsiText or by sending lists of names through glyphText. An empty
 * optional means that no text is known, which the font decoder counts as unmapped; an empty string
 * counts as read.
 */
#include "core/pdf/glyph_names.h"

#include <QHash>

namespace q7 {

namespace {

// Windows-1252 at 128..159; 0 marks the five unassigned codes.
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Names of U+00A0..U+00FF in code order.
constexpr const char *kLatin1Names[96] = {
    "nbspace", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
    "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "sfthyphen", "registered", "macron",
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered",
    "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters",
    "questiondown", "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
    "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
    "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
    "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis",
    "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide",
    "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis"};

// Names of the printable ASCII characters from 32 in code order.
constexpr const char *kAsciiNames[95] = {
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "colon", "semicolon", "less", "equal", "greater", "question", "at",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "braceleft", "bar", "braceright", "asciitilde"};

// The text is a zero-terminated UTF-16 string rather than one character, because a ligature such
// as ffi stands for three letters.
struct NamedText {
  const char *name;
  const char16_t *text;
};

// Names outside the two ordered lists, with some aliases and repeats. Ligatures are spelled out in
// plain letters, so fi gives two characters. A repeated name such as mu or hyphen has the same
// text as in the ordered lists; if the two differed, this one would win, since nameTable inserts
// it last.
constexpr NamedText kOtherNames[] = {
    {"Euro", u"\u20AC"}, {"quotesinglbase", u"\u201A"}, {"florin", u"\u0192"}, {"quotedblbase", u"\u201E"},
    {"ellipsis", u"\u2026"}, {"dagger", u"\u2020"}, {"daggerdbl", u"\u2021"}, {"circumflex", u"\u02C6"},
    {"perthousand", u"\u2030"}, {"Scaron", u"\u0160"}, {"guilsinglleft", u"\u2039"}, {"OE", u"\u0152"},
    {"Zcaron", u"\u017D"}, {"quoteleft", u"\u2018"}, {"quoteright", u"\u2019"}, {"quotedblleft", u"\u201C"},
    {"quotedblright", u"\u201D"}, {"bullet", u"\u2022"}, {"endash", u"\u2013"}, {"emdash", u"\u2014"},
    {"tilde", u"\u02DC"}, {"trademark", u"\u2122"}, {"scaron", u"\u0161"}, {"guilsinglright", u"\u203A"},
    {"oe", u"\u0153"}, {"zcaron", u"\u017E"}, {"Ydieresis", u"\u0178"}, {"fi", u"fi"}, {"fl", u"fl"},
    {"ff", u"ff"}, {"ffi", u"ffi"}, {"ffl", u"ffl"}, {"dotlessi", u"\u0131"}, {"Lslash", u"\u0141"},
    {"lslash", u"\u0142"}, {"fraction", u"\u2044"}, {"minus", u"\u2212"}, {"breve", u"\u02D8"},
    {"dotaccent", u"\u02D9"}, {"ring", u"\u02DA"}, {"hungarumlaut", u"\u02DD"}, {"ogonek", u"\u02DB"},
    {"caron", u"\u02C7"}, {"notequal", u"\u2260"}, {"infinity", u"\u221E"}, {"lessequal", u"\u2264"},
    {"greaterequal", u"\u2265"}, {"partialdiff", u"\u2202"}, {"summation", u"\u2211"},
    {"product", u"\u220F"}, {"pi", u"\u03C0"}, {"integral", u"\u222B"}, {"Omega", u"\u2126"},
    {"radical", u"\u221A"}, {"approxequal", u"\u2248"}, {"Delta", u"\u2206"}, {"lozenge", u"\u25CA"},
    {"mu", u"\u00B5"}, {"space", u" "}, {"nonbreakingspace", u"\u00A0"}, {"periodcentered", u"\u00B7"},
    {"middot", u"\u00B7"}, {"hyphen", u"-"}, {"emptyset", u"\u2205"}, {"degree", u"\u00B0"},
};

// Built on first use and only read afterwards; C++ makes the initialisation of a local static
// thread-safe. In the two ordered lists the position gives the code point, so adding or removing a
// name there shifts those after it: A at index 33 of kAsciiNames becomes 32 + 33 = 65.
const QHash<QByteArray, QString> &nameTable() {
  static const QHash<QByteArray, QString> table = [] {
    QHash<QByteArray, QString> t;
    for (int i = 0; i < 95; ++i) t.insert(kAsciiNames[i], QString(QChar(char16_t(32 + i))));
    for (int i = 0; i < 96; ++i) t.insert(kLatin1Names[i], QString(QChar(char16_t(0xA0 + i))));
    for (const NamedText &entry : kOtherNames) t.insert(entry.name, QString::fromUtf16(entry.text));
    return t;
  }();
  return table;
}

// Accepts both letter cases; -1 marks a character that is no hex digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The callers pass four to six digits, so the value is at most 0xFFFFFF and fits a uint; more than
// eight could wrap. No digits at all would give 0.
std::optional<uint> hexNumber(QByteArrayView digits) {
  uint value = 0;
  for (char c : digits) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + uint(d);
  }
  return value;
}

// Surrogate halves are refused because alone they are not characters.
bool usable(uint codePoint) { return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF); }

// Expects one component, with suffix and underscores already gone. The table comes first because
// ordinary names can look like the u form: ugrave has a fitting length, but its letters are not
// all hex digits, so it would be refused below.
std::optional<QString> componentText(QByteArrayView name) {
  auto it = nameTable().constFind(name.toByteArray());
  if (it != nameTable().cend()) return *it;
  // Each group of four digits is one UTF-16 unit: uni00410042 gives AB. One bad group refuses the
  // whole name. Surrogates count as bad, so a character above U+FFFF can only be written in the u
  // form.
  if (name.startsWith("uni") && name.size() > 3 && (name.size() - 3) % 4 == 0) {
    QString out;
    for (qsizetype i = 3; i < name.size(); i += 4) {
      std::optional<uint> unit = hexNumber(name.sliced(i, 4));
      if (!unit || !usable(*unit)) return std::nullopt;
      out.append(QChar(char16_t(*unit)));
    }
    return out;
  }
  // Four to six digits after the u make a length of five to seven. The uni form must be tested
  // before this one, since uni0041 also has seven characters and would fail here on its n. u1D400
  // gives U+1D400, which takes two UTF-16 units in the result.
  if (name.startsWith("u") && name.size() >= 5 && name.size() <= 7) {
    std::optional<uint> codePoint = hexNumber(name.sliced(1));
    if (!codePoint || !usable(*codePoint)) return std::nullopt;
    char32_t c = char32_t(*codePoint);
    return QString::fromUcs4(&c, 1);
  }
  return std::nullopt;
}

// Lays the names over a copy of base, starting at code first. A null name clears its code even
// where base has text. first + count must not pass 256.
SimpleEncoding fromNames(const char *const *names, int first, int count, const SimpleEncoding &base) {
  SimpleEncoding out = base;
  for (int i = 0; i < count; ++i) {
    out[size_t(first + i)] = names[i] ? glyphText(names[i]) : std::nullopt;
  }
  return out;
}

// Printable ASCII reads as itself; control codes, 127 and the upper half stay without text.
SimpleEncoding asciiBase() {
  SimpleEncoding out;
  for (int c = 32; c < 127; ++c) out[size_t(c)] = QString(QChar(char16_t(c)));
  return out;
}

// Index i is code 128 + i, so dagger at index 32 is code 160. The one null leaves code 240 without
// text.
constexpr const char *kMacRomanHigh[128] = {
    "Adieresis", "Aring", "Ccedilla", "Eacute", "Ntilde", "Odieresis", "Udieresis", "aacute",
    "agrave", "acircumflex", "adieresis", "atilde", "aring", "ccedilla", "eacute", "egrave",
    "ecircumflex", "edieresis", "iacute", "igrave", "icircumflex", "idieresis", "ntilde", "oacute",
    "ograve", "ocircumflex", "odieresis", "otilde", "uacute", "ugrave", "ucircumflex", "udieresis",
    "dagger", "degree", "cent", "sterling", "section", "bullet", "paragraph", "germandbls",
    "registered", "copyright", "trademark", "acute", "dieresis", "notequal", "AE", "Oslash",
    "infinity", "plusminus", "lessequal", "greaterequal", "yen", "mu", "partialdiff", "summation",
    "product", "pi", "integral", "ordfeminine", "ordmasculine", "Omega", "ae", "oslash",
    "questiondown", "exclamdown", "logicalnot", "radical", "florin", "approxequal", "Delta", "guillemotleft",
    "guillemotright", "ellipsis", "nbspace", "Agrave", "Atilde", "Otilde", "OE", "oe",
    "endash", "emdash", "quotedblleft", "quotedblright", "quoteleft", "quoteright", "divide", "lozenge",
    "ydieresis", "Ydieresis", "fraction", "currency", "guilsinglleft", "guilsinglright", "fi", "fl",
    "daggerdbl", "periodcentered", "quotesinglbase", "quotedblbase", "perthousand", "Acircumflex", "Ecircumflex", "Aacute",
    "Edieresis", "Egrave", "Iacute", "Icircumflex", "Idieresis", "Igrave", "Oacute", "Ocircumflex",
    nullptr, "Ograve", "Uacute", "Ucircumflex", "Ugrave", "dotlessi", "circumflex", "tilde",
    "macron", "breve", "dotaccent", "ring", "cedilla", "hungarumlaut", "ogonek", "caron"};

// Index i is code 160 + i, so fi at index 14 is code 174. Null marks a code without text; codes
// 128 to 159 lie before the list and stay empty from asciiBase.
constexpr const char *kStandardHigh[96] = {
    nullptr, "exclamdown", "cent", "sterling", "fraction", "yen", "florin", "section",
    "currency", "quotesingle", "quotedblleft", "guillemotleft", "guilsinglleft", "guilsinglright", "fi", "fl",
    nullptr, "endash", "dagger", "daggerdbl", "periodcentered", nullptr, "paragraph", "bullet",
    "quotesinglbase", "quotedblbase", "quotedblright", "guillemotright", "ellipsis", "perthousand", nullptr, "questiondown",
    nullptr, "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent",
    "dieresis", nullptr, "ring", "cedilla", nullptr, "hungarumlaut", "ogonek", "caron",
    "emdash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, "AE", nullptr, "ordfeminine", nullptr, nullptr, nullptr, nullptr,
    "Lslash", "Oslash", "OE", "ordmasculine", nullptr, nullptr, nullptr, nullptr,
    nullptr, "ae", nullptr, nullptr, nullptr, "dotlessi", nullptr, nullptr,
    "lslash", "oslash", "oe", "germandbls", nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Tab, line feed and carriage return are kept, while other control codes and 127 give an empty
// string. From 160 up, Windows-1252 equals Latin-1, so the code is the code point.
QString winAnsiText(uchar code) {
  if (code == 9 || code == 10 || code == 13 || (code >= 32 && code <= 126) || code >= 160) {
    return QString(QChar(char16_t(code)));
  }
  // The range test must come before the lookup, which has just 32 entries. Code 147 reads index
  // 19, U+201C; a zero entry falls through to the empty string.
  if (code >= 128 && code <= 159 && kWin1252High[code - 128]) return QString(QChar(kWin1252High[code - 128]));
  return {};
}

std::optional<QString> glyphText(QByteArrayView name) {
  qsizetype dot = name.indexOf('.');
  // A leading dot, as in .notdef, leaves no base name to read. Otherwise the part from the first
  // dot on is a variant suffix: a.sc reads as a.
  if (dot == 0) return std::nullopt;
  if (dot > 0) name = name.first(dot);
  if (name.isEmpty()) return std::nullopt;
  if (!name.contains('_')) return componentText(name);
  QString out;
  qsizetype start = 0;
  // f_i gives f, then i, and stops once start is 4, past the size of 3. With <=, a trailing
  // underscore still yields an empty last component, which has no text and so refuses the name.
  while (start <= name.size()) {
    qsizetype end = name.indexOf('_', start);
    if (end < 0) end = name.size();
    std::optional<QString> part = componentText(name.sliced(start, end - start));
    if (!part) return std::nullopt;
    out += *part;
    start = end + 1;
  }
  return out;
}

// An unknown name gives nothing, and the caller chooses the fallback: encodingOf takes
// WinAnsiEncoding when a dictionary's base is missing or unknown.
std::optional<SimpleEncoding> standardEncoding(QByteArrayView name) {
  if (name == "WinAnsiEncoding") {
    SimpleEncoding out;
    // Every code gets a value here, so an unassigned one holds an empty string and is not counted
    // as unmapped.
    for (int c = 0; c < 256; ++c) out[size_t(c)] = winAnsiText(uchar(c));
    return out;
  }
  if (name == "MacRomanEncoding") return fromNames(kMacRomanHigh, 128, 128, asciiBase());
  if (name == "StandardEncoding") {
    SimpleEncoding out = fromNames(kStandardHigh, 160, 96, asciiBase());
    // StandardEncoding has curly quotes at the two codes where ASCII has the straight quote and
    // the grave accent; those two sit at 169 and 193 in kStandardHigh.
    out[39] = QString(QChar(0x2019));
    out[96] = QString(QChar(0x2018));
    return out;
  }
  return std::nullopt;
}

}  // namespace q7
