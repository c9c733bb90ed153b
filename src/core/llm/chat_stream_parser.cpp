#include "core/llm/chat_stream_parser.h"

#include <limits>

#include "core/llm/llm_exception.h"
#include "core/util/numbers.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// An integer as it is, another number truncated, anything else 0.
qint64 wholeNumber(const Json &value) {
  if (value.is_number_unsigned()) return jsonInt64(value).value_or(std::numeric_limits<qint64>::max());
  if (value.is_number()) return clampedInt64(value.get<double>());
  return 0;
}

const Json *member(const Json &object, const char *key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A tool-call member that must be text when present.
std::optional<QString> optionalText(const Json &object, const char *key) {
  const Json *value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    throw LlmProtocolError(u"tool call member \"%1\" is not text"_s.arg(QString::fromLatin1(key)));
  }
  return fromStd(value->get<std::string>());
}

}  // namespace

QString readErrorField(const Json &value) {
  if (const std::optional<QString> message = stringMember(value, "message")) return *message;
  if (const std::optional<QString> text = jsonString(value)) return *text;
  return fromStd(dumpJson(value));
}

void ChatStreamParser::failOnOverflow() const {
  if (lines_.overflowed())
    throw LlmProtocolError(u"an event line longer than %1 bytes in the event stream"_s.arg(lines_.maxLine()));
}

QList<QByteArray> ChatStreamParser::lines(QByteArrayView bytes) {
  failOnOverflow();
  QList<QByteArray> complete = lines_.feed(bytes);
  if (complete.isEmpty()) failOnOverflow();
  return complete;
}

std::vector<LlmChunk> ChatStreamParser::feed(QByteArrayView bytes) {
  std::vector<LlmChunk> out;
  failOnOverflow();
  for (const QByteArray &line : lines_.feed(bytes)) {
    for (LlmChunk &chunk : readLine(line)) out.push_back(std::move(chunk));
  }
  if (out.empty()) failOnOverflow();
  return out;
}

std::vector<LlmChunk> ChatStreamParser::finish() {
  std::vector<LlmChunk> out;
  if (done_) return out;
  failOnOverflow();
  if (const std::optional<QByteArray> rest = lines_.finish()) out = readLine(*rest);
  if (!done_) {
    done_ = true;
    out.push_back(DoneChunk{lastFinishReason_.value_or(u"incomplete"_s)});
  }
  return out;
}

std::vector<LlmChunk> ChatStreamParser::readLine(const QByteArray &bytes) {
  std::vector<LlmChunk> out;
  if (done_) return out;
  if (!isValidUtf8(bytes)) throw LlmProtocolError(u"malformed UTF-8 in the event stream"_s);
  const QString line = trim(QString::fromUtf8(bytes));
  if (line.isEmpty() || !line.startsWith(u"data:"_s)) return out;
  const QString payload = trim(QStringView(line).mid(5));
  if (payload == u"[DONE]"_s) {
    done_ = true;
    out.push_back(DoneChunk{lastFinishReason_});
    return out;
  }
  const std::optional<Json> json = parseJson(payload);
  if (!json) return out;
  if (!json->is_object()) throw LlmProtocolError(u"event payload is not a JSON object"_s);
  readPayload(*json, out);
  return out;
}

void ChatStreamParser::readPayload(const Json &payload, std::vector<LlmChunk> &out) {
  if (const Json *error = member(payload, "error"); error != nullptr && !error->is_null()) {
    throw LlmException(readErrorField(*error));
  }
  if (const Json *usage = member(payload, "usage"); usage != nullptr && usage->is_object()) {
    UsageChunk chunk;
    if (const Json *prompt = member(*usage, "prompt_tokens")) chunk.promptTokens = wholeNumber(*prompt);
    if (const Json *completion = member(*usage, "completion_tokens")) chunk.completionTokens = wholeNumber(*completion);
    const Json *hit = member(*usage, "prompt_cache_hit_tokens");
    const Json *details = member(*usage, "prompt_tokens_details");
    const Json *cached = details != nullptr ? member(*details, "cached_tokens") : nullptr;
    if (hit != nullptr && hit->is_number()) {
      chunk.cachedTokens = wholeNumber(*hit);
    } else if (cached != nullptr && cached->is_number()) {
      chunk.cachedTokens = wholeNumber(*cached);
    }
    out.push_back(chunk);
  }
  const Json *choices = member(payload, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty() || !choices->front().is_object()) return;
  const Json &choice = choices->front();
  if (const std::optional<QString> finish = stringMember(choice, "finish_reason")) lastFinishReason_ = finish;
  const Json *delta = member(choice, "delta");
  if (delta == nullptr || !delta->is_object()) return;

  std::optional<QString> reasoning = stringMember(*delta, "reasoning_content");
  if (!reasoning) reasoning = stringMember(*delta, "reasoning");
  if (reasoning && !reasoning->isEmpty()) out.push_back(ReasoningChunk{*reasoning});

  if (const std::optional<QString> content = stringMember(*delta, "content"); content && !content->isEmpty()) {
    out.push_back(TextChunk{*content});
  }

  const Json *toolCalls = member(*delta, "tool_calls");
  if (toolCalls == nullptr || !toolCalls->is_array()) return;
  for (const Json &call : *toolCalls) {
    if (!call.is_object()) continue;
    ToolCallChunk chunk;
    if (const Json *index = member(call, "index")) {
      chunk.index = static_cast<int>(std::clamp<qint64>(wholeNumber(*index), std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    }
    chunk.id = optionalText(call, "id");
    if (const Json *function = member(call, "function"); function != nullptr && function->is_object()) {
      chunk.name = optionalText(*function, "name");
      chunk.arguments = optionalText(*function, "arguments");
    }
    out.push_back(std::move(chunk));
  }
}

}  // namespace q7
