#pragma once
// A cursor that reads PDF values from a byte buffer: the whole file, a
// decoded object stream, a content stream or a CMap.

#include <QByteArrayView>

#include <exception>

#include "core/pdf/pdf_budget.h"
#include "core/pdf/pdf_value.h"

namespace q7 {

// Raised when a value nests deeper than the reader allows; whoever parses
// an object, an object-stream entry or a content stream drops that item.
struct PdfParseError : std::exception {
  const char *what() const noexcept override { return "PDF value nested too deeply"; }
};

class ObjectParser {
 public:
  // Arrays and dictionaries nested deeper than this fail to parse, so that
  // hostile input cannot exhaust the stack.
  static constexpr int kMaxDepth = 128;

  ObjectParser(QByteArrayView bytes, qsizetype pos = 0) : bytes(bytes), pos(pos) {}

  // What one parsed value is taken to hold: the value itself and its share
  // of the container it sits in, plus the bytes of its text.
  static constexpr qint64 kValueCost = 64;

  // One value, or null with nothing consumed at the end of the buffer.
  // Throws PdfParseError when the value nests too deeply, and PdfOverBudget
  // when what it builds would pass `budget`.
  PdfValue parse();
  // Reads a stream's data; `pos` is just after the keyword `stream`.
  PdfStream readStream(PdfDict dict);
  // Passes whitespace and comments.
  void skipSpace();
  bool atEnd() const { return pos >= bytes.size(); }
  bool startsWith(QByteArrayView text) const;

  // PDF's own byte classes (not ECMAScript's \s).
  static bool isWhitespace(uchar c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
  static bool isDelimiter(uchar c);
  static bool isDigit(uchar c) { return c >= '0' && c <= '9'; }
  static bool isNumberStart(uchar c) { return isDigit(c) || c == '+' || c == '-' || c == '.'; }

  QByteArrayView bytes;
  qsizetype pos = 0;
  // An array or dictionary ran into the end of the buffer before it closed:
  // in a whole file, the object was cut off with the file.
  bool cutShort = false;
  // Charged with every value built; none when the caller bounds the input
  // otherwise.
  PdfBudget *budget = nullptr;

 private:
  void charge(qint64 bytes) {
    if (budget && !budget->take(bytes)) throw PdfOverBudget();
  }
  PdfValue parseAt(int depth);
  PdfValue readWord();
  PdfValue readNumber();
  PdfValue readNumberOrRef();
  PdfString readLiteralString();
  PdfString readHexString();
  PdfName readName();
  PdfArray readArray(int depth);
  PdfDict readDict(int depth);
  uchar at(qsizetype i) const { return uchar(bytes[i]); }
};

}  // namespace q7
