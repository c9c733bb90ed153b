#pragma once
// What reading one document may decode and build, in bytes. Everything a
// read makes from the file's bytes draws on it: object streams, content
// streams and font maps as they are decoded, the objects parsed out of the
// file and its object streams, the entries of a font's map. Nothing is given
// back: the figure bounds the work of a read as well as what it holds, so a
// small file that names the same huge stream a thousand times is refused
// after the first few instead of unpacked a thousand times.
//
// `read_pdf` reads at most 64 MiB + 1 byte on a worker (a file that grew past
// the limit while read is refused, never read without end) and extracts there
// with `PdfText::read`; the report is cut with `clipAtCodeUnit`. Everything one
// read decodes or builds draws on one `PdfBudget` of 128 MiB, never given back,
// so it bounds the work as well as the memory: decoded streams (object streams,
// content, font maps), the objects parsed from the file and its object streams
// (`ObjectParser` charges each value, the table 64 bytes per entry), the
// entries of a font's map. Every filter of a chain produces against what the
// budget has left (`StreamFilters::Work::allowance`), so a chain holds at most
// that much at once, and each filter's output is gathered in pieces and put
// together once at its size (a growing buffer would hold old and new copies at
// each step); a page's content parts are joined the same way. The peak of
// resident memory over a read stays under 160 MiB for any file
// (`tests/core/pdf/pdf_memory_test.cpp`). Objects in object streams are taken
// out only when asked for: the streams' indexes are read in table order until
// one lists the number (the file's own objects and earlier streams win), and
// that stream is decoded only as far as the object reaches (256 KiB past it,
// then twice as far). A decoded stream is kept for its next object up to 8 MiB
// in all; one larger has every object within what was decoded taken out at
// once. Searches that must see every object (the catalog by type, pages without
// a tree, the largest `/Count` of a damaged file, counted after the pages are
// read) take the streams out one after another. An object the budget cannot
// reach is `withheld`. A page's text stops at the report's text limit inside a
// string too. A reference to a number the file does not hold is `lost`
// (damage), told apart from `withheld`.

#include <QtGlobal>

#include <exception>

namespace q7 {

class PdfBudget {
 public:
  // Room for the text of any ordinary document; a file that needs more is
  // read as far as this goes and the rest is named as left out.
  static constexpr qint64 kDocumentBytes = qint64(128) << 20;

  explicit PdfBudget(qint64 bytes = kDocumentBytes) : left_(bytes) {}

  // Takes `bytes`; false, with nothing taken, when fewer are left.
  bool take(qint64 bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  // Takes what is left: work that ran to the limit and was thrown away.
  void spend() { left_ = 0; }
  qint64 left() const { return left_; }

 private:
  qint64 left_;
};

// Thrown by a parse that would pass its budget; whoever parses the item
// drops it and names what was left out.
struct PdfOverBudget : std::exception {
  const char *what() const noexcept override { return "PDF reading budget spent"; }
};

}  // namespace q7
