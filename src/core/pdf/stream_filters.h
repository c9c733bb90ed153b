#pragma once
// Undoes the stream filters that text extraction needs.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

#include "core/pdf/pdf_value.h"

namespace q7 {

class StreamFilters {
 public:
  // No decoded stream may grow past this, so a small deflate bomb cannot
  // exhaust memory; a stream that would is treated as undecodable.
  static constexpr qsizetype kInflateBudget = qsizetype(64) << 20;

  // Why a stream gave no bytes: a reader tells the user about a stream left
  // out for its size, which a file with an unknown filter does not need.
  enum class Failure { none, undecodable, overBudget };

  // The decoded bytes, or nothing when a filter is unknown or fails, or the
  // result would pass kInflateBudget (said through `failure`).
  // Decoding parameters (predictors) are never applied.
  static std::optional<QByteArray> decode(const PdfStream &stream, Failure *failure = nullptr);

  // zlib format first, then raw deflate.
  static std::optional<QByteArray> inflate(QByteArrayView data, qsizetype budget = kInflateBudget,
                                           Failure *failure = nullptr);
  static QByteArray asciiHex(QByteArrayView data);
  static QByteArray ascii85(QByteArrayView data);
};

}  // namespace q7
