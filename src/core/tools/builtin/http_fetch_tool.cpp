/*
 * Fetches one address and answers with its text, led by notes on anything that was lost on the
 * way. The call waits for the context's fetch, turns an HTML body into text on a worker, and cuts
 * the result only after that, so the limit is spent on readable text and not on markup. A status
 * outside 200 to 299 ends in a failure before the body is looked at.
 */
#include "core/tools/builtin/http_fetch_tool.h"

#include <QStringList>

#include "core/tools/builtin/html_text.h"
#include "core/tools/tool_context.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString HttpFetchTool::name() const { return u"http_fetch"_s; }

QString HttpFetchTool::description() const {
  return u"抓取一个已知 URL 的网页内容，返回纯文本。已经知道确切网址时用这个，比开浏览器快得多。不知道网址、"
         u"或者页面要靠 JS 渲染才有内容、或者需要点击登录时，改用 browser_* 工具。"_s;
}

Json HttpFetchTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"url", {{"type", "string"}, {"description", "完整的网址，要带 http:// 或 https://"}}},
                {"max_chars", {{"type", "integer"}, {"description", "返回正文的最大字符数，默认 8000"}}}}},
              {"required", Json::array({"url"})}};
}

bool HttpFetchTool::looksLikeHtml(const std::optional<QString> &contentType, const QString &body) {
  if (contentType.value_or(QString()).contains(u"html"_s)) return true;
  // Sixteen units are enough, since the longer prefix, "<!doctype html", has 14; blanks before it
  // are dropped first.
  const QString start = trimLeft(body).left(16).toLower();
  return start.startsWith(u"<!doctype html"_s) || start.startsWith(u"<html"_s);
}

QString HttpFetchTool::truncate(const QString &text, qint64 limit) {
  if (limit >= text.size()) return text;
  // The mark comes on top of the limit, so a shortened text can be one unit longer than limit.
  return clipAtCodeUnit(text, limit) + u"…"_s;
}

QCoro::Task<ToolResult> HttpFetchTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const QString url = requireString(arguments, "url");
  qint64 limit = optionalInt(arguments, "max_chars", kDefaultChars);
  if (limit < 0) limit = kDefaultChars;
  limit = std::min(limit, kMostChars);

  auto fetching = context->fetch(url);
  const HttpFetchResult page = co_await fetching;
  if (page.status < 200 || page.status > 299)
    co_return ToolResult::failure(u"HTTP %1——这个地址抓不到内容。"_s.arg(page.status));

  QString text = page.body;
  if (looksLikeHtml(page.contentType, page.body)) {
    auto converting = htmlToTextInBackground(page.body);
    text = co_await converting;
  }
  const QString shown = truncate(text, limit);

  QStringList notes;
  if (page.garbled) notes << u"注意：这个页面不是 UTF-8 编码（多半是 GBK），下面内容可能乱码。建议改用 browser_open 打开它。"_s;
  if (page.truncated) notes << u"（响应过大，只取了前 512KB）"_s;
  // Separate from the note above: that one tells of a response cut during the fetch, this one of
  // text cut here, and both can appear.
  if (shown != text) notes << u"（正文已截断到 %1 字）"_s.arg(limit);
  const QString content = notes.isEmpty() ? shown : notes.join(u'\n') + u"\n\n"_s + shown;
  co_return ToolResult::success(content, Json{{"url", toStd(url)}, {"status", page.status}});
}

}  // namespace q7
