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

  // The decoded bytes, or nothing when a filter is unknown or fails.
  // Decoding parameters (predictors) are never applied.
  static std::optional<QByteArray> decode(const PdfStream &stream);

  // zlib format first, then raw deflate.
  static std::optional<QByteArray> inflate(QByteArrayView data, qsizetype budget = kInflateBudget);
  static QByteArray asciiHex(QByteArrayView data);
  static QByteArray ascii85(QByteArrayView data);
};

}  // namespace q7
