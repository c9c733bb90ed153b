/*
 * Classifies white space, trims and folds it, cuts strings on character boundaries and handles
 * UTF-8 that comes in pieces or damaged; no function keeps state between calls. The two space
 * predicates feed the rest: trimming goes by the wider set, folding by the ECMAScript one.
 * clipWithSuffix takes its cut from clipAtCodeUnit, and looksGarbledText its figure from
 * replacementRatio.
 */
#include "core/util/text.h"

#include <QStringDecoder>

namespace q7 {

bool isTrimSpace(char16_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isEcmaSpace(char16_t c) { return c != 0x85 && isTrimSpace(c); }

QString trimLeft(QStringView text) {
  qsizetype start = 0;
  while (start < text.size() && isTrimSpace(text[start].unicode())) ++start;
  return text.mid(start).toString();
}

QString trimRight(QStringView text) {
  qsizetype end = text.size();
  while (end > 0 && isTrimSpace(text[end - 1].unicode())) --end;
  return text.left(end).toString();
}

QString trim(QStringView text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isTrimSpace(text[start].unicode())) ++start;
  while (end > start && isTrimSpace(text[end - 1].unicode())) --end;
  return text.mid(start, end - start).toString();
}

QString collapseWhitespace(QStringView text) {
  QString out;
  out.reserve(text.size());
  bool inRun = false;
  for (QChar ch : text) {
    // A blank is written at the first space of a run and inRun swallows the others, so a tab and
    // two newlines give one blank. U+0085 is copied as an ordinary character here; squish drops it
    // only at the ends, where trim sees it.
    if (isEcmaSpace(ch.unicode())) {
      if (!inRun) out.append(u' ');
      inRun = true;
    } else {
      out.append(ch);
      inRun = false;
    }
  }
  return out;
}

QString squish(QStringView text) { return trim(collapseWhitespace(text)); }

QString clipAtCodeUnit(const QString &text, qsizetype n) {
  if (n <= 0) return {};
  if (n >= text.size()) return text;
  // Unit n - 1 is the last one kept: with n = 2 and a text of one letter and an emoji, it is the
  // emoji's high half, so one unit comes back instead of two.
  if (QChar::isHighSurrogate(text[n - 1].unicode())) return text.left(n - 1);
  return text.left(n);
}

QString clipWithSuffix(const QString &text, qsizetype n, QStringView suffix) {
  if (text.size() <= n) return text;
  return clipAtCodeUnit(text, n).append(suffix);
}

qsizetype codePointCount(QStringView text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size() &&
        QChar::isLowSurrogate(text[i + 1].unicode()))
      ++i;
    ++count;
  }
  return count;
}

QString clipAtCodePoint(const QString &text, qsizetype n) {
  if (n <= 0) return {};
  qsizetype i = 0;
  for (qsizetype taken = 0; i < text.size() && taken < n; ++taken) {
    if (QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size() &&
        QChar::isLowSurrogate(text[i + 1].unicode()))
      i += 2;
    else
      i += 1;
  }
  return text.left(i);
}

QString decodeUtf8Lossy(QByteArrayView bytes) { return QString::fromUtf8(bytes); }

bool isValidUtf8(QByteArrayView bytes) { return bytes.isValidUtf8(); }

qsizetype completeUtf8Prefix(QByteArrayView bytes) {
  const qsizetype n = bytes.size();
  // Look back at most three bytes for the lead byte of the last sequence.
  for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    // Bytes E4 BD: BD is skipped, then E4 at back = 2 needs 3, so the result is n - 2 and both
    // bytes wait for the next read.
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    qsizetype need = 1;
    if (b >= 0xF0 && b <= 0xF7) need = 4;
    else if (b >= 0xE0) need = 3;
    else if (b >= 0xC0) need = 2;
    return back >= need ? n : n - back;
  }
  return n;  // only continuation bytes: malformed, nothing to wait for
}

double replacementRatio(QStringView text) {
  if (text.isEmpty()) return 0.0;
  qsizetype bad = 0;
  for (QChar ch : text)
    if (ch.unicode() == 0xFFFD) ++bad;
  return static_cast<double>(bad) / static_cast<double>(text.size());
}

// The bound is strict: 1 in 50 is not garbled, 1 in 49 is.
bool looksGarbledText(QStringView text) { return replacementRatio(text) > 0.02; }

}  // namespace q7
