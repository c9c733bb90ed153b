#pragma once
// Text helpers. Lengths and cuts count UTF-16 code units unless a name says
// code points; no cut ever splits a surrogate pair.
//
// Text is `QString` (UTF-16); lengths and cuts count UTF-16 units and never
// split a surrogate pair (`clipAtCodeUnit`), except where a rule names code
// points (`clipAtCodePoint`, `codePointCount`).
//
// Trimming uses `q7::trim` (its set includes U+0085 and U+FEFF, which
// `QString::trimmed` misses). ECMAScript's `\s` is `isEcmaSpace`;
// `collapseWhitespace`/`squish` fold runs of it.
//
// Bytes from outside are decoded with `decodeUtf8Lossy`; incremental readers
// cut at `completeUtf8Prefix` so no character is split between reads.
//
// A text cut with a mark goes through `clipWithSuffix(text, n, suffix)` (the
// suffix only when something was cut).
//
// Lines from a peer go through `LineSplitter` with a cap wherever the peer may
// never end a line: past it the splitter fails (`overflowed()`; an MCP server's
// stdout at 64 MiB fails the connection, an event-stream line past 16 MiB is a
// protocol error) or keeps only the line's end (an MCP server's stderr, 4 KiB a
// line). A refused request's body is read only to its first 64 KiB
// (`ReplyReader::readStart`).
//
// Invariants: no cut splits a surrogate pair or a UTF-8 character; bytes from
// outside are never decoded strictly where a lossy decode is asked for, and
// never split between incremental reads.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace q7 {

// The trim set: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
// QString::trimmed misses U+0085 and U+FEFF.
bool isTrimSpace(char16_t c);

// ECMAScript's \s: WhiteSpace and LineTerminator. Unlike the trim set it has
// no U+0085.
bool isEcmaSpace(char16_t c);

QString trim(QStringView text);
QString trimLeft(QStringView text);
QString trimRight(QStringView text);

// Every run of ECMAScript white space becomes one blank (no trimming).
QString collapseWhitespace(QStringView text);
// collapseWhitespace then trim: the usual "short form" preparation.
QString squish(QStringView text);

// At most n UTF-16 units; n <= 0 gives "", and a high surrogate at unit
// n - 1 is dropped with its pair.
QString clipAtCodeUnit(const QString &text, qsizetype n);

qsizetype codePointCount(QStringView text);
// The first n code points (n <= 0 gives "").
QString clipAtCodePoint(const QString &text, qsizetype n);

// text itself when it has at most n UTF-16 units, else clipAtCodeUnit(text,
// n) followed by suffix (which the n does not count).
QString clipWithSuffix(const QString &text, qsizetype n, QStringView suffix = u"…");

// UTF-8 with every malformed sequence replaced by U+FFFD.
QString decodeUtf8Lossy(QByteArrayView bytes);
bool isValidUtf8(QByteArrayView bytes);
// Length of the longest prefix of bytes that ends on a complete UTF-8
// sequence, so incremental readers never split a character.
qsizetype completeUtf8Prefix(QByteArrayView bytes);

// Code points equal to U+FFFD divided by the length in UTF-16 units;
// 0 for the empty text.
double replacementRatio(QStringView text);
// More than 2% replacement characters: the bytes were not really UTF-8.
bool looksGarbledText(QStringView text);

// UTF-16 code-unit order (case-sensitive, upper-case ASCII first).
inline bool codeUnitLess(const QString &a, const QString &b) {
  return QStringView(a).compare(QStringView(b), Qt::CaseSensitive) < 0;
}

}  // namespace q7
