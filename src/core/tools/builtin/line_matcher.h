#pragma once
// An ECMAScript pattern run straight on PCRE2's 16-bit API over views of a
// text, with one match block reused for every line and a low match limit:
// a pattern that backtracks without end gives up within milliseconds on a
// line instead of seconds, and says so instead of throwing. Used from one
// thread at a time.

#include <QString>
#include <QStringView>

#include <memory>

namespace q7 {

class LineMatcher {
 public:
  // PCRE2's steps per match attempt before it gives up. A give-up costs a
  // few milliseconds, JIT and interpreter alike.
  static constexpr unsigned kMatchLimit = 100'000;

  enum class Outcome { match, noMatch, gaveUp };

  // flags as EcmaRegex takes them. Throws EcmaRegexError with the reason
  // when the pattern is not a valid ECMAScript expression.
  LineMatcher(const QString &pattern, QStringView flags);
  ~LineMatcher();
  LineMatcher(const LineMatcher &) = delete;
  LineMatcher &operator=(const LineMatcher &) = delete;

  // Searches subject, which must be valid UTF-16 (no lone surrogates); on a
  // match *start is where it begins.
  Outcome find(QStringView subject, qsizetype *start = nullptr) { return find(subject, 0, start); }
  // The same from offset on; what lies before it is still seen by a look-behind.
  Outcome find(QStringView subject, qsizetype offset, qsizetype *start);

 private:
  struct Pcre;
  std::unique_ptr<Pcre> pcre_;
};

}  // namespace q7
