/*
 * Joins trimmed pieces of a sentence, choosing each gap by the two characters that meet there: the
 * last of the text so far and the first of the next piece.
 */
#include "core/util/mixed_script.h"

#include "core/util/text.h"

namespace q7 {

namespace {

enum class Script { han, alphanumeric, other };

Script scriptOf(char32_t c) {
  // Han comes first because Han characters count as letters too.
  if (QChar::script(c) == QChar::Script_Han) return Script::han;
  return QChar::isLetterOrNumber(c) ? Script::alphanumeric : Script::other;
}

// text must not be empty. A surrogate pair is read as one code point, so a Han character beyond
// U+FFFF is still classed as Han.
char32_t firstCodePoint(QStringView text) {
  if (text.size() >= 2 && QChar::isHighSurrogate(text[0].unicode()) && QChar::isLowSurrogate(text[1].unicode()))
    return QChar::surrogateToUcs4(text[0], text[1]);
  return text[0].unicode();
}

char32_t lastCodePoint(QStringView text) {
  const qsizetype n = text.size();
  if (n >= 2 && QChar::isHighSurrogate(text[n - 2].unicode()) && QChar::isLowSurrogate(text[n - 1].unicode()))
    return QChar::surrogateToUcs4(text[n - 2], text[n - 1]);
  return text[n - 1].unicode();
}

}  // namespace

QString joinMixedScript(const QStringList &pieces) {
  QString out;
  for (const QString &raw : pieces) {
    const QString piece = trim(raw);
    if (piece.isEmpty()) continue;
    if (!out.isEmpty()) {
      const Script left = scriptOf(lastCodePoint(out));
      const Script right = scriptOf(firstCodePoint(piece));
      const bool mixed = (left == Script::han && right == Script::alphanumeric) ||
                         (left == Script::alphanumeric && right == Script::han);
      // "使用", "Qt", "6", "。" become "使用 Qt 6。".
      if (mixed || (left == Script::alphanumeric && right == Script::alphanumeric)) out += u' ';
    }
    out += piece;
  }
  return out;
}

}  // namespace q7
