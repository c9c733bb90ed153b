/*
 * Puts a multiple-choice question to the user and hands the answer back as the tool's result. The
 * call first makes sure the context can ask at all, then checks and converts the options, and
 * finally suspends until the answer arrives. Unusable input ends in a failure text that tells the
 * model what to do instead, before anything is shown.
 */
#include "core/tools/builtin/ask_user_tool.h"

#include "core/tools/tool_context.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The text form of a value: a text as it is, anything else as JSON.
QString textOf(const Json &entry, const char *key) {
  const auto found = entry.find(key);
  // Missing and null both give an empty text, so a null label drops the option and a null
  // description stays unset.
  if (found == entry.end() || found->is_null()) return QString();
  if (found->is_string()) return trim(fromStd(found->get<std::string>()));
  return trim(fromStd(dumpJson(*found)));
}

}  // namespace

QString AskUserTool::name() const { return u"ask_user"_s; }

QString AskUserTool::description() const {
  return u"问用户一个问题，给他两个到四个选项让他点。**只在答案只有用户知道的时候用**：要哪个方案、删哪一份、发给谁、"
         u"偏好哪个风格。能自己看文件、搜网页查到的，别问。问的时候把选项写成用户能直接判断的话，别让他回过头来问你细节。"
         u"这一轮会停在这里等他点，点完你接着做，不用他重新说一遍。"_s;
}

Json AskUserTool::inputSchema() const {
  Json option{{"type", "object"},
              {"properties",
               {{"label", {{"type", "string"}, {"description", "选项标题，四到十个字，一眼能扫完"}}},
                {"description",
                 {{"type", "string"}, {"description", "一行解释：选了这个会怎样、代价是什么。别重复标题。"}}}}},
              {"required", Json::array({"label"})}};
  // The bounds 2 and 4 are checked again in call, so change them in both places.
  Json options{{"type", "array"},
               {"minItems", 2},
               {"maxItems", 4},
               {"description", "两到四个选项。第一个放你最推荐的——用户多数时候会点第一个。"},
               {"items", std::move(option)}};
  return Json{
      {"type", "object"},
      {"properties",
       {{"question", {{"type", "string"}, {"description", "要问的话，一句话说清。别把背景重复一遍，用户刚才就在场。"}}},
        {"options", std::move(options)},
        {"multi_select", {{"type", "boolean"}, {"description", "允许多选（比如\"要开哪几个功能\"）。默认单选。"}}}}},
      {"required", Json::array({"question", "options"})}};
}

QCoro::Task<ToolResult> AskUserTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  if (!context->askQuestion()) {
    co_return ToolResult::failure(
        u"这个环境没有能问用户的界面（比如子代理里），所以这个问题没问出去。把你要问的写进正文里问用户，别自己去猜一个答案。"_s);
  }
  UserQuestion question;
  question.question = requireString(arguments, "question");

  const auto entries = arguments.find("options");
  if (entries == arguments.end() || !entries->is_array() || entries->size() < 2)
    co_return ToolResult::failure(u"至少给两个选项。只有一个方案的时候，直接说方案，别问。"_s);
  // This counts the raw entries: five are refused even if one of them has no label.
  if (entries->size() > 4) co_return ToolResult::failure(u"选项最多 4 个。挑最重要的几个，剩下的写进正文。"_s);
  for (const Json &entry : *entries) {
    if (!entry.is_object()) continue;
    UserQuestionOption option;
    option.label = textOf(entry, "label");
    if (option.label.isEmpty()) continue;
    const QString description = textOf(entry, "description");
    if (!description.isEmpty()) option.description = description;
    question.options << option;
  }
  // The second count is needed because entries that are no object or lack a label were dropped
  // above. Three entries with one label between them pass the first check and stop here.
  if (question.options.size() < 2) co_return ToolResult::failure(u"至少要两个带 `label` 的选项。"_s);

  const auto multi = arguments.find("multi_select");
  // Only a JSON true turns multiple choice on; the string "true" or the number 1 leaves it single.
  question.multiSelect = multi != arguments.end() && multi->is_boolean() && multi->get<bool>();

  auto asking = context->askQuestion()(std::move(question));
  const UserAnswer answer = co_await asking;
  const QString text = answer.toModelText();
  // A dismissed question counts as a failure, yet its text still reaches the model.
  co_return answer.dismissed ? ToolResult::failure(text) : ToolResult::success(text);
}

}  // namespace q7
