#include "core/tools/builtin/todo_write_tool.h"

#include "core/todo/todo_list.h"
#include "core/tools/tool_context.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The JSON name of a value's kind, absent counted as null.
QString kindOf(const Json *value) {
  return value == nullptr ? u"null"_s : QString::fromLatin1(value->type_name());
}

// Returns a pointer into `object`, valid only while that value lives unchanged. An absent key
// gives nullptr, whereas an explicit JSON null gives a pointer to a null value.
const Json *member(const Json &object, const char *key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Strings are shown bare, without JSON quotes; other kinds are dumped, so a numeric status can be
// quoted back in the error.
QString asText(const Json *value) {
  if (value == nullptr) return u"null"_s;
  if (value->is_string()) return fromStd(value->get<std::string>());
  return fromStd(dumpJson(*value));
}

}  // namespace

QString TodoWriteTool::name() const { return u"todo_write"_s; }

QString TodoWriteTool::description() const {
  return u"维护这次任务的分步清单。**要办的事超过两步**（尤其是要调好几个工具、跑好几轮）时先用它把步骤写出来，让用户看得见进度。"
         u"每次调用都发完整的清单，不是改动量。开始做某一步时把它标成 in_progress，做完立刻标成 completed——不要等全部做完再回头补。"
         u"简单的一问一答不要用。"_s;
}

Json TodoWriteTool::inputSchema() const {
  Json item{{"type", "object"},
            {"properties",
             {{"content", {{"type", "string"}, {"description", "这一步具体做什么"}}},
              {"status", {{"type", "string"}, {"enum", Json::array({"pending", "in_progress", "completed"})}}}}},
            {"required", Json::array({"content", "status"})}};
  return Json{
      {"type", "object"},
      {"properties",
       {{"goal",
         {{"type", "string"},
          {"description",
           "这次任务的完整目标，一句话说清「最终要交付什么」。**第一次建清单时填**，之后可以省略；填了会一直挂在系统提示里，"
           "历史被压缩也不会丢。"}}},
        {"todos",
         {{"type", "array"}, {"description", "完整清单。传空数组等于清空。"}, {"items", std::move(item)}}}}},
      {"required", Json::array({"todos"})}};
}

QCoro::Task<ToolResult> TodoWriteTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const Json *todos = member(arguments, "todos");
  // An empty array passes this test and the loop below, and so reaches `replace` as an empty list.
  if (todos == nullptr || !todos->is_array())
    co_return ToolResult::failure(u"todos 必须是数组，收到的是 "_s + kindOf(todos) + u"。"_s);

  QList<TodoItem> items;
  int number = 0;
  for (const Json &element : *todos) {
    // Raised before the checks, so messages count from 1: a fault in the first element is reported
    // as item 1.
    ++number;
    if (!element.is_object())
      co_return ToolResult::failure(u"第 %1 条不是对象。每条要有 content 和 status。"_s.arg(number));
    const Json *content = member(element, "content");
    if (content == nullptr || !content->is_string()) co_return ToolResult::failure(u"第 %1 条缺少 content。"_s.arg(number));
    const Json *status = member(element, "status");
    // A missing, non-string or unknown status all become nullopt and share one message, which
    // shows a missing status as `null`.
    const std::optional<TodoStatus> parsed =
        status != nullptr && status->is_string() ? parseTodoStatus(fromStd(status->get<std::string>())) : std::nullopt;
    if (!parsed)
      co_return ToolResult::failure(u"第 %1 条的 status 是 `%2`，只能是 pending / in_progress / completed。"_s.arg(number).arg(
          asText(status)));
    items << TodoItem{trim(fromStd(content->get<std::string>())), *parsed};
  }

  // A goal that is absent or not a string stays nullopt and is no error. An empty string is still
  // passed on as a given goal.
  std::optional<QString> goal;
  if (const Json *given = member(arguments, "goal"); given != nullptr && given->is_string())
    goal = fromStd(given->get<std::string>());

  TodoList &list = context->todos();
  if (const std::optional<QString> refused = list.replace(items, goal)) co_return ToolResult::failure(*refused);
  // The counts are read from the list after the replacement, not from the arguments: three items
  // with one done give "1/3".
  const int total = int(list.items().size());
  const int done = list.doneCount();
  const QString text = list.isEmpty() ? u"清单已清空。"_s
                                      : u"清单已更新（%1/%2 完成）。完整清单在系统提示里。"_s.arg(done).arg(total);
  co_return ToolResult::success(text, Json{{"total", total}, {"done", done}});
}

}  // namespace q7
