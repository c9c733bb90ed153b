#pragma once
// Reads the text of one page from its content streams, following the
// text-showing operators with the fonts in force.

#include <QHash>
#include <QString>

#include <limits>
#include <memory>
#include <vector>

#include "core/pdf/font_decoder.h"
#include "core/pdf/pdf_objects.h"

namespace q7 {

struct PageText {
  QString text;
  qint64 unmapped = 0;
  // The page names content, resources or a font that the file does not
  // hold, or content whose data is broken.
  bool damaged = false;
  // Content over the limit of one stream was left out.
  bool oversized = false;
  // Something the page needs was left out for the document's budget.
  bool withheld = false;
  // The text reached the limit it was read to.
  bool cut = false;
  // Filters of its content this reader lacks, by name ("JBIG2Decode").
  std::vector<QByteArray> unreadFilters;
};

struct PageContent {
  std::optional<QByteArray> bytes;  // nothing when no part decodes
  bool damaged = false;
  bool oversized = false;
  bool withheld = false;
  std::vector<QByteArray> unreadFilters;
};

// A page's fonts by resource name; a font the file lost stays a reference,
// so the reader can tell it from no font. `mapMissing` says whether the
// resources or their font map were lost, when every name is unknown.
struct PageFonts {
  QHash<QByteArray, PdfValue> fonts;
  PdfObjects::Missing mapMissing = PdfObjects::Missing::none;
};

class PageTextReader {
 public:
  // Content arrays nest no deeper than this and the walk visits at most
  // kMaxContentParts elements, so arrays that hold themselves end.
  static constexpr int kMaxContentDepth = 16;
  static constexpr int kMaxContentParts = 100000;
  // Operands kept for the next operator; older ones are dropped.
  static constexpr int kMaxOperands = 32;
  // What the operands of one operator may build (ObjectParser's reckoning).
  static constexpr qint64 kOperandBytes = qint64(8) << 20;

  explicit PageTextReader(const PdfObjects &objects) : objects_(objects) {}

  // Stops adding text once the page holds `maxUnits` UTF-16 units.
  PageText read(const PdfDict &page, qsizetype maxUnits = std::numeric_limits<qsizetype>::max());

  // The joined decoded content, each part followed by an LF (a single part
  // as it is).
  PageContent contentOf(const PdfDict &page) const;
  PageFonts fontsOf(const PdfDict &page) const;
  static QString tidy(const QString &text);

 private:
  const PdfObjects &objects_;
  // By font dictionary, so pages that share a font parse its map once.
  QHash<const PdfDict *, FontDecoder> decoders_;
};

}  // namespace q7
