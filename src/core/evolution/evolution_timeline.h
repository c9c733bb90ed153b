#pragma once
// The evolution page's model: skill changes, memories and audited tool work
// turned into day blocks of items with their texts, and a row of totals.
// Pure: the loader gathers the inputs, the caller passes now.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include "core/code/code_audit.h"
#include "core/memory/memory_entry.h"

namespace q7 {

enum class EvolutionSkillSource { bundled, store, project, user };

struct SkillActivity {
  QString name;  // the header's name, or the folder's when the file does not parse
  EvolutionSkillSource source = EvolutionSkillSource::user;
  QDateTime time;  // local: when the skill last changed
  QString description;

  friend bool operator==(const SkillActivity &, const SkillActivity &) = default;
};

struct EvolutionData {
  QList<SkillActivity> skills;
  QList<MemoryEntry> memories;
  QList<CodeAuditEntry> audits;
  QStringList errors;  // one per unreadable source, ready for display
};

enum class EvolutionItemKind { memory, skill, habit };

struct EvolutionItem {
  EvolutionItemKind kind = EvolutionItemKind::memory;
  QDateTime time;  // the newest moment the item covers
  QString title;
  QString detail;  // lines joined by LF; may be empty

  friend bool operator==(const EvolutionItem &, const EvolutionItem &) = default;
};

struct EvolutionDay {
  // A calendar date, not a midnight: some DST days have no local midnight.
  QDate day;
  QList<EvolutionItem> items;  // newest first
};

struct EvolutionStats {
  int skillCount = 0;
  int storeSkillCount = 0;
  int projectSkillCount = 0;
  int memoryCount = 0;
  int newMemoriesWeek = 0;
  int runsMonth = 0;
  int refusalsMonth = 0;

  friend bool operator==(const EvolutionStats &, const EvolutionStats &) = default;
};

struct EvolutionTimeline {
  static constexpr int kMaxDays = 60;

  QList<EvolutionDay> days;  // newest first
  EvolutionStats stats;
};

// Never throws; statistics count every input, not only the days kept.
EvolutionTimeline buildEvolutionTimeline(const QList<SkillActivity> &skills, const QList<MemoryEntry> &memories,
                                         const QList<CodeAuditEntry> &audits, const QDateTime &now);

// "今天", "昨天", else "3月5日 周四"; counted in calendar days.
QString evolutionDayLabel(const QDate &day, const QDateTime &now);
// "09:05".
QString evolutionClock(const QDateTime &time);

}  // namespace q7
