#pragma once
// Sets of code points, as the ECMAScript translation (`ecma_to_pcre`) builds
// its character classes from them: sorted, merged ranges, their complement,
// the sets ECMAScript gives \s, \d and \w, the case sets of the i flag
// without u, and a set written as the body of a PCRE2 class.

#include <QString>

#include <unordered_map>
#include <vector>

namespace q7::charset {

struct Range {
  char32_t lo;
  char32_t hi;
};
using CharSet = std::vector<Range>;

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Sorts the ranges and merges those that overlap or touch.
void normalize(CharSet &set);
CharSet complement(CharSet set);

// ECMAScript WhiteSpace and LineTerminator, all inside the BMP.
const CharSet &spaceSet();
const CharSet &lineTerminators();
CharSet digitSet();
// With u and i, ECMAScript counts the characters that fold to a word
// character (long s, Kelvin sign) as word characters.
CharSet wordSet(bool unicodeIgnoreCase);

// Case folding of the i flag without u. ECMAScript canonicalises with
// toUpperCase on single code units, keeping the unit when the upper case is
// several units long or leaves non-ASCII for ASCII. PCRE2 folds with Unicode
// case folding (ſ ~ s, K-sign ~ k), so for this mode the pattern carries
// explicit case sets instead.
struct CaseTable {
  std::vector<char16_t> canon;
  std::unordered_map<char16_t, std::vector<char16_t>> members;  // groups of two or more
  std::vector<char16_t> cased;                                  // sorted members of such groups
};
const CaseTable &caseTable();
// Adds to the set every unit that folds as one of its units does.
void closeOverCase(CharSet &set);

void appendCodePoint(QString &out, char32_t c);
// The ranges of a set inside brackets, without the surrogate block, which
// PCRE2 refuses in UTF mode (the subject never holds a lone surrogate).
QString classBody(const CharSet &set);

}  // namespace q7::charset
