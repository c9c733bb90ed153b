#pragma once
// The summaries of what a run's context fit left out, in layers: level 0
// summarises conversation messages, each merge of two same-level entries
// makes one a level up, and when even the merged text is too long the least
// valuable entries are discarded with a note of how much was lost. Lives for
// one agent run; never stored.

#include <QList>
#include <QString>

#include <optional>

namespace q7 {

struct LedgerEntry {
  int level = 0;
  QString text;  // trimmed
  int droppedMessages = 0;
  int order = 0;  // unique in its ledger, growing with creation

  QString toString() const;
  friend bool operator==(const LedgerEntry &, const LedgerEntry &) = default;
};

// Two entries of one level, a the older. Valid while both are still in the
// ledger, so each pair of a plan may be applied once.
struct MergePair {
  LedgerEntry a;
  LedgerEntry b;
  int level = 0;

  QString toString() const;
  friend bool operator==(const MergePair &, const MergePair &) = default;
};

class ContextLedger {
 public:
  static constexpr int kMaxChars = 4000;
  static constexpr int kMaxLevels = 3;  // levels 0..2; the top level is never merged
  static constexpr int kMaxPerLevel = 8;

  // A blank text or a count of 0 or less adds nothing.
  void addSummary(const QString &text, int droppedMessages);

  bool needsMerge() const;
  QList<MergePair> planMerge() const;
  // Throws ArgumentError for a blank text and StateError for a pair of the
  // top level or one whose entries are no longer (both) in the ledger.
  void applyMerge(const MergePair &pair, const QString &mergedText);

  // At most kMaxChars units for the system message. Discards the oldest
  // entries of the lowest level for good until the text fits.
  QString render();

  const QList<LedgerEntry> &entries() const { return entries_; }
  int coveredMessages() const { return coveredMessages_; }
  int discardedMessages() const { return discardedMessages_; }
  int discardedEntries() const { return discardedEntries_; }

 private:
  int countAt(int level) const;
  QString layout() const;
  std::optional<int> pickMergeLevel() const;
  qsizetype indexOfOrder(int order) const;

  QList<LedgerEntry> entries_;  // in insertion order
  int nextOrder_ = 0;
  int coveredMessages_ = 0;
  int discardedMessages_ = 0;
  int discardedEntries_ = 0;
};

}  // namespace q7
