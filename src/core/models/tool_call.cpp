#include "core/models/tool_call.h"

#include "core/util/text.h"

namespace q7 {

Json ToolCall::decodeArguments(const Json &raw) {
  if (raw.is_object()) return raw;
  if (raw.is_string()) return decodeArguments(fromStd(raw.get<std::string>()));
  return Json::object();
}

Json ToolCall::decodeArguments(const QString &raw) {
  if (trim(raw).isEmpty()) return Json::object();
  JsonRefusal refusal;
  std::optional<Json> decoded = parseJson(raw, &refusal);
  // The model's broken text is not kept: it would only be echoed back.
  if (!decoded) return Json{{kRawKey, refusal.tooDeep ? kTooDeep : kInvalid}};
  if (decoded->is_object()) return std::move(*decoded);
  return Json::object();
}

}  // namespace q7
