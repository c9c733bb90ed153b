/*
 * Lets the model see which skills exist and then load the full text of one. Both tools take the
 * registry from the context on each call and accept that there may be none: listing then succeeds
 * with a plain sentence, while reading fails.
 */
#include "core/tools/builtin/skill_tools.h"

#include "core/skills/skill_registry.h"
#include "core/tools/tool_context.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString SkillListTool::name() const { return u"skill_list"_s; }

QString SkillListTool::description() const { return u"列出当前可用的全部技能及其用途。"_s; }

QCoro::Task<ToolResult> SkillListTool::call(Json, std::shared_ptr<ToolContext> context) {
  const std::shared_ptr<SkillRegistry> skills = context->skills();
  if (!skills || skills->isEmpty()) co_return ToolResult::success(u"当前没有可用技能。"_s);
  co_return ToolResult::success(skills->toIndexPrompt());
}

QString SkillReadTool::name() const { return u"skill_read"_s; }

QString SkillReadTool::description() const {
  return u"读取某个技能的完整说明（操作流程、注意事项）。决定用某个技能之后，先读它再照着做，不要凭名字猜流程。"_s;
}

Json SkillReadTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties", {{"name", {{"type", "string"}, {"description", "技能名，如 web-research"}}}}},
              {"required", Json::array({"name"})}};
}

QCoro::Task<ToolResult> SkillReadTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const QString name = requireString(arguments, "name");
  const std::shared_ptr<SkillRegistry> skills = context->skills();
  // A missing registry and an unknown name both end as nullopt, so one failure path below answers
  // both.
  const std::optional<Skill> skill = skills ? skills->byName(name) : std::nullopt;
  if (!skill) {
    // The refusal carries the known names, so the model can correct its next call without listing
    // first.
    QStringList names;
    if (skills)
      for (const Skill &known : skills->all()) names << known.name;
    co_return ToolResult::failure(u"没有叫 `"_s + name + u"` 的技能。可用的是："_s +
                                  (names.isEmpty() ? u"（无）"_s : names.join(u"、"_s)));
  }
  QString text = u"# "_s + skill->name + u"\n\n"_s;
  // A skill was found, so `skills` cannot be null from here on.
  const std::optional<QString> &folder = skills->sourceDir();
  // The origin line appears only when `hasOwn` accepts the name and a non-empty source folder is
  // set.
  if (skills->hasOwn(name) && folder && !folder->isEmpty()) text += u"（这个技能来自项目："_s + *folder + u"）\n\n"_s;
  co_return ToolResult::success(text + skill->body, Json{{"skill", toStd(skill->name)}});
}

}  // namespace q7
