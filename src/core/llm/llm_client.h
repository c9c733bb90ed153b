#pragma once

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
