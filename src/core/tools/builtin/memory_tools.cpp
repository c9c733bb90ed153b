/*
 * Lets the model save a memory and search the saved ones through the session's MemoryStore. Each
 * call reads and checks its arguments first, then asks the context for the store, then waits for
 * the store and puts the outcome into words. Malformed arguments throw ToolInputException, while a
 * session without a store gets a failed result. The ids printed by a search are what a later save
 * takes as replace_id, which is how the two tools work together.
 */
#include "core/tools/builtin/memory_tools.h"

#include <algorithm>

#include "core/memory/memory_store.h"
#include "core/tools/tool_context.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The kinds requireKind accepts, in the order its error message lists them. The schema of
// memory_save spells the same names out by hand, so a new kind has to be added in both places.
const QList<MemoryKind> kKinds{MemoryKind::fact, MemoryKind::preference, MemoryKind::event, MemoryKind::relation,
                               MemoryKind::summary};

const QString kNoStore = u"记忆功能现在用不了：这个会话没有记忆库。"_s;

QString actionName(MemorySaveAction action) {
  switch (action) {
    case MemorySaveAction::created:
      return u"created"_s;
    case MemorySaveAction::updated:
      return u"updated"_s;
    case MemorySaveAction::needsReview:
      return u"needsReview"_s;
  }
  return u"created"_s;
}

// Matches the name exactly, case included. Names are gathered while searching, so by the time the
// loop falls through to the throw the list is complete.
MemoryKind requireKind(const Json &arguments) {
  const QString kind = Q7Tool::requireString(arguments, "kind");
  QStringList names;
  for (MemoryKind candidate : kKinds) {
    if (memoryKindName(candidate) == kind) return candidate;
    names << memoryKindName(candidate);
  }
  throw ToolInputException(u"`kind` 只能是 "_s + names.join(u'/') + u"，收到的是 \""_s + kind + u"\""_s);
}

// Tags are optional extras, so bad ones are dropped instead of failing the save: a missing or
// non-array value gives no tags, and entries that are not strings are skipped without using up the
// cap. With a cap of 6, one number followed by eight strings yields the first six strings.
QStringList tagsOf(const Json &arguments) {
  QStringList tags;
  const auto found = arguments.find("tags");
  if (found == arguments.end() || !found->is_array()) return tags;
  for (const Json &tag : *found) {
    if (tags.size() == MemorySaveTool::kMaxTags) break;
    if (tag.is_string()) tags << fromStd(tag.get<std::string>());
  }
  return tags;
}

// One result as id, day, [subject], content, then kind and importance in brackets. Day and subject
// disappear when empty, leaving no stray brackets.
QString searchLine(const MemoryEntry &entry) {
  QString line = entry.id + u"  "_s;
  const QString day = formatDay(entry.updatedAt);
  if (!day.isEmpty()) line += day + u' ';
  if (entry.subject && !entry.subject->isEmpty()) line += u'[' + *entry.subject + u"] "_s;
  return line + entry.content + u"  ("_s + memoryKindName(entry.kind) + u", 重要度 "_s +
         QString::number(entry.importance) + u')';
}

}  // namespace

QString MemorySaveTool::name() const { return u"memory_save"_s; }

QString MemorySaveTool::description() const {
  return u"把值得长期记住的信息存进记忆。用户提到自己的偏好、习惯、身份、在做的项目、重要日期，或者明确说\"记住\"时使用。"
         u"一次只记一件事，用一句话写清。判断标准：这条信息两周后、在另一场对话里还有用吗？\n"
         u"同一件事说了新的版本（比如以前不吃香菜、现在吃了），把旧记忆的 id 填进 replace_id，不要留下两条互相打脸的记忆。"_s;
}

Json MemorySaveTool::inputSchema() const {
  return Json{
      {"type", "object"},
      {"properties",
       {{"content",
         {{"type", "string"}, {"description", "一句话说清这件事。写\"用户不吃香菜\"，不要写\"用户说他不喜欢吃香菜\"。"}}},
        {"kind",
         {{"type", "string"},
          {"enum", Json::array({"fact", "preference", "event", "relation", "summary"})},
          {"description", "fact=客观事实, preference=偏好, event=发生过的事, relation=人际关系, summary=会话摘要"}}},
        {"subject",
         {{"type", "string"}, {"description", "关于谁/关于什么。如\"用户本人\"\"用户的猫\"\"用户的考研计划\""}}},
        {"importance",
         {{"type", "integer"}, {"description", "重要度 1-5。日常偏好 2-3，重要身份或长期计划 4，用户强调的 5"}}},
        {"tags",
         {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "关键词标签，方便以后检索"}}},
        {"replace_id",
         {{"type", "string"},
          {"description",
           "要取代的旧记忆 id。只在\"这条新信息推翻了某条旧记忆\"时填，id 从 memory_search 的结果里拿。普通的补充不要填。"}}}}},
      {"required", Json::array({"content", "kind"})}};
}

