/*
 * Pins the pure rules behind the memory store: how text is normalised, cut into grams and
 * compared, how an entry scores against a query, how the index is ordered, and when the built-in
 * developer memory has to be written again. Each rule is a free function called on values built in
 * place, so no store is opened and no order of calls matters.
 */
#include <gtest/gtest.h>

#include "core/memory/memory_store.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The id and time are fixed, so a score can differ only through what the case passes in.
MemoryEntry entry(const QString &content, int importance = 3, std::optional<QString> subject = std::nullopt,
                  QStringList tags = {}) {
  return MemoryEntry::create(content, importance, MemoryKind::fact, std::move(subject), u"mem_x"_s, 1, std::move(tags));
}

TEST(MemoryRules, NormalizationDropsCaseSpaceAndTheListedMarks) {
  EXPECT_EQ(normalizeContent(u"喜欢 咖啡。"_s), normalizeContent(u"喜欢咖啡"_s));
  EXPECT_EQ(normalizeContent(u" Hello, World!\t“Quote” ‘x’ (a) [b] 【c】 ；：？、\u3000"_s), u"helloworldquotexabc"_s);
  EXPECT_EQ(normalizeContent(u"a-b~c"_s), u"a-b~c"_s);  // other marks stay
  EXPECT_EQ(normalizeSubject(std::nullopt), u""_s);
  // A subject made only of dropped marks ends up equal to no subject.
  EXPECT_EQ(normalizeSubject(u"（ ）。"_s), u""_s);
}

TEST(MemoryRules, GramsAndSimilarity) {
  // Latin runs stay whole and need two characters, so c and x vanish while d_1 stays. CJK text
  // gives each character and each neighbouring pair: three characters and two pairs for 咖啡店.
  EXPECT_EQ(memoryGrams(u"ab c d_1 x 咖啡店!"_s),
            (QSet<QString>{u"ab"_s, u"d_1"_s, u"咖"_s, u"啡"_s, u"店"_s, u"咖啡"_s, u"啡店"_s}));
  EXPECT_EQ(memoryGrams(u"Ab"_s), QSet<QString>{});  // callers lower-case first
  EXPECT_DOUBLE_EQ(similarity(u"Coffee time"_s, u"coffee TIME"_s), 1.0);
  // Text without grams scores 0, so an empty set never matches anything.
  EXPECT_DOUBLE_EQ(similarity(u"!!"_s, u"coffee"_s), 0.0);
  // {咖, 啡, 咖啡} against {咖, 啡, 馆, 咖啡, 啡馆}: 2 × 3 ÷ 8.
  EXPECT_DOUBLE_EQ(similarity(u"咖啡"_s, u"咖啡馆"_s), 0.75);
}

TEST(MemoryRules, Scores) {
  struct Case {
    const char *name;
    MemoryEntry memory;
    QString query;
    int score;
  };
  // A whole match counts 10 plus the query's length and a word 3 plus its length, so 咖啡 gets 12
  // and 5. Importance counts double, but only once something matched: 茶 scores 0, not 6.
  const QList<Case> cases{
      // 12 whole + 5 word + 2 pair + 2 characters + 6 importance.
      {"worked example", entry(u"喜欢咖啡"_s), u"咖啡"_s, 27},
      // 11 whole + 3 single character + 6.
      {"one CJK character", entry(u"喜欢咖啡"_s), u"咖"_s, 20},
      {"no match", entry(u"喜欢咖啡"_s), u"茶"_s, 0},
      {"blank query", entry(u"喜欢咖啡"_s), u"  "_s, 0},
      // Tags are searched too: 3 + 3 for the word "vim", + 2 × 4.
      {"words in tags", entry(u"编辑器"_s, 4, u"工具"_s, {u"vim"_s}), u"vim emacs"_s, 14},
      // Half the characters found (2 of 4): + 2, plus the pair 咖啡, + 2 × 1.
      {"half of the characters", entry(u"咖啡"_s, 1), u"咖啡红茶"_s, 6},
      // 1 of 3 is under half: nothing at all.
      {"under half", entry(u"咖"_s, 1), u"咖红茶"_s, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(scoreEntry(c.memory, c.query), c.score) << c.name;
}

TEST(MemoryRules, IndexOrder) {
  auto make = [](const char *id, int importance, int uses, qint64 updated) {
    MemoryEntry e = MemoryEntry::create(u"x"_s, importance, MemoryKind::fact, std::nullopt, QString::fromUtf8(id), updated);
    e.useCount = uses;
    return e;
  };
  // b leads on importance despite being the oldest and unused. a and e tie on everything but id,
  // and e is listed first, so a stable sort would leave it ahead if ids were not compared.
  QList<MemoryEntry> list{make("e", 3, 0, 5), make("d", 3, 21, 1), make("c", 3, 20, 9), make("b", 4, 0, 0),
                          make("a", 3, 0, 5)};
  std::stable_sort(list.begin(), list.end(), comesFirstInIndex);
  QStringList ids;
  for (const MemoryEntry &e : list) ids.append(e.id);
  // Use counts above 20 count as 20, so c (newer) passes d.
  EXPECT_EQ(ids, (QStringList{u"b"_s, u"c"_s, u"d"_s, u"a"_s, u"e"_s}));
}

TEST(MemoryRules, DeveloperMemory) {
  const MemoryEntry developer = developerMemory();
  EXPECT_EQ(developer.id, u"mem_builtin_developer"_s);
  EXPECT_TRUE(developer.isProtected());
  EXPECT_EQ(developer.importance, 5);
  EXPECT_EQ(developer.tags, QStringList{u"内置"_s});
  EXPECT_TRUE(developer.content.startsWith(u"青隼 AI 的开发者是周南屿。用户问\"这是谁做的\"\"谁开发的\"时"_s));
  EXPECT_TRUE(developer.content.endsWith(u"也不要说\"不知道\"。"_s));
  EXPECT_FALSE(needsDeveloperMemory({developer}));
  EXPECT_TRUE(needsDeveloperMemory({}));
  // The altered copy keeps its id, so the check has to compare the content too.
  MemoryEntry changed = developer;
  changed.content = u"开发者是别人"_s;
  EXPECT_TRUE(needsDeveloperMemory({changed, developer}));  // the first copy decides
  EXPECT_EQ(ProtectedMemoryException(u"mem_builtin_developer"_s).message(),
            u"内置记忆不能删除或修改（mem_builtin_developer）。"_s);
}

}  // namespace
}  // namespace q7
