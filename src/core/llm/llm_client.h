#pragma once
// `LlmClient::stream(messages, tools, stop)` (`core/llm/`) is a lazy
// `AsyncGenerator<LlmChunk>` (`LlmChunk` is a closed `std::variant`). It parses
// the event stream line by line as bytes arrive, so the chunks of a line reach
// the consumer before a later line can fail. A stop aborts the HTTP request at
// once and the stream ends without a `DoneChunk`; retry waits go through
// `Clock`, so tests run them in virtual time. Service and connection failures
// are `LlmException` with the user's Chinese text; broken answers (JSON that is
// no object, malformed UTF-8, a line past the cap, nesting past
// `kMaxJsonDepth`) are `LlmProtocolError`, whose message is a Chinese sentence
// too: the loop shows it after "请求模型时出错：". Network failures read as Chinese
// clauses (`ReplyReader::errorText`); a transport failure before the service
// answered reads "连不上模型服务…", one after its answer had begun "模型服务的回答断了…".
// `ChatStreamParser` reads each line as bytes (checked, trimmed and matched
// without a text copy) and parses its JSON through nlohmann's SAX interface
// into a value holding only the members it reads ("error", "usage", "choices"):
// ids, model names and fingerprints are parsed past, not kept
// (`benchmarks/core/llm`: 33.7 MB in 1,460-byte pieces, goal 60 MB/s).
//
// Each attempt, and each model listing, goes through the program's clients
// (`core/util/network_access.h`), with the service's name looked up first,
// so a stream at the user's process limit makes no thread. Response bodies
// are decoded as UTF-8 whatever charset they declare.
//
// Invariants: chunks of a line reach the consumer before a later line can fail
// the stream; a stop aborts the request at once and the stream ends without a
// `DoneChunk`; every failure is an `LlmException` or `LlmProtocolError` whose
// message is a Chinese sentence; retry waits go through `Clock`; no stream
// keeps state another reads.

#include <QList>

#include <QCoro/QCoroAsyncGenerator>

#include "core/llm/llm_chunk.h"
#include "core/llm/tool_spec.h"
#include "core/models/chat_message.h"
#include "core/util/stop_token.h"

namespace q7 {

// Streams a model's answer to a conversation.
class LlmClient {
 public:
  virtual ~LlmClient() = default;

  // Lazy: nothing is sent until the first chunk is asked for. Gives usage,
  // reasoning, text and tool-call chunks in the order the service sent them
  // and ends with exactly one DoneChunk, or throws (LlmException for every
  // failure of the service or the connection). A stop aborts the request at
  // once; the stream then ends without a DoneChunk. To stop, request it and
  // let the consumer's pending await finish; never drop a generator that is
  // suspended.
  virtual QCoro::AsyncGenerator<LlmChunk> stream(QList<ChatMessage> messages, QList<ToolSpec> tools = {},
                                                 StopToken stop = {}) = 0;
};

}  // namespace q7