QCoro::Task<ToolResult> MemorySaveTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  // Arguments are checked before the store is looked up, so a bad kind is reported as such even in
  // a session without memory.
  const QString content = requireString(arguments, "content");
  const MemoryKind kind = requireKind(arguments);
  const std::optional<QString> subject = optionalString(arguments, "subject");
  const std::optional<QString> replaceId = optionalString(arguments, "replace_id");
  // Held to 1..5 before narrowing, so a huge number cannot wrap.
  const int importance = int(std::clamp<qint64>(optionalInt(arguments, "importance", 3), 1, 5));

  const std::shared_ptr<MemoryStore> store = context->memory();
  if (!store) co_return ToolResult::failure(kNoStore);
  const MemoryEntry entry = MemoryEntry::create(content, importance, kind, subject, std::nullopt, std::nullopt,
                                                tagsOf(arguments));
  auto saving = store->saveSmart(entry, replaceId);
  const MemorySaveResult result = co_await saving;

  QString text;
  switch (result.action) {
    case MemorySaveAction::created:
      text = u"已记住。"_s;
      break;
    case MemorySaveAction::updated:
      text = u"已更新原来那条记忆。"_s;
      break;
    case MemorySaveAction::needsReview: {
      // The default entry only guards against a missing match; the sentence would then show an
      // empty id and empty quotes.
      const MemoryEntry similar = result.similar.value_or(MemoryEntry{});
      text = u"已记住。但库里有一条可能重复的："_s + similar.id + u"「"_s + similar.content +
             u"」。如果这次说的就是同一件事的新版本，带 replace_id 再存一次把那两条合成一条。"_s;
      break;
    }
  }
  // A save that needs review is still a success. The id returned here is that of the result's own
  // entry, not of the similar one, which appears only in the text.
  co_return ToolResult::success(
      text, Json{{"memory_id", toStd(result.entry.id)}, {"action", toStd(actionName(result.action))}});
}

QString MemorySearchTool::name() const { return u"memory_search"_s; }

QString MemorySearchTool::description() const {
  return u"在长期记忆里搜索细节。system prompt 里只有记忆的摘要索引，需要更完整的内容、或者想确认某件事之前是否聊过时用这个。"
         u"搜到的每条都带 id，要更新某条旧记忆时用得上。"_s;
}

Json MemorySearchTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"query", {{"type", "string"}, {"description", "搜索关键词。留空则返回最重要的若干条。"}}},
                {"limit", {{"type", "integer"}, {"description", "最多返回几条，默认 8"}}}}},
              {"required", Json::array({"query"})}};
}

QCoro::Task<ToolResult> MemorySearchTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  QString query;
  // A missing or null query counts as an empty one, although the schema lists it as required; any
  // other non-string is refused.
  if (const auto found = arguments.find("query"); found != arguments.end() && !found->is_null()) {
    if (!found->is_string()) throw ToolInputException(u"`query` 要是文字"_s);
    query = trim(fromStd(found->get<std::string>()));
  }
  // A limit of 0 becomes 1 and 100 becomes 30.
  const int limit = int(std::clamp<qint64>(optionalInt(arguments, "limit", kDefaultLimit), 1, kMaxLimit));

  const std::shared_ptr<MemoryStore> store = context->memory();
  if (!store) co_return ToolResult::failure(kNoStore);
  auto searching = store->search(query, limit);
  const QList<MemoryEntry> found = co_await searching;
  // Finding nothing is an ordinary answer, not a failure.
  if (found.isEmpty()) co_return ToolResult::success(u"没找到相关记忆。"_s);
  QStringList lines;
  for (const MemoryEntry &entry : found) lines << searchLine(entry);
  co_return ToolResult::success(trimRight(lines.join(u'\n')));
}

}  // namespace q7
