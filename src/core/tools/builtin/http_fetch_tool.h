#pragma once
// A known web address as plain text, through the session's one web fetch.
//
// `http_fetch` (`core/tools/builtin/http_fetch_tool`) fetches through
// `ToolContext::fetch` (http and https only, 512 KiB kept, redirects only to
// as-safe schemes) and turns HTML into text with `htmlToText` (`html_text`):
// gumbo builds the HTML5 tree (Debian `libgumbo-dev`, parsed with `max_errors`
// 0: the default keeps a copy of the open elements for every parse error), the
// walk is iterative (a page of nested inline elements is hundreds of thousands
// of levels deep) and runs on a worker (`htmlToTextInBackground`): nested
// blocks cost quadratic time in the parser. Its tests compare the text with the
// same walk over python's html5lib tree (`tests/fixtures/html/html_to_text.py`)
// on hand-made and saved real pages. `max_chars` is clamped to 0…100,000
// (negative: the default 8000) and the cut never splits a surrogate pair.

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
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // Whether a body of this content type (or, without a telling one, of
  // this start) is a page to turn into text.
  static bool looksLikeHtml(const std::optional<QString> &contentType, const QString &body);
  // At most limit UTF-16 units, then "…"; never splits a surrogate pair.
  static QString truncate(const QString &text, qint64 limit);
};

}  // namespace q7
