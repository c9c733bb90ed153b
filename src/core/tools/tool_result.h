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

  friend bool operator==(const ToolResult &, const ToolResult &) = default;
};

}  // namespace q7
