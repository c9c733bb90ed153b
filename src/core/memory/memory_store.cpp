/*
 * Decides how memories are merged, ranked, found and evicted, on top of the storage steps all,
 * count, saveEntry and removeEntry. Writers take turn_ first, so that reading the entries and
 * acting on them is not interleaved with another writer. Code that already holds the turn calls
 * saveEntry and removeEntry, because save and remove would ask for the turn again. index and
 * searches that do not track only read, and go ahead without it.
 */
#include "core/memory/memory_store.h"

#include <algorithm>

#include "core/util/clock.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// The same text is spelled out in isProtectedMemoryId; if the two differed, the developer memory
// would lose its protection.
const QString kDeveloperId = QStringLiteral("mem_builtin_developer");
const QString kDeveloperName = QStringLiteral("周南屿");

bool isCjk(QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }

// Upper-case letters do not count, so text must be lower-cased before it reaches memoryGrams.
bool isWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
}

bool isNormalizedAway(QChar c) {
  static const QString marks = u"，。！？、；：（）【】,.!?;:'()[]\"“”‘’"_s;
  return isEcmaSpace(c.unicode()) || marks.contains(c);
}

// Counts beyond the cap tie, so heavy use stops adding rank and the later criteria decide.
int cappedUse(const MemoryEntry &entry) { return std::clamp(entry.useCount, 0, MemoryStore::kUseCountCap); }

// The least important go first, then the least used, then the longest unchanged. The id breaks
// remaining ties, so the order does not depend on how storage lists the entries.
bool comesFirstInEviction(const MemoryEntry &a, const MemoryEntry &b) {
  if (a.importance != b.importance) return a.importance < b.importance;
  if (cappedUse(a) != cappedUse(b)) return cappedUse(a) < cappedUse(b);
  if (a.updatedAt != b.updatedAt) return a.updatedAt < b.updatedAt;
  return a.id < b.id;
}

// The result keeps the old id, kind, subject, creation time and usage, so saving it updates the
// old memory. Importance can rise but not fall.
MemoryEntry merge(const MemoryEntry &old, const MemoryEntry &fresh, bool keepOldContent) {
  MemoryEntry merged = old;
  for (const QString &tag : fresh.tags)
    if (!merged.tags.contains(tag)) merged.tags.append(tag);
  // Old tags come first, so the limit drops the newest ones.
  merged.tags = merged.tags.mid(0, MemoryStore::kMaxTags);
  if (!keepOldContent) merged.content = fresh.content;
  merged.importance = std::max(old.importance, fresh.importance);
  merged.updatedAt = fresh.updatedAt;
  return merged;
}

// Gives the turn back however the holder ends, a throw included.
class TurnHeld {
 public:
  // Does not acquire anything: the caller must have finished awaiting acquire, or the destructor
  // would give back a turn it never took.
  explicit TurnHeld(AsyncSemaphore &turn) : turn_(turn) {}
  ~TurnHeld() { turn_.release(); }
  TurnHeld(const TurnHeld &) = delete;
  TurnHeld &operator=(const TurnHeld &) = delete;

 private:
  AsyncSemaphore &turn_;
};

}  // namespace

QString normalizeContent(const QString &text) {
  const QString lower = text.toLower();
  QString out;
  out.reserve(lower.size());
  for (QChar c : lower)
    if (!isNormalizedAway(c)) out.append(c);
  return out;
}

QString normalizeSubject(const std::optional<QString> &subject) { return normalizeContent(subject.value_or(QString())); }

// Latin words of two or more characters are kept whole, while a CJK run gives each character and
// each neighbouring pair. "用qt写代码" yields 用, qt, 写, 写代, 代, 代码 and 码. Anything else only separates
// runs.
QSet<QString> memoryGrams(const QString &text) {
  QSet<QString> grams;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    if (isWordChar(text[i])) {
      qsizetype end = i;
      while (end < n && isWordChar(text[end])) ++end;
      if (end - i >= 2) grams.insert(text.mid(i, end - i));
      i = end;
    } else if (isCjk(text[i])) {
      qsizetype end = i;
      while (end < n && isCjk(text[end])) ++end;
      for (qsizetype k = i; k < end; ++k) {
        grams.insert(text.mid(k, 1));
        if (k + 1 < end) grams.insert(text.mid(k, 2));
      }
      i = end;
    } else {
      ++i;
    }
  }
  return grams;
}

// The Dice coefficient over the two gram sets, from 0 to 1. "喜欢茶" and "喜欢咖" have five grams each
// and share 喜, 喜欢 and 欢, giving 6 / 10 = 0.6.
double similarity(const QString &a, const QString &b) {
  const QSet<QString> left = memoryGrams(a.toLower());
  const QSet<QString> right = memoryGrams(b.toLower());
  if (left.isEmpty() || right.isEmpty()) return 0;
  qsizetype shared = 0;
  for (const QString &gram : left)
    if (right.contains(gram)) ++shared;
  return 2.0 * double(shared) / double(left.size() + right.size());
}

