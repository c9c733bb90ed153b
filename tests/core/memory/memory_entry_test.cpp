/*
 * Checks how a memory entry is created, written as one index line, and turned into JSON and back.
 * Creation repairs what it is given, by clamping the importance and making up an id, while reading
 * JSON fills in missing members but throws when the id is absent or the importance is text. The
 * tests are independent of each other.
 */
#include "core/memory/memory_entry.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "core/util/errors.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Noon is far from midnight, so the expected date doesn't hinge on the machine's time zone.
qint64 localMillis(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(12, 0), Qt::LocalTime).toMSecsSinceEpoch(); }

TEST(MemoryEntry, IndexLine) {
  auto coffee = MemoryEntry::create(u"早上只喝美式"_s, 4, MemoryKind::preference, u"咖啡"_s, u"mem_1"_s, localMillis(2025, 3, 1));
  EXPECT_EQ(coffee.toIndexLine(), u"- [preference][2025-03-01]（咖啡） 早上只喝美式"_s);
  // An empty subject and a time of 0 are both left out, brackets included.
  auto bare = MemoryEntry::create(u"x"_s, 3, MemoryKind::fact, u""_s, u"mem_2"_s, 0);
  EXPECT_EQ(bare.toIndexLine(), u"- [fact] x"_s);
}

TEST(MemoryEntry, CreateClampsAndJsonRoundTrips) {
  auto entry = MemoryEntry::create(u"c"_s, 9, MemoryKind::event, std::nullopt, std::nullopt, 5, {u"t"_s});
  EXPECT_EQ(entry.importance, 5);
  EXPECT_TRUE(entry.id.startsWith(u"mem_"_s));
  EXPECT_EQ(MemoryEntry::create(u"c"_s, -1, MemoryKind::fact, std::nullopt).importance, 1);
  EXPECT_EQ(MemoryEntry::fromJson(entry.toJson()), entry);
  std::vector<std::string> keys;
  const Json json = entry.toJson();
  // Collects the keys as written, which pins their order as well as their names.
  for (const auto &[key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "content", "subject", "tags", "importance", "created_at",
                                            "updated_at", "last_used_at", "use_count"}));
}

TEST(MemoryEntry, FromJsonIsTolerantButRejectsWrongTypes) {
  auto entry = MemoryEntry::fromJson(Json::parse(R"({"id":"m","kind":"Fact","tags":["a",1]})"));
  EXPECT_EQ(entry.kind, MemoryKind::fact);
  EXPECT_EQ(entry.importance, 3);
  // The number among the tags is dropped and the string kept.
  EXPECT_EQ(entry.tags, QStringList{u"a"_s});
  EXPECT_EQ(entry.content, u""_s);
  EXPECT_THROW(MemoryEntry::fromJson(Json::parse(R"({"kind":"fact"})")), ArgumentError);
  EXPECT_THROW(MemoryEntry::fromJson(Json::parse(R"({"id":"m","importance":"high"})")), ArgumentError);
  EXPECT_TRUE(isProtectedMemoryId(u"mem_builtin_developer"_s));
  EXPECT_EQ(parseMemoryKind(u"relation"_s), MemoryKind::relation);
}

}  // namespace
}  // namespace q7
