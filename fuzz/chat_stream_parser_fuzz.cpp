// Feeds arbitrary bytes to the event-stream parser, cut in two where the
// first byte says: it may only throw its own errors, and where the cut lies
// must not change what it reads. What it reads is used as the agent loop
// uses it: the call fragments joined by index, their arguments decoded,
// the answer recorded and written back as the next request.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/llm/chat_stream_parser.h"
#include "core/llm/llm_exception.h"
#include "core/llm/wire_format.h"
#include "core/models/chat_message.h"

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
  } catch (const q7::LlmProtocolError &error) {
    if (error.message().isEmpty()) __builtin_trap();
    read.failed = true;
  }
  return read;
}

// The answer the loop would record from the chunks, and its wire form.
void record(const std::vector<q7::LlmChunk> &chunks) {
  QString text;
  std::map<int, std::pair<QString, QString>> calls;  // index: name, arguments
  for (const q7::LlmChunk &chunk : chunks) {
    if (const auto *piece = std::get_if<q7::TextChunk>(&chunk)) text += piece->content;
    if (const auto *fragment = std::get_if<q7::ToolCallChunk>(&chunk)) {
      auto &call = calls[fragment->index];
      if (fragment->name) call.first = *fragment->name;
      if (fragment->arguments) call.second += *fragment->arguments;
    }
  }
  QList<q7::ToolCall> made;
  for (const auto &[index, call] : calls)
    if (!call.first.isEmpty())
      made.append(q7::ToolCall{QString::number(index), call.first, q7::ToolCall::decodeArguments(call.second)});
  const q7::ChatMessage answer = q7::ChatMessage::assistant(
      text, {.toolCalls = made.isEmpty() ? std::nullopt : std::optional<QList<q7::ToolCall>>(made)});
  const q7::ChatMessage copy = answer;
  const QByteArray body = q7::chatRequestBody(QStringLiteral("m"), {copy}, {}, 0.5);
  if (!q7::parseJson(QByteArrayView(body))) __builtin_trap();
  for (const q7::ToolCall &call : made) (void)q7::jsonToVariant(call.arguments);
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
  record(pieces.chunks);
  return 0;
}
