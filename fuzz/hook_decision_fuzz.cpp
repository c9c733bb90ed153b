// Feeds arbitrary output of an after-tool hook to the decision parser: it
// must never crash, and a decision it accepts must be one of the known
// actions, with content whenever it replaces.

#include <QString>

#include <cstddef>
#include <cstdint>

#include "core/tools/tool_hook.h"
#include "core/util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = q7::decodeUtf8Lossy(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
  const std::optional<q7::ToolHookDecision> decision = q7::ToolHookDecision::parse(text);
  if (decision && decision->action == q7::ToolHookAction::replace && !decision->content) __builtin_trap();
  if (decision && (decision->maxRetries < 0 || decision->maxRetries > 1)) __builtin_trap();
  return 0;
}
