#pragma once
// Reads the text of one page from its content streams, following the
// text-showing operators with the fonts in force.

#include <QHash>
#include <QString>

#include <memory>

#include "core/pdf/font_decoder.h"
#include "core/pdf/pdf_objects.h"

namespace q7 {

struct PageText {
  QString text;
  qint64 unmapped = 0;
  // The page names content or a font that the file does not hold.
  bool damaged = false;
  // Content over the decoding budget was left out.
  bool oversized = false;
};

struct PageContent {
  std::optional<QByteArray> bytes;  // nothing when no part decodes
  bool damaged = false;
  bool oversized = false;
};

class PageTextReader {
 public:
  // Content arrays nest no deeper than this and the walk visits at most
  // kMaxContentParts elements, so arrays that hold themselves end.
  static constexpr int kMaxContentDepth = 16;
  static constexpr int kMaxContentParts = 100000;
  // Operands kept for the next operator; older ones are dropped.
  static constexpr int kMaxOperands = 32;

  explicit PageTextReader(const PdfObjects &objects) : objects_(objects) {}

  PageText read(const PdfDict &page);

  // The joined decoded content, each part followed by an LF.
  PageContent contentOf(const PdfDict &page) const;
  // Font resource name to its resolved value.
  QHash<QByteArray, PdfValue> fontsOf(const PdfDict &page) const;
  static QString tidy(const QString &text);

 private:
  const PdfObjects &objects_;
  // By font dictionary, so pages that share a font parse its map once.
  QHash<const PdfDict *, FontDecoder> decoders_;
};

}  // namespace q7
