#pragma once
// Extracts the text layer of a PDF file page by page. A pure computation on
// bytes: refusals come back as an error text in the result, never thrown.
//
// PDF text is read by `core/pdf/` (object table, stream filters, font decoder,
// page reader) under one budget per document; its budget rules are in
// `pdf_budget.h`, its filters' in `stream_filters.h`, its damage rules below.
// `tests/core/pdf` checks it against pdftotext
// on other writers' files (the corpus test) and damages real files (ours,
// qpdf's object streams, ghostscript's, a pdf2ps/ps2pdf round trip) by lost
// objects, gaps and cuts.
//
// A file is `damaged` when it ends without its closing `startxref`, when that
// points at no cross-reference (a chunk gone from the middle), when its pages
// were found only by searching every object, or when its pages name pages,
// content, resources or fonts that are lost, or content whose data the filter
// rejects or whose length misses its `endstream`. An object whose dictionary or
// array runs over the next object's header, or is followed by anything but its
// end, was joined to another's bytes there and counts as lost. Its text comes
// under a warning, no text at all is a failure that says so (never the scan
// sentence); lost pages are named, and pages lost with a whole branch are
// counted from the largest `/Count` of the tree. A font whose ToUnicode,
// Encoding or Differences is lost, withheld or does not decode, and a symbolic
// simple font with neither, has its codes counted as unread, never read as
// Windows-1252 (glyph numbers would print as letters). A file with unread
// characters and no text has a text layer: it is told so, not called a scan.
// Content left out for passing one stream's 64 MiB
// (`StreamFilters::Failure::overBudget`) or the document's budget is named by
// page. Their tests live in `tests/core/tools/documents` (a GUI test folder:
// PDFs are painted), which compiles the file-tool fixture and the document
// tests' outside readers in once more.
//
// Invariants: one read of a document draws on one budget that is never given
// back, so work and memory are bounded on any file; damage is reported as
// damage, never taken for a scan.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "core/pdf/pdf_objects.h"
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
  // 1-based pages whose content was left out for being over the limit of
  // one stream.
  std::vector<qint64> oversizedPages;
  // 1-based pages read only in part or not at all because the document's
  // budget was spent.
  std::vector<qint64> withheldPages;
  // 1-based pages the page tree lists but the file no longer holds, and
  // pages the tree's count says there are but that are nowhere to be found
  // (their place unknown).
  std::vector<qint64> lostPages;
  qint64 lostElsewhere = 0;
  // 1-based pages with content in a filter this reader lacks, by the
  // filter's name: unread, which is no sign of a scan.
  std::vector<std::pair<QByteArray, std::vector<qint64>>> unreadFilters;
  // The caller stopped the read before its end: `pages` are those read.
  bool stopped = false;
  std::optional<QString> error;
};

// One page of the tree: its dictionary, or why there is none.
struct PdfPageSlot {
  std::shared_ptr<const PdfDict> dict;
  PdfObjects::Missing missing = PdfObjects::Missing::none;
};

class PdfText {
 public:
  static constexpr qsizetype kMaxBytes = qsizetype(64) << 20;
  // Reading stops once the pages read hold this many UTF-16 units.
  static constexpr qsizetype kMaxTextUnits = 120000;
  // The page tree is walked to this depth at most.
  static constexpr int kMaxTreeDepth = 64;

  // Every page when `ranges` is absent. `stop`, when given, may be raised
  // from another thread: the scan and the page being read look at it often
  // and the read ends soon after with what it has, `stopped` set.
  static PdfDocument read(const QByteArray &bytes, const std::optional<std::vector<PdfPageRange>> &ranges = {},
                          const std::atomic<bool> *stop = nullptr);

  // The pages in reading order, a page the tree lists but the file does not
  // hold included. `fromTree` says whether they came from the catalog's page
  // tree rather than a search of every object.
  static std::vector<PdfPageSlot> pages(const PdfObjects &objects, bool *fromTree = nullptr);
  // The largest page count a page-tree node states, for a damaged file whose
  // tree lost whole branches; 0 when none does.
  static qint64 statedPageCount(const PdfObjects &objects);
  // "64.0 MB"
  static QString mb(qint64 byteCount);
};

}  // namespace q7
