#pragma once
// Turns the strings a page shows into Unicode text for one font, counting
// the codes the file gives no way to read.

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <limits>
#include <memory>
#include <vector>

#include "core/pdf/glyph_names.h"
#include "core/pdf/pdf_objects.h"

namespace q7 {

struct DecodedText {
  QString text;
  qint64 unmapped = 0;
};

using CMapTable = QHash<qint64, QString>;

class FontDecoder {
 public:
  // The decoder of `font` (a font resource's value: dictionary, stream,
  // reference or null). Its ToUnicode map wins; a composite font without one
  // yields no text; a simple font reads through its Encoding when it names
  // one (also for codes its map leaves out), else as Windows-1252 unless it
  // is a symbolic font, whose codes only its own program can read.
  // A font, map or encoding that the file names but does not hold (or that
  // was left out for the budget, or does not decode) makes the decoder
  // `unreadable`: its codes are never guessed at.
  static FontDecoder of(const PdfValue &font, const PdfObjects &objects);
  // The decoder before any font is chosen: Windows-1252.
  static FontDecoder fallback() { return FontDecoder(); }
  // For a font whose data is gone: no code can be read, and each byte counts
  // as one character not read. `why` says whether it was lost or left out.
  static FontDecoder unreadable(PdfObjects::Missing why) {
    FontDecoder decoder;
    decoder.winAnsi_ = false;
    decoder.opaque_ = true;
    decoder.loss_ = why;
    return decoder;
  }

  // Stops once the text holds `maxUnits` UTF-16 units or more.
  DecodedText decode(QByteArrayView bytes, qsizetype maxUnits = std::numeric_limits<qsizetype>::max()) const;

  // Throws PdfOverBudget when the entries would pass `budget`.
  static CMapTable parseCMap(QByteArrayView bytes, PdfBudget *budget = nullptr);
  static qint64 codeOf(QByteArrayView bytes);
  static std::vector<uint> utf16Units(QByteArrayView bytes);
  static QString unitsToString(const std::vector<uint> &units);

  const CMapTable &cmap() const { return *cmap_; }
  bool twoByte() const { return twoByte_; }
  // Why the font's data could not be used; none for a sound font.
  PdfObjects::Missing loss() const { return loss_; }

 private:
  std::shared_ptr<const CMapTable> cmap_ = std::make_shared<const CMapTable>();
  // A simple font's own Encoding: read where the map has no entry, or for
  // every code when there is no map.
  std::shared_ptr<const SimpleEncoding> encoding_;
  bool twoByte_ = false;
  bool winAnsi_ = true;
  // No code can be read: each byte counts as one character not read.
  bool opaque_ = false;
  PdfObjects::Missing loss_ = PdfObjects::Missing::none;
};

}  // namespace q7
