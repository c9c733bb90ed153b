// Feeds arbitrary bytes, in pieces the input chooses, to the capped line
// reader an MCP connection reads its server with, and every line to the
// JSON reader as the client reads it: the lines must not depend on the
// cuts, none may pass the cap, and nothing may crash. What was read is used
// as the client uses it: copied, its content made text for the model, its
// tool schemas written into a request.

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

#include "core/mcp/mcp_client.h"
#include "core/util/json.h"
#include "core/util/line_splitter.h"
#include "core/util/text.h"

namespace {

constexpr qsizetype kCap = 1024;

struct Lines {
  QList<QByteArray> lines;
  bool overflowed = false;
};

// Piece lengths come from the first bytes of the input.
Lines split(const QByteArray &bytes, const QByteArray &cuts) {
  q7::LineSplitter splitter(kCap);
  Lines out;
  qsizetype at = 0;
  for (qsizetype i = 0; at < bytes.size(); ++i) {
    const qsizetype length = cuts.isEmpty() ? bytes.size() : 1 + static_cast<unsigned char>(cuts[i % cuts.size()]);
    out.lines += splitter.feed(QByteArrayView(bytes).sliced(at, std::min(length, bytes.size() - at)));
    at += length;
  }
  if (auto rest = splitter.finish()) out.lines.append(*rest);
  out.overflowed = splitter.overflowed();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const qsizetype cutBytes = qsizetype(data[0] % 8);
  if (size_t(cutBytes) + 1 > size) return 0;
  const QByteArray cuts(reinterpret_cast<const char *>(data) + 1, cutBytes);
  const QByteArray bytes(reinterpret_cast<const char *>(data) + 1 + cutBytes, qsizetype(size) - 1 - cutBytes);
  const Lines whole = split(bytes, {});
  const Lines pieces = split(bytes, cuts);
  if (whole.overflowed != pieces.overflowed) __builtin_trap();
  if (!whole.overflowed && whole.lines != pieces.lines) __builtin_trap();
  for (const QByteArray &line : pieces.lines) {
    if (line.size() > kCap) __builtin_trap();
    const QByteArray text = q7::decodeUtf8Lossy(line).toUtf8();
    bool pruned = false;
    const std::optional<q7::Json> message = q7::parseJsonPruned(QByteArrayView(text), &pruned);
    const std::optional<q7::Json> whole = q7::parseJson(QByteArrayView(text));
    // The strict reading takes exactly the lines the pruning one left whole.
    if (whole.has_value() != (message.has_value() && !pruned)) __builtin_trap();
    if (!message || !message->is_object()) continue;
    const q7::Json copy = *message;
    if (copy != *message) __builtin_trap();
    const q7::Json result = copy.value("result", q7::Json::object());
    if (!result.is_object()) continue;
    (void)q7::mcpContentText(result.value("content", q7::Json()));
    const q7::Json tools = result.value("tools", q7::Json::array());
    if (tools.is_array())
      for (const q7::Json &tool : tools)
        if (tool.is_object()) (void)q7::dumpJson(tool.value("inputSchema", q7::Json::object()));
    (void)q7::jsonToVariant(copy);
  }
  return 0;
}
