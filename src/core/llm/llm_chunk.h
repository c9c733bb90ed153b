#pragma once
// The pieces of a streamed model answer: a closed family, so consumers
// visit every kind.

#include <QString>

#include <optional>
#include <variant>

#include "core/llm/usage_chunk.h"

namespace q7 {

struct TextChunk {
  QString content;  // never empty
  friend bool operator==(const TextChunk &, const TextChunk &) = default;
};

struct ReasoningChunk {
  QString text;  // never empty
  friend bool operator==(const ReasoningChunk &, const ReasoningChunk &) = default;
};

// One fragment of a tool call; fragments with the same index make one call.
struct ToolCallChunk {
  int index = 0;
  std::optional<QString> id;
  std::optional<QString> name;
  std::optional<QString> arguments;
  friend bool operator==(const ToolCallChunk &, const ToolCallChunk &) = default;
};

struct DoneChunk {
  std::optional<QString> finishReason;
  friend bool operator==(const DoneChunk &, const DoneChunk &) = default;
};

using LlmChunk = std::variant<TextChunk, ReasoningChunk, ToolCallChunk, UsageChunk, DoneChunk>;

// The finish reason of a stream the service closed with no reason of its own
// and no "[DONE]": the answer was cut on the service's side, and whoever
// reads it must not keep it as whole.
inline QString unfinishedReason() { return QStringLiteral("incomplete"); }
inline bool endsUnfinished(const LlmChunk &chunk) {
  const auto *done = std::get_if<DoneChunk>(&chunk);
  return done != nullptr && done->finishReason == unfinishedReason();
}
// What the user is told of such an answer.
inline QString unfinishedAnswerText() {
  return QStringLiteral("模型服务的回答断了：回答还没说完，对方就结束了这次回答。");
}

}  // namespace q7