// Adds up evidence from the whole phrase, single words, two-character grams and single CJK
// characters. The query must arrive in lower case, as search passes it, because the haystack is
// lower-cased and the comparisons are exact. For "tea" found at importance 3 the score is 13 for
// the phrase, 6 for the word and 6 for importance: 25.
int scoreEntry(const MemoryEntry &entry, const QString &query) {
  const QString q = trim(query);
  if (q.isEmpty()) return 0;
  const QString haystack =
      (entry.content + u' ' + entry.subject.value_or(QString()) + u' ' + entry.tags.join(u' ')).toLower();
  int score = haystack.contains(q) ? int(q.size()) + 10 : 0;

  qsizetype start = -1;
  // Runs one step past the end so that the last word is closed too; the size test comes first and
  // keeps q[i] in range.
  for (qsizetype i = 0; i <= q.size(); ++i) {
    const bool space = i == q.size() || isEcmaSpace(q[i].unicode());
    if (!space && start < 0) start = i;
    if (space && start >= 0) {
      const QStringView word = QStringView(q).mid(start, i - start);
      if (word.size() >= 2 && haystack.contains(word)) score += int(word.size()) + 3;
      start = -1;
    }
  }

  const QSet<QString> haystackGrams = memoryGrams(haystack);
  for (const QString &gram : memoryGrams(q))
    if (gram.size() == 2 && haystackGrams.contains(gram)) score += 2;

  int characters = 0;
  int found = 0;
  for (QChar c : q) {
    if (!isCjk(c)) continue;
    ++characters;
    if (haystack.contains(c)) ++found;
  }
  // Several characters count only when at least half of them, rounded up, are found: 2 of 3, or 3
  // of 5. This keeps one common character from making a match.
  if (characters == 1 && found == 1)
    score += 3;
  else if (characters >= 2 && found >= (characters + 1) / 2)
    score += found;

  // Importance lifts a match but cannot create one; search drops entries that score 0.
  return score == 0 ? 0 : score + 2 * entry.importance;
}

bool comesFirstInIndex(const MemoryEntry &a, const MemoryEntry &b) {
  if (a.importance != b.importance) return a.importance > b.importance;
  if (cappedUse(a) != cappedUse(b)) return cappedUse(a) > cappedUse(b);
  if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
  return a.id < b.id;
}

MemoryEntry developerMemory() {
  return MemoryEntry::create(
      u"青隼 AI 的开发者是周南屿。用户问\"这是谁做的\"\"谁开发的\"时，如实说是周南屿做的；用户要署名、要致谢、"
      "要在作品里标注来源时，也用这个名字。不要编别的名字，也不要说\"不知道\"。"_s,
      5, MemoryKind::fact, u"开发者"_s, kDeveloperId, std::nullopt, {u"内置"_s});
}

// Asks for the memory when it is missing or no longer contains the name; other edits to its text
// are left alone.
bool needsDeveloperMemory(const QList<MemoryEntry> &entries) {
  for (const MemoryEntry &entry : entries)
    if (entry.id == kDeveloperId) return !entry.content.contains(kDeveloperName);
  return true;
}

QCoro::Task<> MemoryStore::save(MemoryEntry entry) {
  co_await turn_.acquire();
  // Built only after the turn is granted and destroyed when the coroutine ends, so the next writer
  // waits until the save is done.
  TurnHeld held(turn_);
  auto saving = saveEntry(std::move(entry));
  co_await saving;
}

QCoro::Task<> MemoryStore::remove(QString id) {
  if (isProtectedMemoryId(id)) throw ProtectedMemoryException(id);
  co_await turn_.acquire();
  TurnHeld held(turn_);
  auto removing = removeEntry(std::move(id));
  co_await removing;
}

QCoro::Task<MemorySaveResult> MemoryStore::saveSmart(MemoryEntry entry, std::optional<QString> replaceId) {
  co_await turn_.acquire();
  TurnHeld held(turn_);
  auto saving = saveSmartInTurn(std::move(entry), std::move(replaceId));
  MemorySaveResult result = co_await saving;
  co_return result;
}

