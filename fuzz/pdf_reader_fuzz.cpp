// Feeds arbitrary bytes to the PDF reader: the object scan, the stream
// filters, the fonts and the page reader must neither crash, nor recurse
// without end, nor grow without bound. The pages' text is used as read_pdf
// uses it: joined into one answer.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "core/pdf/object_parser.h"
#include "core/pdf/pdf_objects.h"
#include "core/pdf/pdf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
  q7::PdfDocument doc = q7::PdfText::read(bytes);
  // The same bytes as a content stream or an object-stream body.
  q7::ObjectParser parser(bytes);
  try {
    while (!parser.atEnd()) {
      qsizetype before = parser.pos;
      parser.parse();
      if (parser.pos == before) ++parser.pos;
    }
  } catch (const q7::PdfParseError &) {
  }
  if (doc.pages.size() > size_t(doc.pageCount)) __builtin_trap();
  QString answer;
  for (const q7::PdfPageText &page : doc.pages) answer += QString::number(page.number) + u'\n' + page.text;
  if (answer.size() < 0) __builtin_trap();
  return 0;
}
