#pragma once
// Reads the text of one page from its content streams, following the
// text-showing operators with the fonts in force.

#include <QHash>
#include <QString>

#include <atomic>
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
  // The caller stopped the read: what was read so far.
  bool stopped = false;
  // Filters of its content this reader lacks, by name ("JBIG2Decode").
  std::vector<QByteArray> unreadFilters;
};

struct PageContent {
  std::optional<QByteArray> bytes;  // nothing when no part decodes
  bool damaged = false;
  bool oversized = false;
  bool withheld = false;
  bool stopped = false;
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
  // Content arrays nest no deeper than this. The walk of a page's content
  // notes every reference it followed and follows none twice, so an array
  // that holds itself, or names one stream many times, gives each part
  // once; and each element it visits costs the document's budget
  // kContentPartCost, so a thousand pages naming one huge list cost one
  // budget, not a thousand.
  static constexpr int kMaxContentDepth = 16;
  static constexpr qint64 kContentPartCost = 64;
  // The stop flag is looked at once per this many operators.
  static constexpr int kStopCheckEvery = 1024;
  // Operands kept for the next operator; older ones are dropped.
  static constexpr int kMaxOperands = 32;
  // What the operands of one operator may build (ObjectParser's reckoning).
  static constexpr qint64 kOperandBytes = qint64(8) << 20;

  // `stop`, when given, is raised by whoever waits for the read (from
  // another thread): the page then ends with what it has, `stopped` set.
  explicit PageTextReader(const PdfObjects &objects, const std::atomic<bool> *stop = nullptr)
      : objects_(objects), stop_(stop) {}

  // Stops adding text once the page holds `maxUnits` UTF-16 units.
  PageText read(const PdfDict &page, qsizetype maxUnits = std::numeric_limits<qsizetype>::max());

  // The joined decoded content, each part followed by an LF (a single part
  // as it is).
  PageContent contentOf(const PdfDict &page) const;
  PageFonts fontsOf(const PdfDict &page) const;
  static QString tidy(const QString &text);

 private:
  bool stopRequested() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  const PdfObjects &objects_;
  const std::atomic<bool> *stop_;
  // By font dictionary, so pages that share a font parse its map once.
  QHash<const PdfDict *, FontDecoder> decoders_;
};

}  // namespace q7
