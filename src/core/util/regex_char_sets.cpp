/*
 * Builds sets of code points as lists of ranges and writes them as the inside of a PCRE2 class.
 * The space, line end and case tables are made once, on first use, and shared as constants after
 * that. Complement and case closure leave their result sorted and merged, while classBody writes
 * the ranges in the order it gets them.
 */
#include "core/util/regex_char_sets.h"

#include <algorithm>

#include "core/util/text.h"

namespace q7::charset {

using namespace Qt::StringLiterals;

void normalize(CharSet &set) {
  std::sort(set.begin(), set.end(), [](Range a, Range b) { return a.lo < b.lo; });
  CharSet merged;
  for (Range r : set) {
    // Touching ranges join as well: 0-4 and 5-9 become 0-9. The larger end is kept because a range
    // may lie wholly inside the one before.
    if (!merged.empty() && r.lo <= merged.back().hi + 1)
      merged.back().hi = std::max(merged.back().hi, r.hi);
    else
      merged.push_back(r);
  }
  set = std::move(merged);
}

CharSet complement(CharSet set) {
  // The sweep below needs sorted, separate ranges. Digits give 0 to 0x2F and 0x3A to the maximum;
  // an empty set gives the whole range.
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
  if (unicodeIgnoreCase) set.insert(set.end(), {{0x17F, 0x17F}, {0x212A, 0x212A}});
  return set;
}

const CaseTable &caseTable() {
  static const CaseTable table = [] {
    CaseTable t;
    t.canon.resize(0x10000);
    std::unordered_map<char16_t, std::vector<char16_t>> all;
    // The counter is wider than a unit, as a char16_t would wrap to 0 and the loop would not end.
    for (char32_t c = 0; c < 0x10000; ++c) {
      char16_t unit = char16_t(c);
      char16_t canon = unit;
      if (!QChar::isSurrogate(c)) {
        const QString upper = QString(QChar(unit)).toUpper();
        // ß stays itself because its upper case is "SS", and ſ because its upper case is the ASCII
        // S.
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
    // The map yields its groups in no fixed order, and closeOverCase searches this list by halves.
    std::sort(t.cased.begin(), t.cased.end());
    return t;
  }();
  return table;
}

void closeOverCase(CharSet &set) {
  const CaseTable &table = caseTable();
  // Collected apart, since inserting into set would invalidate the loop over it.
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

// Anything but an ASCII letter or digit is written as hex, so that ], ^, - or a backslash cannot
// act as class syntax.
void appendCodePoint(QString &out, char32_t c) {
  if (c < 128 && (QChar::isLetterOrNumber(c))) {
    out.append(QChar(char16_t(c)));
  } else {
    out.append(u"\\x{"_s);
    out.append(QString::number(uint(c), 16));
    out.append(u'}');
  }
}

QString classBody(const CharSet &set) {
  QString out;
  auto emit = [&out](char32_t lo, char32_t hi) {
    appendCodePoint(out, lo);
    if (hi == lo) return;
    // Two neighbours need no dash: a to b is written ab, a to c as a-c.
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

}  // namespace q7::charset
