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

}  // namespace q7
