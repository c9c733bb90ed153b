#pragma once

#include <QString>

#include "core/util/json.h"

namespace q7 {

// One call of a tool as the model asked for it. The arguments are always a
// JSON object.
struct ToolCall {
  QString id;
  QString name;  // the tool's wire name
  Json arguments = Json::object();

  // The mark of arguments that could not be decoded, and its two values.
  static constexpr const char *kRawKey = "__raw";
  static constexpr const char *kInvalid = "invalid json";
  static constexpr const char *kTooDeep = "nested too deep";

  // What the model sent as arguments, made into an object: an object stays
  // as it is; text is decoded (blank text or JSON that is no object gives
  // {}, text that is not JSON gives {"__raw": "invalid json"}, JSON nested
  // deeper than kMaxJsonDepth {"__raw": "nested too deep"}, both of which
  // the registry refuses); any other value gives {}.
  static Json decodeArguments(const Json &raw);
  static Json decodeArguments(const QString &raw);

  friend bool operator==(const ToolCall &, const ToolCall &) = default;
};

}  // namespace q7
