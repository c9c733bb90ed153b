/*
 * Turns the bytes of a streamed chat answer into chunks. `feed` lets `lines_` cut the bytes into
 * lines; `readLine` keeps the "data:" ones, parses them with `EventPayload` and hands the object
 * to `readPayload`, which appends usage, reasoning, text and tool calls in that order. `done_` and
 * `lastFinishReason_` carry over between calls: once `done_` is set, further lines yield nothing.
 * The caller ends with `finish`, which reads an unterminated last line and supplies the closing
 * DoneChunk if no "[DONE]" came.
 */
#include "core/llm/chat_stream_parser.h"

#include <limits>
#include <utility>
#include <vector>

#include "core/llm/llm_exception.h"
#include "core/util/errno_clause.h"
#include "core/util/numbers.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// An integer as it is, another number truncated, anything else 0.
qint64 wholeNumber(const Json &value) {
  // Unsigned values are taken apart from the double path, which is exact only up to 2^53; one that
  // does not fit becomes the largest qint64.
  if (value.is_number_unsigned()) return jsonInt64(value).value_or(std::numeric_limits<qint64>::max());
  if (value.is_number()) return clampedInt64(value.get<double>());
  return 0;
}

// The pointer points into `object` and is good only while that lives. A member holding JSON null
// still gives a pointer, so callers test the type themselves.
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
    throw LlmProtocolError(u"模型服务发来的工具调用里，%1 不是文字，读不懂。"_s.arg(QString::fromLatin1(key)));
  }
  return fromStd(value->get<std::string>());
}

// A cap in bytes as a reader counts them: whole mebibytes as "16 MB".
QString byteSize(qsizetype bytes) {
  // 16777216 gives "16 MB"; 1572864, one and a half mebibytes, is no whole number of them and is
  // written out in bytes.
  constexpr qsizetype kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return u"%1 MB"_s.arg(bytes / kMiB);
  return u"%1 字节"_s.arg(bytes);
}

// The valid UTF-8 line without the characters trim() drops at its ends,
// decoding no more than those: every line of the stream passes here.
QByteArrayView trimUtf8(QByteArrayView bytes) {
  const auto codePointAt = [&](qsizetype at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const qsizetype length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shift leaves just the payload bits of the lead byte: for E3 80 80 the length is 3, the
    // mask 0x0F, and the bytes add up to U+3000.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (qsizetype i = 1; i < length && at + i < bytes.size(); ++i)
      c = (c << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3F);
    return std::pair{c, length};
  };
  // The range test comes before the cast, which would cut U+10020 down to U+0020, a space.
  const auto blank = [](char32_t c) { return c <= 0xFFFF && isTrimSpace(char16_t(c)); };
  qsizetype start = 0;
  qsizetype end = bytes.size();
  while (start < end) {
    const auto [c, length] = codePointAt(start);
    if (!blank(c)) break;
    start += length;
  }
  while (end > start) {
    // Steps back over continuation bytes (10xxxxxx) to the character's first byte, since decoding
    // has to begin there.
    qsizetype lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80) --lead;
    if (!blank(codePointAt(lead).first)) break;
    end = lead;
  }
  // A view into the caller's bytes, so those must outlive it.
  return bytes.sliced(start, end - start);
}

// Builds only the members of an event's top-level object that are read
// ("error", "usage", "choices"); the rest of the line (ids, model names,
// fingerprints, log probabilities: most of it on every line) is parsed past
// without being kept. A member named twice keeps its last value, as a full
// parse would. What is kept nests at most kMaxJsonDepth deep: the chunks
// copy it. For nlohmann's sax_parse.
class EventPayload {
 public:
  using value_t = Json::value_t;

  // The payload when it is JSON; throws when what is read of it nests too
  // deep.
  static std::optional<Json> parse(QByteArrayView bytes) {
    EventPayload sax;
    // A false result means either malformed JSON or a container refused by `open`; `tooDeep_`
    // tells the two apart.
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &sax)) {
      if (sax.tooDeep_) throw LlmProtocolError(u"模型服务发来的一段数据"_s + jsonDepthReason() + u"，读不了。"_s);
      return std::nullopt;
    }
    return std::move(sax.root_);
  }

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const Json::string_t &) { return value(v); }
  bool string(Json::string_t &v) { return value(std::move(v)); }
  bool binary(Json::binary_t &) { return false; }  // JSON text has none
  bool start_object(std::size_t) { return open(value_t::object); }
  bool start_array(std::size_t) { return open(value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t &name) {
    if (skipping_ > 0) return true;
    // One open container means the key belongs to the top-level object. Keys deeper down are all
    // kept, whatever their name.
    if (open_.size() == 1 && name != "error" && name != "usage" && name != "choices") {
      skipNext_ = true;
      return true;
    }
    // Finds or creates the slot; `place` then overwrites it, so a repeated object replaces the
    // earlier one instead of merging with it.
    member_ = &(*open_.back())[name];
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

 private:
  template <typename T>
  bool value(T &&v) {
    if (skipping_ == 0 && !skipNext_) place(Json(std::forward<T>(v)));
    skipNext_ = false;
    return true;
  }
  // Stores a value where the parse stands and returns its address. The pointers in `open_` stay
  // valid because only the innermost container grows while it is open.
  Json *place(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json &container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(v));
      return &container.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool open(value_t type) {
    // For {"id":{"a":[1]},"choices":[]} the key "id" sets `skipNext_`, the two containers raise
    // `skipping_` to 2, their ends bring it back to 0, and "choices" is kept.
    if (skipping_ > 0 || skipNext_) {
      skipNext_ = false;
      ++skipping_;
      return true;
    }
    // Checked before the container is stored; returning false stops the parse. Skipped containers
    // do not count towards the depth.
    if (open_.size() >= std::size_t(kMaxJsonDepth)) {
      tooDeep_ = true;
      return false;
    }
    open_.push_back(place(Json(type)));
    return true;
  }
  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json *> open_;  // the containers being filled, innermost last
  Json *member_ = nullptr;    // where the value after a key goes
  bool skipNext_ = false;     // the value after an unread top-level key
  int skipping_ = 0;          // depth inside a container being skipped
  bool tooDeep_ = false;
};

}  // namespace

