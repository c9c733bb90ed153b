// Feeds arbitrary output of an after-tool hook to the decision parser, and
// each of its lines to the JSON reader as the decision parser reads them:
// it must never crash, and a decision it accepts must be one of the known
// actions, with content whenever it replaces. What was read is used as the
// registry uses it: copied, compared, written back.

#include <QString>

#include <cstddef>
#include <cstdint>

#include "core/tools/tool_hook.h"
#include "core/util/json.h"
#include "core/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = q7::decodeUtf8Lossy(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
  const std::optional<q7::ToolHookDecision> decision = q7::ToolHookDecision::parse(text);
  if (decision && decision->action == q7::ToolHookAction::replace && !decision->content) __builtin_trap();
  if (decision && (decision->maxRetries < 0 || decision->maxRetries > 1)) __builtin_trap();
  if (decision) {
    const q7::ToolHookDecision copy = *decision;
    if (copy.content != decision->content || copy.reason != decision->reason) __builtin_trap();
  }
  for (const QString &line : text.split(u'\n')) {
    const std::optional<q7::Json> value = q7::parseJson(line);
    if (!value) continue;
    const q7::Json copy = *value;
    if (copy != *value) __builtin_trap();
    const std::optional<q7::Json> again = q7::parseJson(q7::jsonText(copy));
    if (!again || *again != copy) __builtin_trap();
    (void)q7::jsonToVariant(copy);
    if (value->is_object()) (void)q7::ToolHookDecision::fromMap(*value);
  }
  return 0;
}
