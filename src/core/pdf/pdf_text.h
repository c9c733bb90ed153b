#pragma once
// Extracts the text layer of a PDF file page by page. A pure computation on
// bytes: refusals come back as an error text in the result, never thrown.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "core/pdf/pdf_page_range.h"

namespace q7 {

struct PdfPageText {
  qint64 number = 0;  // 1-based
  QString text;
};

struct PdfDocument {
  std::vector<PdfPageText> pages;
  qint64 pageCount = 0;
  qint64 unmapped = 0;
  bool truncated = false;
  // The file was cut short or lost objects its pages need: what was read
  // may miss pages or text, and no text is no sign of a scan.
  bool damaged = false;
  // 1-based pages whose content was left out for being over the decoding
  // budget.
  std::vector<qint64> oversizedPages;
  std::optional<QString> error;
};

class PdfObjects;
class PdfDict;

class PdfText {
 public:
  static constexpr qsizetype kMaxBytes = qsizetype(64) << 20;
  // Reading stops once the pages read hold this many UTF-16 units.
  static constexpr qsizetype kMaxTextUnits = 120000;
  // The page tree is walked to this depth at most.
  static constexpr int kMaxTreeDepth = 64;

  // Every page when `ranges` is absent.
  static PdfDocument read(const QByteArray &bytes, const std::optional<std::vector<PdfPageRange>> &ranges = {});

  // The page dictionaries in reading order. `fromTree` says whether they
  // came from the catalog's page tree rather than a search of every object.
  static std::vector<std::shared_ptr<const PdfDict>> pages(const PdfObjects &objects, bool *fromTree = nullptr);
  // "64.0 MB"
  static QString mb(qint64 byteCount);
};

}  // namespace q7
