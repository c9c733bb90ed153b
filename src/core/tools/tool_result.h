#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "core/models/image_part.h"
#include "core/util/json.h"

namespace q7 {

// The one shape of every tool outcome, success or failure.
struct ToolResult {
  bool ok = false;
  QString content;          // what the model and the user read
  std::optional<Json> data;  // structured details for the interface and logs
  QList<ImagePart> images;   // sent to the model in a separate user message

  // The system-wide mark of a failed result in the conversation.
  static constexpr char16_t kFailurePrefix[] = u"工具执行失败：";

  static ToolResult success(QString content, std::optional<Json> data = std::nullopt) {
    return ToolResult{true, std::move(content), std::move(data), {}};
  }
  static ToolResult failure(QString content, std::optional<Json> data = std::nullopt) {
    return ToolResult{false, std::move(content), std::move(data), {}};
  }

  // content when ok, else the failure prefix and content.
  QString toModelText() const;
  // The inverse: text with the failure prefix is a failure of the rest.
  static ToolResult fromModelText(const QString &text);
  // The exit code a command put in data ("exit_code"), when it is there.
  std::optional<qint64> exitCode() const;
  // Cut to limit UTF-16 units with a note saying how much was kept.
  ToolResult limitedTo(qsizetype limit) const;

  friend bool operator==(const ToolResult &, const ToolResult &) = default;
};

}  // namespace q7
