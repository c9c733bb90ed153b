// Feeds arbitrary text to the document block parser every document writer
// renders from, and the blocks to the writers, as write_document does: it
// must neither crash nor loop, whatever the markup.

#include <QString>

#include <cstddef>
#include <cstdint>

#include "core/doc/block_parser.h"
#include "core/doc/docx_writer.h"
#include "core/doc/pptx_writer.h"
#include "core/doc/xlsx_writer.h"
#include "core/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = q7::decodeUtf8Lossy(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
  const QList<q7::DocBlock> blocks = q7::parseDocumentBlocks(text);
  // Every block comes from at least one line of the text.
  if (blocks.size() > text.count(u'\n') + 1) __builtin_trap();
  const QString title = QStringLiteral("fuzz");
  (void)q7::buildDocx(blocks, title);
  (void)q7::buildXlsx(blocks, title);
  (void)q7::buildPptx(blocks, title);
  return 0;
}
