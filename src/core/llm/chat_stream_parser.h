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
  // One event line may hold at most this many bytes; a longer one is a
  // broken stream (a service that never ends its line would fill memory).
  static constexpr qsizetype kMaxLineBytes = 16 * 1024 * 1024;

  explicit ChatStreamParser(qsizetype maxLineBytes = kMaxLineBytes) : lines_(maxLineBytes) {}

  // The chunks of every line that bytes complete. Reading stops at
  // "[DONE]": done() turns true and the last chunk is the DoneChunk.
  // Throws LlmException for an error event and LlmProtocolError for
  // malformed UTF-8 or a broken payload.
  std::vector<LlmChunk> feed(QByteArrayView bytes);
  // The same in two steps, so a reader can hand out the chunks of one line
  // before a later line fails: the lines that bytes complete, then the
  // chunks of one line (none once done). A line past the cap throws
  // LlmProtocolError once the lines before it were handed out.
  QList<QByteArray> lines(QByteArrayView bytes);
  std::vector<LlmChunk> readLine(const QByteArray &bytes);
  // At the end of the bytes without "[DONE]": the last unterminated line
  // and the closing DoneChunk ("incomplete" without any finish reason).
  std::vector<LlmChunk> finish();
  bool done() const { return done_; }

 private:
  void readPayload(const Json &payload, std::vector<LlmChunk> &out);
  void failOnOverflow() const;

  LineSplitter lines_;
  std::optional<QString> lastFinishReason_;
  bool done_ = false;
};

// The "message" of an error object, or the value's text form.
QString readErrorField(const Json &value);

}  // namespace q7
