#pragma once
// Regular expressions written in ECMAScript syntax, run by PCRE2 through
// QRegularExpression. The pattern is translated so that the character
// classes, anchors and escapes keep their ECMAScript meaning:
//   \s \S   ECMAScript WhiteSpace + LineTerminator (no U+0085), in classes too
//   \d \w \b ASCII only (Unicode properties stay off)
//   .       anything but \n \r U+2028 U+2029, unless the s flag
//   ^ $     input ends only; with m also at \n \r U+2028 U+2029
//   \uXXXX \u{…} \xHH \cX \0, [^] and [], (?<name>…) and \k<name>
//   a backreference to a group that did not take part matches empty
//   the i flag without u folds case as toUpperCase does (no ſ~s, K~k)
// Offsets count UTF-16 units. Unlike ECMAScript without the u flag, a
// surrogate pair is always one character: `.` never matches half of it, and
// an empty match steps over the whole pair. A lone surrogate in the subject
// matches as U+FFFD would; a lone surrogate escape in a pattern is refused.
// A group inside a repeated group keeps its capture from an earlier round
// where ECMAScript would reset it: /(?:(a)|b)+/ on "ab" captures "a".
//
// Regular expressions written in ECMAScript syntax go through `q7::EcmaRegex`
// (`core/util/regex.h`), which keeps `\s`, `\d`, `\w`, `\b`, `.` and `$` at
// their ECMAScript meaning (its header lists the few differences left: a
// surrogate pair is always one character, and a group in a repeated group keeps
// its earlier capture). Never `std::regex` (it recurses per character and
// crashes on long lines).

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

#include "core/util/ecma_to_pcre.h"

namespace q7 {

class EcmaMatch {
 public:
  EcmaMatch() = default;

  bool hasMatch() const { return !spans.isEmpty(); }
  explicit operator bool() const { return hasMatch(); }

  // Group 0 is the whole match. Groups that did not take part give
  // start -1 and an empty text.
  qsizetype start(int group = 0) const;
  qsizetype end(int group = 0) const;
  qsizetype length(int group = 0) const { return end(group) - start(group); }
  bool matched(int group) const { return start(group) >= 0; }
  QString text(int group = 0) const;
  // -1 when no group has that name.
  int groupIndex(QStringView name) const;
  bool matched(QStringView name) const;
  QString text(QStringView name) const;
  int captureCount() const { return int(spans.size()) - 1; }
  const QString &subject() const { return input; }

 private:
  friend class EcmaRegex;
  QString input;
  QList<std::pair<qsizetype, qsizetype>> spans;  // start, end
  QStringList names;
};

class EcmaRegex {
 public:
  // Compiles at once; throws EcmaRegexError naming the pattern and the fault.
  explicit EcmaRegex(const QString &pattern, QStringView flags = {});

  const QString &pattern() const { return source; }
  const QString &flags() const { return flagText; }
  bool global() const { return isGlobal; }
  int captureCount() const { return translated.captureCount; }
  const QStringList &groupNames() const { return translated.groupNames; }

  // The first match starting at or after `from` (exactly at `from` with the
  // y flag). The g flag does not matter here. Throws EcmaRegexError only when
  // even the interpreter gives up (PCRE2's match or heap limit).
  EcmaMatch match(const QString &subject, qsizetype from = 0) const;
  bool test(const QString &subject) const { return match(subject).hasMatch(); }
  // Every match as a global search sees them: after an empty match the
  // search goes on one character later.
  QList<EcmaMatch> matchAll(const QString &subject) const;

  // String.prototype.replace: every match with the g flag, else the first.
  // The replacement understands $$, $&, $`, $', $1…$99 and $<name>.
  QString replace(const QString &subject, const QString &replacement) const;
  QString replace(const QString &subject, const std::function<QString(const EcmaMatch &)> &replacer) const;
  // String.prototype.split: captured groups join the pieces (an unset group
  // gives an empty text); limit < 0 means no limit.
  QStringList split(const QString &subject, qsizetype limit = -1) const;

  // ECMAScript's replacement text of one match.
  static QString expandReplacement(const EcmaMatch &match, const QString &replacement);

 private:
  EcmaMatch matchAt(const QString &subject, const QString &safe, qsizetype from, bool anchored) const;

  QString source;
  QString flagText;
  bool isGlobal = false;
  bool isSticky = false;
  PcrePattern translated;
  QRegularExpression compiled;
  // The same pattern without JIT: the JIT stack runs out on long texts
  // (30,000 units of "(?:a|b)+" do it), the interpreter keeps its frames on
  // the heap.
  QRegularExpression interpreted;
};

}  // namespace q7
