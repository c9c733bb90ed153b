// Feeds arbitrary patterns, flags and subjects to the ECMAScript translation:
// it must answer every pattern, with a translation or an error, and never
// loop or crash. Where it answers, the three matchers built on it (EcmaRegex
// over QRegularExpression, LineMatcher over UTF-16 and Utf8Matcher over the
// same text's UTF-8, which the grep tool runs) must agree on whether the
// pattern is valid and on where the first match starts.
//
// Input: one byte of flags (i, m, s, u as bits), then the pattern up to the
// first NUL, then the subject; both read as UTF-8.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/util/line_matcher.h"
#include "core/util/regex.h"

namespace {

// The UTF-16 offset of a UTF-8 byte offset of the same valid text.
qsizetype utf16Offset(const QByteArray &utf8, qsizetype bytes) {
  return QString::fromUtf8(utf8.first(bytes)).size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t bits = data[0];
  QString flags;
  if (bits & 1) flags += u'i';
  if (bits & 2) flags += u'm';
  if (bits & 4) flags += u's';
  if (bits & 8) flags += u'u';
  const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  const qsizetype cut = rest.indexOf('\0');
  const QString pattern = QString::fromUtf8(cut < 0 ? rest : rest.first(cut));
  // fromUtf8 gives valid UTF-16, as both line matchers require.
  const QString subject = cut < 0 ? QString() : QString::fromUtf8(rest.sliced(cut + 1));
  const QByteArray subjectUtf8 = subject.toUtf8();

  std::optional<q7::EcmaRegex> regex;
  try {
    regex.emplace(pattern, flags);
  } catch (const q7::EcmaRegexError &) {
  }
  std::unique_ptr<q7::LineMatcher> line;
  try {
    line = std::make_unique<q7::LineMatcher>(pattern, flags);
  } catch (const q7::EcmaRegexError &) {
  }
  // One translation under all three: valid for one is valid for all.
  if (bool(regex) != bool(line)) __builtin_trap();
  if (!regex) return 0;
  std::unique_ptr<q7::Utf8Matcher> bytes = q7::Utf8Matcher::create(pattern, flags);

  std::optional<qsizetype> expected;
  try {
    const q7::EcmaMatch match = regex->match(subject);
    expected = match ? match.start() : -1;
  } catch (const q7::EcmaRegexError &) {
    // Even the interpreter gave up: nothing to compare with.
  }
  qsizetype start = -1;
  const q7::LineMatcher::Outcome outcome = line->find(subject, &start);
  if (expected && outcome != q7::LineMatcher::Outcome::gaveUp) {
    const qsizetype found = outcome == q7::LineMatcher::Outcome::match ? start : -1;
    if (found != *expected) __builtin_trap();
  }
  if (bytes) {
    qsizetype byteStart = -1;
    const q7::Utf8Matcher::Outcome inBytes = bytes->find(subjectUtf8, 0, &byteStart);
    if (expected && inBytes != q7::Utf8Matcher::Outcome::gaveUp) {
      const qsizetype found = inBytes == q7::Utf8Matcher::Outcome::match ? utf16Offset(subjectUtf8, byteStart) : -1;
      if (found != *expected) __builtin_trap();
    }
  }
  return 0;
}
