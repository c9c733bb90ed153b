#pragma once
// What reading one document may decode and build, in bytes. Everything a
// read makes from the file's bytes draws on it: object streams, content
// streams and font maps as they are decoded, the objects parsed out of the
// file and its object streams, the entries of a font's map. Nothing is given
// back: the figure bounds the work of a read as well as what it holds, so a
// small file that names the same huge stream a thousand times is refused
// after the first few instead of unpacked a thousand times.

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
