/*
 * Runs a translated ECMAScript pattern through QRegularExpression and builds searching, replacing
 * and splitting on one private matcher, matchAt. A public operation makes one safe copy of the
 * subject, of equal length, and matches against that, while the texts it hands out are cut from
 * the original at the same offsets. A match carries its own subject, spans and group names, so it
 * can be read without the regex that made it.
 */
#include "core/util/regex.h"

#include <algorithm>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The subject as PCRE2 may read it: every lone surrogate becomes U+FFFD,
// which keeps every offset.
QString safeSubject(const QString &subject) {
  // QString shares its data until the first write, so a subject without lone surrogates costs only
  // the scan.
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

// At the end of the text this gives size + 1, which is what ends the loop in matchAll after an
// empty match there.
qsizetype nextIndex(const QString &s, qsizetype at) {
  return at + 1 < s.size() && s[at].isHighSurrogate() && s[at + 1].isLowSurrogate() ? at + 2 : at + 1;
}

}  // namespace

// ---- EcmaMatch ---------------------------------------------------------------

qsizetype EcmaMatch::start(int group) const {
  // Any index out of range gives -1, including the -1 groupIndex returns for an unknown name, so
  // lookups by name need no check of their own.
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
  // Group 0 has no entry in names: entry k belongs to group k + 1.
  for (qsizetype k = 0; k < names.size(); ++k)
    if (names[k] == name) return int(k) + 1;
  return -1;
}

bool EcmaMatch::matched(QStringView name) const { return matched(groupIndex(name)); }

QString EcmaMatch::text(QStringView name) const { return text(groupIndex(name)); }

// ---- EcmaRegex ---------------------------------------------------------------

EcmaRegex::EcmaRegex(const QString &pattern, QStringView flags) : source(pattern), flagText(flags.toString()) {
  const EcmaFlags parsed = readEcmaFlags(flags);
  isGlobal = parsed.global;
  isSticky = parsed.sticky;
  translated = ecmaToPcre(pattern, flags);
  compiled = QRegularExpression(translated.pattern, translated.options);
  if (!compiled.isValid()) {
    throw EcmaRegexError(
        u"invalid regular expression /%1/: %2"_s.arg(pattern, compiled.errorString()).toStdString());
  }
  compiled.optimize();
  // PCRE2 takes such a setting only at the very start of a pattern, so it goes before the
  // translated text.
  interpreted = QRegularExpression(u"(*NO_JIT)"_s + translated.pattern, translated.options);
}

// safe must be safeSubject(subject), since spans found in it are used on subject. A miss, or a
// from outside the text, gives an empty EcmaMatch; from equal to the size is allowed, as an empty
// match can sit there.
EcmaMatch EcmaRegex::matchAt(const QString &subject, const QString &safe, qsizetype from, bool anchored) const {
  EcmaMatch result;
  if (from < 0 || from > subject.size()) return result;
  // No match may start in the middle of a pair. An anchored attempt fails there, a search moves on
  // to the next character: with a pair at 0 and 1, from 1 becomes 2.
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
  // Counts to the pattern's own number of groups, so trailing groups that took no part still get a
  // span of -1, -1 and captureCount() is the same for each match.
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
  // The end itself is tried too: a* on "baa" gives an empty match at 0, "aa" at 1 and an empty
  // match at 3.
  while (at <= subject.size()) {
    EcmaMatch m = matchAt(subject, safe, at, isSticky);
    if (!m) break;
    // The next position has to be read before m is moved into the list.
    at = m.end() == m.start() ? nextIndex(subject, m.end()) : m.end();
    all.append(std::move(m));
  }
  return all;
}

QString EcmaRegex::expandReplacement(const EcmaMatch &match, const QString &replacement) {
  const qsizetype n = replacement.size();
  const int groups = match.captureCount();
  // Without a named group in the pattern, $< is plain text.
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
      // Two digits win if such a group exists, otherwise one digit is tried. With 3 groups, $12
      // gives group 1 followed by a plain 2; $0 stays as it is written.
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
      // Without a closing > only the $ is copied here, and the rest follows as ordinary text. A
      // name no group has gives an empty text.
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

// The matches are all found before replacer first runs, so an EcmaRegexError from the search comes
// before any call of it.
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
    // An empty subject gives no pieces if the pattern matches it, else the one empty piece.
    if (!matchAt(subject, safe, 0, true)) out.append(subject);
    return out;
  }
  // Captured groups count towards the limit as pieces do, so the list may end between two groups
  // of one separator.
  auto full = [&out, limit] { return limit > 0 && out.size() >= limit; };
  // p is where the current piece starts, q where a separator is tried. Splitting "a,b" at (,)
  // misses at 0, matches at 1, adds "a" and ",", sets both to 2, and adds "b" after the loop.
  qsizetype p = 0;
  qsizetype q = 0;
  while (q < size) {
    const EcmaMatch m = matchAt(subject, safe, q, true);
    const qsizetype e = m ? std::min(m.end(), size) : p;
    // A separator ending where the piece starts would leave p and q unchanged and loop forever. An
    // empty pattern on "ab" is thus passed over at 0, and cuts at 1 into "a" and "b".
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
