#pragma once
// Long-term memory. The rules of saving, search, ranking and eviction live
// here, over five primitives every backing store provides, so that every
// store behaves alike.
//
// `MemoryStore` (`core/memory/`) keeps every rule (smart save, search, index,
// eviction) over five primitives. Writers (`save`, `remove`, `saveSmart`, a
// tracked `search`) take turns through one `AsyncSemaphore`, since each reads
// the whole table and writes back; plain reads take no turn. `MemorySummarizer`
// holds its client and store in the task, so the chat state starts it without
// waiting.
//
// Invariants: every memory rule lives here, over five primitives; writers take
// turns (each reads the whole table and writes it back), plain reads take none.

#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/memory/memory_entry.h"
#include "core/util/async.h"
#include "core/util/errors.h"

namespace q7 {

enum class MemorySaveAction { created, updated, needsReview };

struct MemorySaveResult {
  MemorySaveAction action = MemorySaveAction::created;
  MemoryEntry entry;                  // as stored: the new entry or the merged one
  std::optional<MemoryEntry> similar;  // for needsReview: the memory it resembles
};

// The built-in memory cannot be removed.
class ProtectedMemoryException : public Q7Error {
 public:
  explicit ProtectedMemoryException(const QString &id)
      : Q7Error(QStringLiteral("内置记忆不能删除或修改（") + id + QStringLiteral("）。")) {}
  QString typeName() const override { return QStringLiteral("ProtectedMemoryException"); }
};

// Case, white space and the listed punctuation removed.
QString normalizeContent(const QString &text);
// A missing subject counts as empty.
QString normalizeSubject(const std::optional<QString> &subject);
// Runs of [a-z0-9_] of two or more, and every CJK ideograph and neighbouring
// pair of them. Callers lower-case first.
QSet<QString> memoryGrams(const QString &text);
// The Dice coefficient of the two texts' grams, lower-cased; 0 when either
// has none.
double similarity(const QString &a, const QString &b);
// How well entry matches query; 0 for no match.
int scoreEntry(const MemoryEntry &entry, const QString &query);
// Importance, then use (capped at 20), then recency, all descending; then id.
bool comesFirstInIndex(const MemoryEntry &a, const MemoryEntry &b);

// The built-in memory naming the developer; seeded at every start.
MemoryEntry developerMemory();
// True when it is missing or has lost the developer's name.
bool needsDeveloperMemory(const QList<MemoryEntry> &entries);

class MemoryStore {
 public:
  static constexpr double kReviewSimilarity = 0.55;
  static constexpr int kMaxTags = 8;
  static constexpr int kCapacity = 500;
  static constexpr int kKeptImportance = 5;
  static constexpr int kUseCountCap = 20;

  virtual ~MemoryStore() = default;

  // Primitives that only read, in the store's own order.
  virtual QCoro::Task<QList<MemoryEntry>> all() = 0;
  virtual QCoro::Task<int> count() = 0;
  // Releases the store.
  virtual QCoro::Task<> close() = 0;

  // Inserts the memory or replaces the one with its id.
  QCoro::Task<> save(MemoryEntry entry);
  // Throws ProtectedMemoryException for the built-in memory.
  QCoro::Task<> remove(QString id);

  // Merges into a memory it repeats or extends, or stores it and flags a
  // similar one; evicts the least valuable memories above kCapacity.
  QCoro::Task<MemorySaveResult> saveSmart(MemoryEntry entry, std::optional<QString> replaceId = std::nullopt);
  // Best matches first. With track, the results' use is counted in the
  // store; the entries returned carry the counts from before.
  QCoro::Task<QList<MemoryEntry>> search(QString query, int limit, bool track = true);
  // The memories the system prompt lists: the protected ones first, then by
  // the index order.
  QCoro::Task<QList<MemoryEntry>> index(int limit);

 protected:
  // Writing primitives, called one at a time (see turn_).
  virtual QCoro::Task<> saveEntry(MemoryEntry entry) = 0;
  virtual QCoro::Task<> removeEntry(QString id) = 0;

 private:
  QCoro::Task<MemorySaveResult> saveSmartInTurn(MemoryEntry entry, std::optional<QString> replaceId);
  QCoro::Task<> evictIfNeeded();

  // Every rule reads the whole table and then writes back; one writer at a
  // time keeps a write that lands in between from being undone.
  AsyncSemaphore turn_{1};
};

}  // namespace q7
