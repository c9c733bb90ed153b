#pragma once
// An ECMAScript pattern run straight on PCRE2's 16-bit API over views of a
// text, with one match block reused for every line and a low match limit:
// a pattern that backtracks without end gives up within milliseconds on a
// line instead of seconds, and says so instead of throwing. Used from one
// thread at a time. Utf8Matcher runs the same translation on the 8-bit API
// over UTF-8 bytes, so a file can be searched as it lies on disk.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>

namespace q7 {

template <int Width>
class PcreEngine;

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
  std::unique_ptr<PcreEngine<16>> pcre_;
};

// The same pattern over UTF-8: it finds the same characters where the
// 16-bit matcher finds them, with offsets counted in bytes.
class Utf8Matcher {
 public:
  using Outcome = LineMatcher::Outcome;

  // Null where the 8-bit API refuses a pattern the 16-bit one took; flags
  // and failures otherwise as for LineMatcher.
  static std::unique_ptr<Utf8Matcher> create(const QString &pattern, QStringView flags);
  ~Utf8Matcher();
  Utf8Matcher(const Utf8Matcher &) = delete;
  Utf8Matcher &operator=(const Utf8Matcher &) = delete;

  // subject must be valid UTF-8; offset and *start count bytes.
  Outcome find(QByteArrayView subject, qsizetype offset, qsizetype *start);

 private:
  Utf8Matcher() = default;
  std::unique_ptr<PcreEngine<8>> pcre_;
};

}  // namespace q7
