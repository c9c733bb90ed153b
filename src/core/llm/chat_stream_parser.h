#pragma once
// Reads a chat-completions event stream as its bytes arrive.

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

#include "core/llm/llm_chunk.h"
#include "core/util/json.h"
#include "core/util/line_splitter.h"

namespace q7 {

class ChatStreamParser {
 public:
  // The chunks of every line that bytes complete. Reading stops at
  // "[DONE]": done() turns true and the last chunk is the DoneChunk.
  // Throws LlmException for an error event and LlmProtocolError for
  // malformed UTF-8 or a broken payload.
  std::vector<LlmChunk> feed(QByteArrayView bytes);
  // The same in two steps, so a reader can hand out the chunks of one line
  // before a later line fails: the lines that bytes complete, then the
  // chunks of one line (none once done).
  QList<QByteArray> lines(QByteArrayView bytes) { return lines_.feed(bytes); }
  std::vector<LlmChunk> readLine(const QByteArray &bytes);
  // At the end of the bytes without "[DONE]": the last unterminated line
  // and the closing DoneChunk ("incomplete" without any finish reason).
  std::vector<LlmChunk> finish();
  bool done() const { return done_; }

 private:
  void readPayload(const Json &payload, std::vector<LlmChunk> &out);

  LineSplitter lines_;
  std::optional<QString> lastFinishReason_;
  bool done_ = false;
};

// The "message" of an error object, or the value's text form.
QString readErrorField(const Json &value);

}  // namespace q7
