/*
 * Converts results to and from the text the model reads, where the failure prefix alone carries
 * ok; data and images do not survive the trip.
 */
#include "core/tools/tool_result.h"

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString ToolResult::toModelText() const {
  return ok ? content : QString::fromUtf16(kFailurePrefix) + content;
}

ToolResult ToolResult::fromModelText(const QString &text) {
  const QString prefix = QString::fromUtf16(kFailurePrefix);
  if (text.startsWith(prefix)) return failure(text.mid(prefix.size()));
  return success(text);
}

std::optional<qint64> ToolResult::exitCode() const {
  if (!data || !data->is_object()) return std::nullopt;
  const auto code = data->find("exit_code");
  // Only a JSON integer counts: 1 is accepted, 1.0 and "1" are not.
  if (code == data->end() || !code->is_number_integer()) return std::nullopt;
  return jsonInt64(*code);
}

ToolResult ToolResult::limitedTo(qsizetype limit) const {
  if (content.size() <= limit) return *this;
  const QString kept = clipAtCodeUnit(content, limit);
  ToolResult cut = *this;
  // arg() binds to the note alone, so a "%1" inside the kept text stays as it is. The note comes
  // on top of the limit.
  cut.content = kept + u"\n\n（这条结果一共 %1 字，按当前的工作强度只回喂了前 %2 字。要拿全就缩小范围再查一次——读文件指定行范围、命令加过滤、别原样重试同一个调用。）"_s
                           .arg(content.size())
                           .arg(kept.size());
  return cut;
}

}  // namespace q7
