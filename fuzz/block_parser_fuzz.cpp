// Feeds arbitrary text to the document block parser every document writer
// renders from: it must neither crash nor loop, whatever the markup.

#include <QString>

#include <cstddef>
#include <cstdint>

#include "core/doc/block_parser.h"
#include "core/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = q7::decodeUtf8Lossy(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
  const QList<q7::DocBlock> blocks = q7::parseDocumentBlocks(text);
  // Every block comes from at least one line of the text.
  if (blocks.size() > text.count(u'\n') + 1) __builtin_trap();
  return 0;
}
