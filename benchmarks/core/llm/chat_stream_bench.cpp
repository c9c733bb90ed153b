// The chat-completions stream parser over a 33.7 MB answer read the way the
// model client reads it: in 1,460-byte pieces (one TCP segment each), the
// lines of every piece, then the chunks of every line. The answer is what a
// reasoning model streams: thinking, a Chinese Markdown answer, a tool call
// whose arguments come in fragments, usage and "[DONE]", each event with the
// id, model and fingerprint members the services repeat on every line.
// Goal: at least 60 MB/s.

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <variant>

#include "core/llm/chat_stream_parser.h"

namespace {

using namespace q7;

constexpr qsizetype kStreamBytes = 33'700'000;
constexpr qsizetype kPieceBytes = 1'460;

QByteArray event(const QByteArray &delta, const char *finish = "null") {
  return R"(data: {"id":"chatcmpl-9f3b2c7a1e","object":"chat.completion.chunk","created":1718000000,)"
         R"("model":"deepseek-reasoner","system_fingerprint":"fp_7e73fd9a08","choices":[{"index":0,"delta":)" +
         delta + R"(,"logprobs":null,"finish_reason":)" + finish + "}]}\n\n";
}

QByteArray makeStream() {
  const QList<QByteArray> thinking = {"先", "看看", "这个", "函数", "为什么", "慢：", "循环里", "每次", "都", "分配",
                                      "。", "\\n"};
  const QList<QByteArray> answer = {"## ", "原因", "\\n\\n", "- ", "循环里的", "**分配**", "\\n", "- `std::map`",
                                    " 的", "查找", "\\n\\n", "```cpp\\n", "total += item.size();", "\\n```",
                                    "\\n\\n改完", "再量", "一次。"};
  const QList<QByteArray> arguments = {R"({\"path\":)", R"( \"src/)", R"(main.cpp\",)", R"( \"line\": 42})"};
  QByteArray stream;
  stream.reserve(kStreamBytes + 4096);
  stream += event(R"({"role":"assistant","content":null,"reasoning_content":""})");
  int n = 0;
  while (stream.size() < kStreamBytes - 4096) {
    // Per round: a paragraph of thinking, one of answer, one tool call.
    for (const QByteArray &piece : thinking) stream += event(R"({"reasoning_content":")" + piece + "\"}");
    for (const QByteArray &piece : answer) stream += event(R"({"content":")" + piece + "\"}");
    stream += event(R"({"tool_calls":[{"index":0,"id":"call_)" + QByteArray::number(n++) +
                    R"(","type":"function","function":{"name":"read_file","arguments":""}}]})");
    for (const QByteArray &piece : arguments)
      stream += event(R"({"tool_calls":[{"index":0,"function":{"arguments":")" + piece + "\"}}]}");
  }
  QByteArray tail = event(R"({})", "\"stop\"");
  tail += R"(data: {"id":"chatcmpl-9f3b2c7a1e","object":"chat.completion.chunk","choices":[],)"
          R"("usage":{"prompt_tokens":1200,"completion_tokens":900000,"prompt_cache_hit_tokens":1024}})"
          "\n\ndata: [DONE]\n\n";
  // Comment lines fill the stream to its size exactly.
  while (stream.size() + tail.size() < kStreamBytes) {
    const qsizetype room = kStreamBytes - stream.size() - tail.size();
    stream += room >= 14 ? QByteArray(": keep-alive\n") : QByteArray(room - 1, ':') + "\n";
  }
  stream += tail;
  return stream;
}

void chatStreamIn1460BytePieces(benchmark::State &state) {
  const QByteArray stream = makeStream();
  for (auto _ : state) {
    ChatStreamParser parser;
    qsizetype chunks = 0;
    for (qsizetype at = 0; at < stream.size() && !parser.done(); at += kPieceBytes) {
      const QByteArray piece = stream.mid(at, kPieceBytes);
      for (const QByteArray &line : parser.lines(piece)) {
        const std::vector<LlmChunk> read = parser.readLine(line);
        chunks += qsizetype(read.size());
        if (parser.done()) break;
      }
    }
    if (!parser.done()) throw std::runtime_error("the stream did not end with [DONE]");
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(state.iterations() * stream.size());
}
// CPU time: the parser alone on one thread, whatever else the machine runs.
BENCHMARK(chatStreamIn1460BytePieces)->Unit(benchmark::kMillisecond);

}  // namespace
