#pragma once
// Undoes the stream filters that text extraction needs.
//
// Filters: Flate, LZW (with `EarlyChange`), RunLength, ASCIIHex and ASCII85;
// predictors are not applied. A filter the reader lacks leaves that part of the
// page unread and is named by page ("第 2 页用了读不了的压缩方式（JBIG2）", the name without
// "Decode", printable ASCII only), never taken for a scan. A file is encrypted
// only when one of its last eight trailers, or a cross-reference stream's
// dictionary, has `/Encrypt`; the word elsewhere is text. A stream whose direct
// `/Length` does not end at `endstream` is damage, and its data run to the
// keyword.

#include <QByteArray>
#include <QByteArrayView>

#include <limits>
#include <optional>

#include "core/pdf/pdf_value.h"

namespace q7 {

class StreamFilters {
 public:
  // No decoded stream may grow past this, so a small deflate bomb cannot
  // exhaust memory; a stream that would is treated as undecodable.
  static constexpr qsizetype kInflateBudget = qsizetype(64) << 20;

  // Why a stream gave no bytes: a reader names a stream left out for its
  // size, counts one whose data the filter rejects as damage (a file with a
  // chunk missing), and names the filter it lacks. `spent`: the allowance a
  // reader gave (what its budget has left) ran out before the stream's own
  // limit.
  enum class Failure { none, unsupported, corrupt, overBudget, spent };

  // What a decoding did, for a reader that counts its work against a budget:
  // the bytes it produced, also when it failed or was cut off. Every filter
  // of a chain produces against `allowance`, so a chain can hold at most
  // that much at once: one filter's input and its output.
  struct Work {
    qint64 allowance = std::numeric_limits<qint64>::max();
    Failure failure = Failure::none;
    qint64 produced = 0;
    bool whole = true;  // decodeStart: the stream ended within the limit
    QByteArray unsupported;  // the name of the filter this reader lacks
  };

  // The decoded bytes, or nothing when a filter is unknown or fails, or the
  // result would pass `limit` (said through `failure`).
  // Decoding parameters (predictors) are never applied.
  static std::optional<QByteArray> decode(const PdfStream &stream, Failure *failure = nullptr,
                                          qsizetype limit = kInflateBudget);
  static std::optional<QByteArray> decode(const PdfStream &stream, qsizetype limit, Work &work);
  // The first `limit` decoded bytes at most, for a reader that needs only
  // the start of a stream.
  static std::optional<QByteArray> decodeStart(const PdfStream &stream, qsizetype limit, Work &work);

  // zlib format first, then raw deflate. With `whole` given, output past
  // `budget` is cut off instead of failing, and `whole` says whether it was.
  // Data that end before the end marker inflate as far as they go, unless
  // `needEnd` (data known to be broken).
  static std::optional<QByteArray> inflate(QByteArrayView data, qsizetype budget = kInflateBudget,
                                           Failure *failure = nullptr, bool *whole = nullptr,
                                           qint64 *produced = nullptr, bool needEnd = false);
  static QByteArray asciiHex(QByteArrayView data);
  static QByteArray ascii85(QByteArrayView data);
  // Data that end without their end-of-data mark decode as far as they go;
  // codes no encoder writes are damage. Null when the output would pass
  // `limit` (or, with `whole`, cut there as for inflate).
  static std::optional<QByteArray> lzw(QByteArrayView data, bool earlyChange = true,
                                       qsizetype limit = kInflateBudget, Failure *failure = nullptr,
                                       bool *whole = nullptr);
  static std::optional<QByteArray> runLength(QByteArrayView data, qsizetype limit = kInflateBudget,
                                             Failure *failure = nullptr, bool *whole = nullptr);
};

}  // namespace q7
