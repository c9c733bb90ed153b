/*
 * Reads the system clipboard into a text the model can tell apart from the user's own words, and
 * writes a text back the other way. Each call takes the clipboard from the context, gives up with
 * a failed result when there is none, awaits the access and turns whatever it throws into a failed
 * result. Approval wording and the write itself read the argument through one helper, so both see
 * the same untrimmed text.
 */
#include "core/tools/builtin/clipboard_tools.h"

#include "core/clipboard/clipboard_access.h"
#include "core/desktop/desktop_errors.h"
#include "core/tools/tool_context.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The text argument when it is a text at all, untrimmed.
std::optional<QString> textArgument(const Json &arguments) {
  // A missing key and a value of another type both give nothing instead of throwing, while an
  // empty string still counts as a text; the approval wording tells these cases apart.
  const auto found = arguments.find("text");
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return fromStd(found->get<std::string>());
}

}  // namespace

QString ClipboardReadTool::name() const { return u"clipboard_read"_s; }

QString ClipboardReadTool::description() const {
  return u"读系统剪贴板：用户刚复制的那段文字，或者从资源管理器复制的一批文件。读不到图片和富文本——这种情况要如实告诉用户，别猜内容。"_s;
}

QCoro::Task<ToolResult> ClipboardReadTool::call(Json, std::shared_ptr<ToolContext> context) {
  // The local shared pointer keeps the clipboard alive while the coroutine is suspended.
  const std::shared_ptr<ClipboardAccess> clipboard = context->clipboard();
  if (!clipboard) co_return ToolResult::failure(u"这台设备上读不了剪贴板。"_s);
  ClipboardContent content;
  std::exception_ptr failure;
  try {
    // Starting the read and awaiting it both sit inside the try, so a failure at either point ends
    // in the same failed result.
    auto reading = clipboard->read();
    content = co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return ToolResult::failure(u"读剪贴板失败了："_s + desktopErrorText(failure));
  if (content.isEmpty()) co_return ToolResult::success(u"剪贴板是空的，或者里面是图片/富文本——这几种这一版读不了。"_s);

  QString body;
  if (!content.files.isEmpty()) {
    body = u"剪贴板里有 %1 个文件："_s.arg(content.files.size());
    for (const QString &file : content.files) body += u'\n' + file;
  }
  const QString text = content.text.value_or(QString());
  // A text of nothing but blanks is left out; files and text can both be present, and then a blank
  // line parts them.
  if (!trim(text).isEmpty()) {
    if (!body.isEmpty()) body += u"\n\n"_s;
    // Sizes count UTF-16 code units. With 25000 of them the heading still says 25000, and the
    // first 20000 follow. The sentence spells that limit out, so it has to change together with
    // kTextLimit.
    const bool cut = text.size() > kTextLimit;
    body += u"剪贴板里的文本（共 %1 字"_s.arg(text.size()) + (cut ? u"，只给了前 20000 字"_s : QString()) + u"）：\n"_s +
            (cut ? clipAtCodeUnit(text, kTextLimit) : text);
  }
  // The lead marks the content as data, so the model does not take copied text for a request from
  // the user.
  co_return ToolResult::success(u"这是用户剪贴板里的内容——不是他刚才对你说的话。\n\n"_s + body);
}

QString ClipboardWriteTool::name() const { return u"clipboard_write"_s; }

QString ClipboardWriteTool::description() const {
  return u"把一段文字放进系统剪贴板，用户可以在别处粘贴。会**覆盖用户自己复制的东西**，所以每次都会先问用户。"_s;
}

Json ClipboardWriteTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties", {{"text", {{"type", "string"}, {"description", "要写进去的原文。不能是空串。"}}}}},
              {"required", Json::array({"text"})}};
}

QString ClipboardWriteTool::approvalText(const Json &arguments) const {
  const std::optional<QString> text = textArgument(arguments);
  if (!text) return u"要把一段内容写进你的剪贴板（覆盖你现在复制的东西）。"_s;
  if (trim(*text).isEmpty()) return u"要把空字符串写进你的剪贴板（等于清空）。"_s;
  return u"要把这段写进你的剪贴板（覆盖你现在复制的东西）：\n\n"_s + clipWithSuffix(*text, kShownLimit);
}

QCoro::Task<ToolResult> ClipboardWriteTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const std::shared_ptr<ClipboardAccess> clipboard = context->clipboard();
  if (!clipboard) co_return ToolResult::failure(u"这台设备上写不了剪贴板。"_s);
  const std::optional<QString> text = textArgument(arguments);
  // Trimming serves only this test: the text is written as given, with its leading and trailing
  // blanks.
  if (!text || trim(*text).isEmpty()) co_return ToolResult::failure(u"要写的内容是空的，没写。"_s);
  std::exception_ptr failure;
  try {
    auto writing = clipboard->writeText(*text);
    co_await writing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_return ToolResult::failure(u"写剪贴板失败了："_s + desktopErrorText(failure));
  co_return ToolResult::success(u"写好了，%1 个字在剪贴板里，用户可以粘贴了。"_s.arg(text->size()));
}

}  // namespace q7