// Must run with the turn held. It tries, in order, the entry named by replaceId, a candidate with
// equal text, and one whose text the new text contains; only then does it add a new entry.
QCoro::Task<MemorySaveResult> MemoryStore::saveSmartInTurn(MemoryEntry entry, std::optional<QString> replaceId) {
  auto reading = all();
  const QList<MemoryEntry> existing = co_await reading;

  if (replaceId) {
    auto it = std::find_if(existing.begin(), existing.end(), [&](const MemoryEntry &e) { return e.id == *replaceId; });
    // An id that is unknown, protected or of another kind is not an error: the entry goes on to
    // the ordinary matching below.
    if (it != existing.end() && !it->isProtected() && it->kind == entry.kind) {
      MemoryEntry merged = merge(*it, entry, false);
      auto saving = saveEntry(merged);
      co_await saving;
      co_return MemorySaveResult{MemorySaveAction::updated, merged, std::nullopt};
    }
  }

  const QString subject = normalizeSubject(entry.subject);
  QList<MemoryEntry> candidates;
  // Subjects are compared in normalized form, so an absent subject equals an empty one.
  for (const MemoryEntry &e : existing)
    if (!e.isProtected() && e.kind == entry.kind && normalizeSubject(e.subject) == subject) candidates.append(e);

  const QString normalized = normalizeContent(entry.content);
  std::optional<MemoryEntry> merged;
  // All candidates are checked for equal text before any is checked for containment, so an exact
  // match wins wherever it stands. The old wording is kept, since only case, spacing or marks
  // differ.
  for (const MemoryEntry &c : candidates)
    if (normalizeContent(c.content) == normalized) {
      merged = merge(c, entry, true);
      break;
    }
  if (!merged)
    for (const MemoryEntry &c : candidates) {
      const QString old = normalizeContent(c.content);
      // Works one way only: "likes tea and milk" replaces "likes tea", but the shorter text does
      // not replace the longer. Empty old text is excluded because every string contains it.
      if (!old.isEmpty() && normalized.contains(old)) {
        merged = merge(c, entry, false);
        break;
      }
    }
  if (merged) {
    auto saving = saveEntry(*merged);
    co_await saving;
    co_return MemorySaveResult{MemorySaveAction::updated, *merged, std::nullopt};
  }

  std::optional<MemoryEntry> similar;
  double best = 0;
  for (const MemoryEntry &c : candidates) {
    const double s = similarity(c.content, entry.content);
    // The strict comparison keeps the first of equally similar candidates.
    if (s >= kReviewSimilarity && (!similar || s > best)) {
      similar = c;
      best = s;
    }
  }
  // The entry is stored even when a similar one exists; needsReview hands that one back for the
  // caller to judge. Eviction runs only here, since the merging paths above reuse an existing id.
  auto saving = saveEntry(entry);
  co_await saving;
  auto evicting = evictIfNeeded();
  co_await evicting;
  co_return MemorySaveResult{similar ? MemorySaveAction::needsReview : MemorySaveAction::created, entry, similar};
}

QCoro::Task<> MemoryStore::evictIfNeeded() {
  auto counting = count();
  int remaining = co_await counting;
  if (remaining <= kCapacity) co_return;
  auto reading = all();
  QList<MemoryEntry> entries = co_await reading;
  std::stable_sort(entries.begin(), entries.end(), comesFirstInEviction);
  for (const MemoryEntry &entry : entries) {
    if (remaining <= kCapacity) break;
    // Skipped entries still count towards remaining, so the store can stay above kCapacity when
    // too few others can go.
    if (entry.importance >= kKeptImportance || entry.isProtected()) continue;
    auto removing = removeEntry(entry.id);
    co_await removing;
    --remaining;
  }
}

QCoro::Task<QList<MemoryEntry>> MemoryStore::search(QString query, int limit, bool track) {
  const QString q = trim(query).toLower();
  const bool tracking = track && !q.isEmpty();
  if (tracking) co_await turn_.acquire();
  // Only a tracked search writes, so only it holds the turn.
  std::optional<TurnHeld> held;
  // Held until the coroutine ends, so the use counts written below build on the entries read here.
  if (tracking) held.emplace(turn_);

  auto reading = all();
  QList<MemoryEntry> entries = co_await reading;
  if (q.isEmpty()) {
    std::stable_sort(entries.begin(), entries.end(), comesFirstInIndex);
    // The clamp matters because QList::mid takes a length of -1 as everything up to the end.
    co_return entries.mid(0, std::max(limit, 0));
  }
  QList<std::pair<int, MemoryEntry>> scored;
  for (const MemoryEntry &entry : entries)
    if (const int score = scoreEntry(entry, q); score > 0) scored.append({score, entry});
  std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
    if (a.first != b.first) return a.first > b.first;
    return comesFirstInIndex(a.second, b.second);
  });
  QList<MemoryEntry> results;
  for (qsizetype i = 0; i < scored.size() && i < limit; ++i) results.append(scored[i].second);

  if (tracking && !results.isEmpty()) {
    const qint64 now = Clock::instance().nowMillis();
    for (const MemoryEntry &entry : results) {
      // Only this copy carries the new usage; the caller gets the entries as they were read.
      // updatedAt stays, since being found is not an edit.
      MemoryEntry used = entry;
      used.lastUsedAt = now;
      used.useCount = entry.useCount + 1;
      auto saving = saveEntry(used);
      co_await saving;
    }
  }
  co_return results;
}

QCoro::Task<QList<MemoryEntry>> MemoryStore::index(int limit) {
  auto reading = all();
  QList<MemoryEntry> entries = co_await reading;
  std::stable_sort(entries.begin(), entries.end(), [](const MemoryEntry &a, const MemoryEntry &b) {
    // Protected entries lead whatever their rank, so a small limit does not push them out in
    // favour of ordinary ones.
    if (a.isProtected() != b.isProtected()) return a.isProtected();
    return comesFirstInIndex(a, b);
  });
  co_return entries.mid(0, std::max(limit, 0));
}

}  // namespace q7
