/*
 * Converts memories to and from JSON, creates new ones and renders the line shown in the prompt's
 * index. Writing and reading mirror each other: toJson writes absent optional values as null, and
 * fromJson treats null like a missing key. Reading is strict about the types of most fields but
 * lenient about an unknown kind and about stray tag elements.
 */
#include "core/memory/memory_entry.h"

#include <algorithm>

#include "core/util/clock.h"
#include "core/util/errors.h"
#include "core/util/ids.h"
#include "core/util/time_format.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString memoryKindName(MemoryKind kind) {
  switch (kind) {
    case MemoryKind::fact:
      return u"fact"_s;
    case MemoryKind::preference:
      return u"preference"_s;
    case MemoryKind::event:
      return u"event"_s;
    case MemoryKind::relation:
      return u"relation"_s;
    case MemoryKind::summary:
      return u"summary"_s;
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so compilers
  // that check enum switches can point out a kind added without a name.
  return u"fact"_s;
}

MemoryKind parseMemoryKind(const QString &name) {
  // Compares against memoryKindName, so the spellings live in one place. A new kind must also join
  // this list, or it would be read back as fact.
  for (auto kind : {MemoryKind::fact, MemoryKind::preference, MemoryKind::event, MemoryKind::relation,
                    MemoryKind::summary})
    if (memoryKindName(kind) == name) return kind;
  return MemoryKind::fact;
}

bool isProtectedMemoryId(const QString &id) { return id == u"mem_builtin_developer"; }

MemoryEntry MemoryEntry::create(QString content, int importance, MemoryKind kind, std::optional<QString> subject,
                                std::optional<QString> id, std::optional<qint64> now, QStringList tags) {
  MemoryEntry entry;
  entry.id = id.value_or(newId(u"mem"_s));
  entry.kind = kind;
  entry.content = std::move(content);
  entry.subject = std::move(subject);
  entry.tags = std::move(tags);
  // Out-of-range values are pulled to the nearest end: 0 becomes 1 and 9 becomes 5.
  entry.importance = std::clamp(importance, 1, 5);
  // One clock reading serves both fields, so a new entry has equal times.
  entry.createdAt = entry.updatedAt = now.value_or(Clock::instance().nowMillis());
  return entry;
}

Json MemoryEntry::toJson() const {
  Json map = Json::object();
  map["id"] = toStd(id);
  map["kind"] = toStd(memoryKindName(kind));
  map["content"] = toStd(content);
  map["subject"] = subject ? Json(toStd(*subject)) : Json(nullptr);
  Json tagList = Json::array();
  for (const QString &tag : tags) tagList.push_back(toStd(tag));
  map["tags"] = std::move(tagList);
  map["importance"] = importance;
  map["created_at"] = createdAt;
  map["updated_at"] = updatedAt;
  map["last_used_at"] = lastUsedAt ? Json(*lastUsedAt) : Json(nullptr);
  map["use_count"] = useCount;
  return map;
}

namespace {

// Being noreturn, it lets callers use the value straight after the check without an else branch.
[[noreturn]] void wrongType(const char *key) {
  throw ArgumentError(u"记忆字段类型不对：%1"_s.arg(QString::fromUtf8(key)));
}

// Only a missing key or null takes the fallback. A present value must be an integer in the JSON
// itself: 3.0 and "3" both throw.
qint64 intOr(const Json &map, const char *key, qint64 fallback) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  if (!it->is_number_integer()) wrongType(key);
  return it->get<qint64>();
}

}  // namespace

MemoryEntry MemoryEntry::fromJson(const Json &map) {
  if (!map.is_object()) throw ArgumentError(u"记忆不是一个对象"_s);
  MemoryEntry entry;
  auto id = stringMember(map, "id");
  // The id is the one field with no default, so a memory without it is refused.
  if (!id) wrongType("id");
  entry.id = *id;
  entry.kind = parseMemoryKind(stringMember(map, "kind").value_or(QString()));
  if (auto it = map.find("content"); it != map.end() && !it->is_null()) {
    if (!it->is_string()) wrongType("content");
    entry.content = fromStd(it->get<std::string>());
  }
  if (auto it = map.find("subject"); it != map.end() && !it->is_null()) {
    if (!it->is_string()) wrongType("subject");
    entry.subject = fromStd(it->get<std::string>());
  }
  if (auto it = map.find("tags"); it != map.end() && !it->is_null()) {
    if (!it->is_array()) wrongType("tags");
    // A tag that is not a string is skipped instead of failing the whole memory.
    for (const Json &tag : *it)
      if (tag.is_string()) entry.tags.append(fromStd(tag.get<std::string>()));
  }
  // The fallbacks here and below repeat the struct's member defaults; keep them in step.
  entry.importance = static_cast<int>(intOr(map, "importance", 3));
  entry.createdAt = intOr(map, "created_at", 0);
  entry.updatedAt = intOr(map, "updated_at", 0);
  entry.useCount = static_cast<int>(intOr(map, "use_count", 0));
  if (auto it = map.find("last_used_at"); it != map.end() && !it->is_null()) {
    if (!it->is_number_integer()) wrongType("last_used_at");
    entry.lastUsedAt = it->get<qint64>();
  }
  return entry;
}

QString formatDay(qint64 millis) {
  // Times default to 0, meaning not set, so such an entry gets no date instead of one from 1970.
  if (millis < 1) return {};
  return localFromMillis(millis).date().toString(u"yyyy-MM-dd"_s);
}

// Parts without a value vanish with their brackets: a fact with no date or subject reads "- [fact]
// likes tea".
QString MemoryEntry::toIndexLine() const {
  QString line = u"- ["_s + memoryKindName(kind) + u"]"_s;
  const QString day = formatDay(updatedAt);
  if (!day.isEmpty()) line += u"["_s + day + u"]"_s;
  if (subject && !subject->isEmpty()) line += u"（"_s + *subject + u"）"_s;
  return line + u" "_s + content;
}

}  // namespace q7
