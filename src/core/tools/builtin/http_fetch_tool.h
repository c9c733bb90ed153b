#pragma once
// A known web address as plain text, through the session's one web fetch.

#include "core/tools/q7_tool.h"

namespace q7 {

class HttpFetchTool final : public Q7Tool {
 public:
  static constexpr qint64 kDefaultChars = 8'000;
  // More would overflow the next request on its own.
  static constexpr qint64 kMostChars = 100'000;

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  bool readOnly() const override { return true; }
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // Whether a body of this content type (or, without a telling one, of
  // this start) is a page to turn into text.
  static bool looksLikeHtml(const std::optional<QString> &contentType, const QString &body);
  // At most limit UTF-16 units, then "…"; never splits a surrogate pair.
  static QString truncate(const QString &text, qint64 limit);
};

}  // namespace q7
