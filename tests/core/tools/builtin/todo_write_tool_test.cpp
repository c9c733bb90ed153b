// todo_write against the run's checklist: each refusal leaves the list as
// it was; the goal is set once.

#include <gtest/gtest.h>

#include "core/tools/builtin/todo_write_tool.h"
#include "core/tools/tool_registry.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Builds one checklist entry. A null argument leaves the key out altogether, so the cases can tell
// a missing field from one of the wrong type.
Json step(Json content, Json status) {
  Json item = Json::object();
  if (!content.is_null()) item["content"] = std::move(content);
  if (!status.is_null()) item["status"] = std::move(status);
  return item;
}

TEST(TodoWriteTool, ReplacesTheChecklistOrChangesNothing) {
  ToolRegistry registry;
  registry.registerTool(std::make_shared<TodoWriteTool>());
  // One context serves all calls of the test, because the checklist lives in it and later writes
  // are judged against what earlier ones left.
  auto context = std::make_shared<ToolContext>(ToolContext::Services{});
  const auto write = [&](Json arguments) {
    return test::await(registry.invoke(ToolCall{u"call_1"_s, u"todo_write"_s, std::move(arguments)}, context)).result;
  };

  const ToolResult first = write({{"goal", "写一份周报"},
                                  {"todos",
                                   {step("  收集数据 ", "completed"), step("写初稿", "in_progress"),
                                    step("发给老板", "pending")}}});
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.content, u"清单已更新（1/3 完成）。完整清单在系统提示里。"_s);
  // Only completed steps count as done: one of the three here, with the step in progress left out.
  EXPECT_EQ(first.data, (Json{{"total", 3}, {"done", 1}}));
  // Kept as the reference for the refusals below. The first content was sent with blanks around it
  // and must be stored trimmed.
  const QList<TodoItem> kept = context->todos().items();
  EXPECT_EQ(kept, (QList<TodoItem>{{u"收集数据"_s, TodoStatus::completed},
                                   {u"写初稿"_s, TodoStatus::inProgress},
                                   {u"发给老板"_s, TodoStatus::pending}}));

  // Braces around key and value pairs build an object, braces around steps an array; the "object"
  // case relies on that difference. Positions in the messages count from one.
  struct Case {
    const char *label;
    Json arguments;
    QString failure;
  } refusals[] = {
      {"absent", Json::object(), u"todos 必须是数组，收到的是 null。"_s},
      {"text", {{"todos", "[]"}}, u"todos 必须是数组，收到的是 string。"_s},
      {"object", {{"todos", {{"content", "x"}}}}, u"todos 必须是数组，收到的是 object。"_s},
      {"not an object", {{"todos", {step("a", "pending"), 3}}}, u"第 2 条不是对象。每条要有 content 和 status。"_s},
      {"no content", {{"todos", {step(nullptr, "pending")}}}, u"第 1 条缺少 content。"_s},
      {"content not text", {{"todos", {step(7, "pending")}}}, u"第 1 条缺少 content。"_s},
      {"status done", {{"todos", {step("a", "completed"), step("b", "done")}}},
       u"第 2 条的 status 是 `done`，只能是 pending / in_progress / completed。"_s},
      {"no status", {{"todos", {step("a", nullptr)}}}, u"第 1 条的 status 是 `null`，只能是 pending / in_progress / completed。"_s},
      {"status number", {{"todos", {step("a", 2)}}}, u"第 1 条的 status 是 `2`，只能是 pending / in_progress / completed。"_s},
      {"two in progress", {{"todos", {step("a", "in_progress"), step("b", "in_progress")}}},
       u"同时只能有 1 条 in_progress，这次给了 2 条。把真正在做的那个标成 in_progress，其余写 pending。"_s},
      {"blank content", {{"todos", {step("   ", "pending")}}}, u"有一条 content 是空的。每一步都要写清楚做什么。"_s},
  };
  for (const Case &c : refusals) {
    SCOPED_TRACE(c.label);
    const ToolResult result = write(c.arguments);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.content, c.failure);
    // Checked after each refusal, so a call that stored its valid first entry before failing on
    // the second would be caught.
    EXPECT_EQ(context->todos().items(), kept);
  }

  // Each of the 31 steps is valid by itself and none is in progress, leaving the length as the
  // sole reason to refuse.
  Json many = Json::array();
  for (int i = 0; i < 31; ++i) many.push_back(step("第 " + std::to_string(i) + " 步", "pending"));
  EXPECT_EQ(write({{"todos", many}}).content,
            u"清单最多 30 条，这次给了 31 条。拆小一点，只保留这次真正要做的步骤。"_s);

  // A later goal does not replace the first one while the list has items.
  EXPECT_TRUE(write({{"goal", "别的目标"}, {"todos", {step("写初稿", "completed")}}}).ok);
  // The list itself was replaced by that call; the goal alone stayed.
  EXPECT_EQ(context->todos().goal(), u"写一份周报"_s);

  const ToolResult cleared = write({{"todos", Json::array()}});
  EXPECT_EQ(cleared.content, u"清单已清空。"_s);
  EXPECT_EQ(cleared.data, (Json{{"total", 0}, {"done", 0}}));
  EXPECT_EQ(context->todos().goal(), std::nullopt);
}

}  // namespace
}  // namespace q7