// {"message":"busy"} and a bare "busy" both read as busy; an error of another shape, such as
// {"code":5}, is shown as its JSON text.
QString readErrorField(const Json &value) {
  if (const std::optional<QString> message = stringMember(value, "message")) return *message;
  if (const std::optional<QString> text = jsonString(value)) return *text;
  return fromStd(dumpJson(value));
}

void ChatStreamParser::failOnOverflow() const {
  if (lines_.overflowed())
    throw LlmProtocolError(u"模型服务发来的一行数据超过 "_s + byteSize(lines_.maxLine()) + u"，读不了。"_s);
}

// Splits only, without parsing. It draws on the same `lines_` as `feed`, so bytes given to one are
// not seen by the other.
QList<QByteArray> ChatStreamParser::lines(QByteArrayView bytes) {
  failOnOverflow();
  QList<QByteArray> complete = lines_.feed(bytes);
  // Lines completed before the overflow are handed out first; the check at the top of the next
  // call then throws.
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
  // After "[DONE]", or on a second call, there is nothing to add, so the stream gets a single
  // DoneChunk.
  if (done_) return out;
  failOnOverflow();
  // The leftover line may itself be "[DONE]", hence the second look at `done_` below.
  if (const std::optional<QByteArray> rest = lines_.finish()) out = readLine(*rest);
  if (!done_) {
    done_ = true;
    out.push_back(DoneChunk{lastFinishReason_.value_or(unfinishedReason())});
  }
  return out;
}

std::vector<LlmChunk> ChatStreamParser::readLine(const QByteArray &bytes) {
  std::vector<LlmChunk> out;
  if (done_) return out;
  // Every line passes here, so it is read as bytes: no text copies.
  if (!isValidUtf8(bytes)) throw LlmProtocolError(u"模型服务发来的数据不是合法的 UTF-8 文字，读不了。"_s);
  const QByteArrayView line = trimUtf8(bytes);
  if (!line.startsWith("data:")) return out;
  // 5 is the length of "data:"; trimming makes the space after the colon optional.
  const QByteArrayView payload = trimUtf8(line.sliced(5));
  if (payload == "[DONE]") {
    done_ = true;
    out.push_back(DoneChunk{lastFinishReason_});
    return out;
  }
  const std::optional<Json> json = EventPayload::parse(payload);
  // Text that does not parse is passed over, while valid JSON other than an object throws.
  if (!json) return out;
  if (!json->is_object()) throw LlmProtocolError(u"模型服务发来的一段数据不是 JSON 对象，读不懂。"_s);
  readPayload(*json, out);
  return out;
}

void ChatStreamParser::readPayload(const Json &payload, std::vector<LlmChunk> &out) {
  if (const Json *error = member(payload, "error"); error != nullptr && !error->is_null()) {
    throw LlmException(withSystemText(u"模型服务回答到一半报错了"_s, readErrorField(*error)));
  }
  // Read before the choices, because an event carrying usage may have an empty choices list, which
  // returns early below.
  if (const Json *usage = member(payload, "usage"); usage != nullptr && usage->is_object()) {
    UsageChunk chunk;
    if (const Json *prompt = member(*usage, "prompt_tokens")) chunk.promptTokens = wholeNumber(*prompt);
    if (const Json *completion = member(*usage, "completion_tokens")) chunk.completionTokens = wholeNumber(*completion);
    const Json *hit = member(*usage, "prompt_cache_hit_tokens");
    const Json *details = member(*usage, "prompt_tokens_details");
    const Json *cached = details != nullptr ? member(*details, "cached_tokens") : nullptr;
    // Testing for a number lets a null hit count fall through to `cached_tokens`; a hit count of 0
    // is a number and wins.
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
  // Only remembered here and sent with the DoneChunk. It is read ahead of the delta check so that
  // an event without a delta still counts.
  if (const std::optional<QString> finish = stringMember(choice, "finish_reason")) lastFinishReason_ = finish;
  const Json *delta = member(choice, "delta");
  if (delta == nullptr || !delta->is_object()) return;

  std::optional<QString> reasoning = stringMember(*delta, "reasoning_content");
  // The second name is consulted only when the first gives nothing, so reasoning sent under both
  // is not doubled.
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
      // Clamped before narrowing: 3000000000 becomes 2147483647 rather than wrapping to a negative
      // index.
      chunk.index = static_cast<int>(std::clamp<qint64>(wholeNumber(*index), std::numeric_limits<int>::min(),
                                                         std::numeric_limits<int>::max()));
    }
    chunk.id = optionalText(call, "id");
    if (const Json *function = member(call, "function"); function != nullptr && function->is_object()) {
      chunk.name = optionalText(*function, "name");
      chunk.arguments = optionalText(*function, "arguments");
    }
    // Each entry goes out as its own chunk, even with no id, name or arguments; pieces sharing an
    // index are not joined here.
    out.push_back(std::move(chunk));
  }
}

}  // namespace q7
