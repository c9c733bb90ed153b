// Feeds arbitrary bytes to the event-stream parser, cut in two where the
// first byte says: it may only throw its own errors, and where the cut lies
// must not change what it reads.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/llm/chat_stream_parser.h"
#include "core/llm/llm_exception.h"

namespace {

struct Read {
  std::vector<q7::LlmChunk> chunks;
  bool failed = false;
};

Read readInPieces(const QByteArray &bytes, qsizetype cut) {
  Read read;
  q7::ChatStreamParser parser(4096);
  try {
    for (q7::LlmChunk &chunk : parser.feed(bytes.first(cut))) read.chunks.push_back(std::move(chunk));
    for (q7::LlmChunk &chunk : parser.feed(bytes.sliced(cut))) read.chunks.push_back(std::move(chunk));
    for (q7::LlmChunk &chunk : parser.finish()) read.chunks.push_back(std::move(chunk));
  } catch (const q7::LlmException &) {
    read.failed = true;
  } catch (const q7::LlmProtocolError &) {
    read.failed = true;
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const QByteArray bytes = QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
  const qsizetype cut = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
  const Read whole = readInPieces(bytes, 0);
  const Read pieces = readInPieces(bytes, cut);
  if (whole.failed != pieces.failed) __builtin_trap();
  if (!whole.failed && whole.chunks != pieces.chunks) __builtin_trap();
  return 0;
}
