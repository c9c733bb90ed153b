/*
 * Keeps a run's summaries as entries that each carry a level, a creation number and the count of
 * messages they stand for. New summaries enter at level 0; a caller asks for a merge plan, has
 * each pair's text merged elsewhere and hands it back, which replaces the two entries by one a
 * level up. Rendering shortens what merging left too long, and it changes the ledger: a pair
 * planned before it may be gone afterwards.
 */
#include "core/agent/context_ledger.h"

#include <algorithm>

#include "core/util/errors.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString LedgerEntry::toString() const {
  return u"LedgerEntry(level: %1, order: %2, droppedMessages: %3, text: "_s.arg(level).arg(order).arg(droppedMessages) +
         text + u")"_s;
}

QString MergePair::toString() const {
  return u"MergePair(level: %1, orders: %2-%3)"_s.arg(level).arg(a.order).arg(b.order);
}

void ContextLedger::addSummary(const QString &text, int droppedMessages) {
  const QString trimmed = trim(text);
  if (trimmed.isEmpty() || droppedMessages <= 0) return;
  entries_.append({.level = 0, .text = trimmed, .droppedMessages = droppedMessages, .order = nextOrder_++});
  coveredMessages_ += droppedMessages;
}

int ContextLedger::countAt(int level) const {
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [level](const LedgerEntry &e) { return e.level == level; }));
}

QString ContextLedger::layout() const {
  if (entries_.isEmpty() && discardedEntries_ == 0) return {};
  QString text = discardedEntries_ == 0
                     ? u"（更早的对话已压缩：共覆盖 %1 条原始消息。）"_s.arg(coveredMessages_)
                     : u"（更早的对话已压缩：共覆盖 %1 条原始消息；其中 %2 条（%3 段摘要）因超出预算已丢弃，不再列出。）"_s.arg(coveredMessages_)
                           .arg(discardedMessages_)
                           .arg(discardedEntries_);
  QList<LedgerEntry> sorted = entries_;
  // Lower levels come first and, within a level, the newest: orders 0, 1, 2 at level 0 and 3 at
  // level 1 are listed as 2, 1, 0, 3. The sort works on a copy, so entries_ keeps its insertion
  // order.
  std::sort(sorted.begin(), sorted.end(), [](const LedgerEntry &x, const LedgerEntry &y) {
    return x.level != y.level ? x.level < y.level : x.order > y.order;
  });
  for (const LedgerEntry &entry : sorted) {
    text += u"\n- 第%1层摘要（%2 条）："_s.arg(entry.level + 1).arg(entry.droppedMessages) + collapseWhitespace(entry.text);
  }
  return text;
}

// A crowded level goes first, whatever the text length: eight entries are allowed, the ninth asks
// for a merge. Otherwise only a layout over kMaxChars does, and then the lowest level with two
// entries is taken. Level 2 is not considered, as it has no level above it.
std::optional<int> ContextLedger::pickMergeLevel() const {
  for (int level : {0, 1}) {
    if (countAt(level) > kMaxPerLevel) return level;
  }
  if (layout().size() <= kMaxChars) return std::nullopt;
  for (int level : {0, 1}) {
    if (countAt(level) > 1) return level;
  }
  return std::nullopt;
}

bool ContextLedger::needsMerge() const { return entries_.size() > 1 && pickMergeLevel().has_value(); }

QList<MergePair> ContextLedger::planMerge() const {
  const std::optional<int> level = pickMergeLevel();
  if (!level) return {};
  QList<LedgerEntry> atLevel;
  for (const LedgerEntry &entry : entries_) {
    if (entry.level == *level) atLevel.append(entry);
  }
  std::sort(atLevel.begin(), atLevel.end(), [](const LedgerEntry &x, const LedgerEntry &y) { return x.order < y.order; });
  QList<MergePair> pairs;
  // Neighbours in age are paired and an odd newest entry waits: nine entries give four pairs.
  // Applied in this order, the merged entries get order numbers that still follow age.
  for (qsizetype i = 0; i + 1 < atLevel.size(); i += 2) pairs.append({atLevel.at(i), atLevel.at(i + 1), *level});
  return pairs;
}

qsizetype ContextLedger::indexOfOrder(int order) const {
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    if (entries_.at(i).order == order) return i;
  }
  return -1;
}

// All checks come before the first change, so a throw leaves the ledger as it was. The covered
// total stays, because the merged entry takes over both counts.
void ContextLedger::applyMerge(const MergePair &pair, const QString &mergedText) {
  const QString trimmed = trim(mergedText);
  if (trimmed.isEmpty()) throw ArgumentError(u"mergedText：合并后的摘要不能为空——账本不替你编内容"_s);
  if (pair.level >= kMaxLevels - 1) {
    throw StateError(u"第 %1 层已经是最后一层，不能再往上合并（maxLevels = %2）"_s.arg(pair.level + 1).arg(kMaxLevels));
  }
  if (pair.a.order == pair.b.order || indexOfOrder(pair.a.order) < 0 || indexOfOrder(pair.b.order) < 0) {
    throw StateError(u"要合并的条目已经不在账本里了（orders: %1/%2）。planMerge 的结果只能用一次，且中间不要清空账本。"_s.arg(pair.a.order)
                         .arg(pair.b.order));
  }
  const int dropped = entries_.at(indexOfOrder(pair.a.order)).droppedMessages +
                      entries_.at(indexOfOrder(pair.b.order)).droppedMessages;
  entries_.removeAt(indexOfOrder(pair.a.order));
  // Looked up again, since the first removal may have shifted the index.
  entries_.removeAt(indexOfOrder(pair.b.order));
  entries_.append({.level = pair.level + 1, .text = trimmed, .droppedMessages = dropped, .order = nextOrder_++});
}

QString ContextLedger::render() {
  QString text = layout();
  while (text.size() > kMaxChars) {
    // Without entries there is no victim to erase, so the remaining heading is clipped instead.
    if (entries_.isEmpty()) return clipWithSuffix(text, kMaxChars - 1);
    const auto victim = std::min_element(entries_.begin(), entries_.end(), [](const LedgerEntry &x, const LedgerEntry &y) {
      return x.level != y.level ? x.level < y.level : x.order < y.order;
    });
    discardedMessages_ += victim->droppedMessages;
    ++discardedEntries_;
    entries_.erase(victim);
    text = layout();
  }
  return text;
}

}  // namespace q7
