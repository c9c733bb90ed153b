/*
 * Groups skill changes, memories and audit entries by local calendar day and turns each day into
 * display items. buildEvolutionTimeline fills one DayBucket per date, finds the first day with a
 * bundled skill, then walks the buckets from newest to oldest and has skillItem, memoryItem and
 * auditItem write the texts. The totals are computed separately from the full inputs, so the limit
 * on days does not affect them. Nothing is kept between calls, and the current time comes in as a
 * parameter.
 */
#include "core/evolution/evolution_timeline.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/util/text.h"
#include "core/util/time_format.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// Compared with >=, so an update exactly 60000 ms after creation still belongs to the creation,
// and one at 60001 ms counts as a rewrite.
constexpr qint64 kRewriteGapMillis = 60001;
constexpr int kListedNames = 6;

QDate dayOf(const QDateTime &time) { return time.toLocalTime().date(); }

// Zero or a negative number means no time is recorded; callers must check the result before
// placing an entry on a day.
std::optional<QDateTime> timeOf(qint64 millis) {
  if (millis <= 0) return std::nullopt;
  return localFromMillis(millis);
}

// The ellipsis comes on top of the limit: a text over 70 code points ends up as the clipped text
// plus one more character.
QString clip(const QString &text, qsizetype limit) {
  if (codePointCount(text) <= limit) return text;
  return clipAtCodePoint(text, limit) + u"…"_s;
}

QString names(const QList<SkillActivity> &activities) {
  QStringList list;
  for (qsizetype i = 0; i < activities.size() && i < kListedNames; ++i) list.append(activities[i].name);
  QString text = list.join(u"、"_s);
  // The number is the total, not the remainder: 8 skills show six names followed by 等 8 个.
  if (activities.size() > kListedNames) text += u" 等 "_s + QString::number(activities.size()) + u" 个"_s;
  return text;
}

bool isRun(CodeDecision decision) {
  return decision == CodeDecision::ran || decision == CodeDecision::autoRan || decision == CodeDecision::unattendedRan;
}
bool isAutomatic(CodeDecision decision) {
  return decision == CodeDecision::autoRan || decision == CodeDecision::unattendedRan;
}
// Not the opposite of isRun: a decision that matches neither test adds to neither count.
bool isRefusal(CodeDecision decision) {
  return decision == CodeDecision::denied || decision == CodeDecision::timedOut;
}

// Prefixes are tried before exact names, and a tool that matches nothing keeps its raw name.
// Different tools can share a label, such as those starting with mouse_ and key_, and auditItem
// then counts them together.
QString toolLabel(const QString &tool) {
  static const std::pair<QStringView, QStringView> prefixes[] = {
      {u"browser_", u"上网"},     {u"mouse_", u"动键鼠"},     {u"key_", u"动键鼠"},
      {u"screen_", u"看屏幕"},    {u"clipboard_", u"剪贴板"}, {u"task_", u"后台任务"},
  };
  static const std::pair<QStringView, QStringView> exact[] = {
      {u"run_command", u"跑命令"}, {u"run_code", u"跑代码"}, {u"write_file", u"写文件"}, {u"edit_file", u"改文件"},
      {u"read_file", u"读文件"},   {u"list_dir", u"看目录"}, {u"read_pdf", u"读 PDF"},
  };
  for (const auto &[prefix, label] : prefixes) {
    if (tool.startsWith(prefix)) return label.toString();
  }
  for (const auto &[name, label] : exact) {
    if (tool == name) return label.toString();
  }
  return tool;
}

struct SourceGroup {
  EvolutionSkillSource source;
  QList<SkillActivity> activities;
};

// What happened on one local date. A memory created on Monday and rewritten on Wednesday is in the
// created list of the first day and the rewritten list of the second.
struct DayBucket {
  QList<SourceGroup> skillGroups;  // in order of first occurrence
  QList<MemoryEntry> created;
  QList<MemoryEntry> rewritten;
  QList<CodeAuditEntry> audits;
};

bool newerFirst(const QDateTime &a, const QDateTime &b) { return a > b; }

// Expects a group with at least one activity. The group is taken by value so that it can be sorted
// newest first; the first entry then supplies the item's time and, when it is alone, the name and
// description. firstBuiltinDay affects only bundled skills, separating their arrival from later
// changes.
EvolutionItem skillItem(SourceGroup group, bool firstBuiltinDay) {
  std::stable_sort(group.activities.begin(), group.activities.end(),
                   [](const SkillActivity &a, const SkillActivity &b) { return newerFirst(a.time, b.time); });
  const QList<SkillActivity> &list = group.activities;
  const bool single = list.size() == 1;
  const QString name = list.first().name;
  const QString count = QString::number(list.size());
  QString title;
  QString hint;
  switch (group.source) {
    case EvolutionSkillSource::bundled:
      if (firstBuiltinDay) {
        title = single ? u"随 App 带进来「"_s + name + u"」"_s : u"随 App 带进来 "_s + count + u" 个技能"_s;
      } else {
        title = single ? u"内置技能「"_s + name + u"」有改动"_s : u"有 "_s + count + u" 个内置技能改了"_s;
        hint = u"可能是你改的，也可能来自一次更新"_s;
      }
      break;
    case EvolutionSkillSource::store:
      title = single ? u"从商店装了「"_s + name + u"」"_s : u"从商店装了 "_s + count + u" 个技能"_s;
      break;
    case EvolutionSkillSource::project:
      title = single ? u"换上项目技能「"_s + name + u"」"_s : u"换了 "_s + count + u" 个项目技能"_s;
      hint = u"来自当前项目的 .tolvane/skills"_s;
      break;
    case EvolutionSkillSource::user:
      title = single ? u"技能「"_s + name + u"」更新了"_s : u"改了 "_s + count + u" 个技能"_s;
      hint = u"你自己放的或改过的"_s;
      break;
  }
  const QString description = single ? list.first().description.trimmed() : QString();
  QStringList lines;
  // The description is shown only for a single skill that has one; otherwise the names stand in.
  lines.append(!description.isEmpty() ? clip(description, 70) : names(list));
  lines.append(hint);
  // Sources without a hint leave an empty string here, which would otherwise add a trailing line
  // break to the detail.
  lines.removeAll(QString());
  return EvolutionItem{EvolutionItemKind::skill, list.first().time, title, lines.join(u'\n')};
}

// At least one list must be non-empty. Dereferencing timeOf relies on buildEvolutionTimeline,
// which puts a memory into a list only if the matching timestamp is present.
EvolutionItem memoryItem(const QList<MemoryEntry> &created, const QList<MemoryEntry> &rewritten) {
  QDateTime latest;
  for (const MemoryEntry &m : created) latest = std::max(latest, *timeOf(m.createdAt));
  for (const MemoryEntry &m : rewritten) latest = std::max(latest, *timeOf(m.updatedAt));

  const QString c = QString::number(created.size());
  const QString r = QString::number(rewritten.size());
  QString title;
  if (rewritten.isEmpty()) {
    title = u"记下了 "_s + c + u" 件事"_s;
  } else if (created.isEmpty()) {
    title = u"改写了 "_s + r + u" 条记忆"_s;
  } else {
    title = u"记下 "_s + c + u" 件事，改写 "_s + r + u" 条"_s;
  }

  // Snippets come from new memories when there are some, and from rewritten ones only on days
  // without any; at most two are quoted.
  const QList<MemoryEntry> &source = created.isEmpty() ? rewritten : created;
  QStringList snippets;
  for (qsizetype i = 0; i < source.size() && i < 2; ++i) snippets.append(clip(source[i].content, 40));
  int used = 0;
  for (const MemoryEntry &m : created) used += m.useCount > 0 ? 1 : 0;
  for (const MemoryEntry &m : rewritten) used += m.useCount > 0 ? 1 : 0;

  QStringList lines;
  if (!snippets.isEmpty()) lines.append(u"「"_s + snippets.join(u"」「"_s) + u"」"_s);
  if (used > 0) lines.append(u"其中 "_s + QString::number(used) + u" 条后来在对话里被用上了"_s);
  return EvolutionItem{EvolutionItemKind::memory, latest, title, lines.join(u'\n')};
}

// Expects at least one entry. Sorting newest first gives the item its time, which may be that of a
// refusal, and makes labels appear in order of latest use.
EvolutionItem auditItem(QList<CodeAuditEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CodeAuditEntry &a, const CodeAuditEntry &b) { return newerFirst(a.time, b.time); });
  int runs = 0;
  int automatic = 0;
  int refused = 0;
  QList<std::pair<QString, int>> labels;  // in order of first occurrence
  for (const CodeAuditEntry &entry : entries) {
    if (isRefusal(entry.decision)) ++refused;
    if (!isRun(entry.decision)) continue;
    ++runs;
    if (isAutomatic(entry.decision)) ++automatic;
    const QString label = toolLabel(entry.tool);
    auto it = std::find_if(labels.begin(), labels.end(), [&](const auto &p) { return p.first == label; });
    if (it == labels.end()) {
      labels.append({label, 1});
    } else {
      ++it->second;
    }
  }
  // The stable sort keeps that order among equal counts. Two run_command runs, one mouse_ run and
  // one key_ run give two labels with 2 each, and the more recently used one leads.
  std::stable_sort(labels.begin(), labels.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
  QStringList top;
  for (qsizetype i = 0; i < labels.size() && i < 3; ++i) top.append(labels[i].first + u' ' + QString::number(labels[i].second));

  QStringList parts;
  if (!top.isEmpty()) parts.append(top.join(u" · "_s));
  if (automatic > 0) parts.append(u"自动放行 "_s + QString::number(automatic) + u" 次"_s);
  if (refused > 0) {
    parts.append(u"没放行 "_s + QString::number(refused) + u" 次"_s);
  } else if (runs > 0 && automatic == 0) {
    // Said only when work ran, nothing ran automatically and nothing was refused.
    parts.append(u"都是你放行的"_s);
  }
  return EvolutionItem{EvolutionItemKind::habit, entries.first().time, u"干了 "_s + QString::number(runs) + u" 件活"_s,
                       parts.join(u"；"_s)};
}

EvolutionStats stats(const QList<SkillActivity> &skills, const QList<MemoryEntry> &memories,
                     const QList<CodeAuditEntry> &audits, const QDateTime &now) {
  EvolutionStats s;
  s.skillCount = static_cast<int>(skills.size());
  for (const SkillActivity &a : skills) {
    if (a.source == EvolutionSkillSource::store) ++s.storeSkillCount;
    if (a.source == EvolutionSkillSource::project) ++s.projectSkillCount;
  }
  s.memoryCount = static_cast<int>(memories.size());
  // A rolling window of 7 × 86400 seconds, not a calendar week; a memory created exactly at its
  // start is not counted.
  const QDateTime week = now.addSecs(-604800);
  for (const MemoryEntry &m : memories) {
    const std::optional<QDateTime> created = timeOf(m.createdAt);
    if (created && *created > week) ++s.newMemoriesWeek;
  }
  // Likewise 30 × 86400 seconds, but here an entry exactly at the start is counted.
  const QDateTime month = now.addSecs(-2592000);
  for (const CodeAuditEntry &entry : audits) {
    if (entry.time < month) continue;
    if (isRun(entry.decision)) ++s.runsMonth;
    if (isRefusal(entry.decision)) ++s.refusalsMonth;
  }
  return s;
}

}  // namespace

EvolutionTimeline buildEvolutionTimeline(const QList<SkillActivity> &skills, const QList<MemoryEntry> &memories,
                                         const QList<CodeAuditEntry> &audits, const QDateTime &now) {
  // The map keeps dates in order, which both the search for the first bundled day and the
  // newest-first walk rely on. A bucket is created only when something is added to it, so no day
  // is empty.
  std::map<QDate, DayBucket> buckets;
  for (const SkillActivity &activity : skills) {
    QList<SourceGroup> &groups = buckets[dayOf(activity.time)].skillGroups;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const SourceGroup &g) { return g.source == activity.source; });
    if (it == groups.end()) {
      groups.append(SourceGroup{activity.source, {activity}});
    } else {
      it->activities.append(activity);
    }
  }
  for (const MemoryEntry &m : memories) {
    const std::optional<QDateTime> created = timeOf(m.createdAt);
    const std::optional<QDateTime> updated = timeOf(m.updatedAt);
    if (created) buckets[dayOf(*created)].created.append(m);
    // The gap is measured from creation, so a memory has at most one rewrite, placed on the day of
    // its latest update.
    if (updated && m.updatedAt - m.createdAt >= kRewriteGapMillis) buckets[dayOf(*updated)].rewritten.append(m);
  }
  for (const CodeAuditEntry &entry : audits) buckets[dayOf(entry.time)].audits.append(entry);

  // Searched over all buckets before the day limit applies. Otherwise the oldest day shown could
  // pass for the one on which the bundled skills arrived.
  std::optional<QDate> firstBuiltinDay;
  for (const auto &[day, bucket] : buckets) {  // ascending dates
    const bool hasBundled = std::any_of(bucket.skillGroups.begin(), bucket.skillGroups.end(), [](const SourceGroup &g) {
      return g.source == EvolutionSkillSource::bundled;
    });
    if (hasBundled) {
      firstBuiltinDay = day;
      break;
    }
  }

  EvolutionTimeline timeline;
  for (auto it = buckets.rbegin(); it != buckets.rend(); ++it) {
    const auto &[day, bucket] = *it;
    QList<EvolutionItem> items;
    for (const SourceGroup &group : bucket.skillGroups) {
      items.append(skillItem(group, group.source == EvolutionSkillSource::bundled && firstBuiltinDay == day));
    }
    if (!bucket.created.isEmpty() || !bucket.rewritten.isEmpty()) items.append(memoryItem(bucket.created, bucket.rewritten));
    if (!bucket.audits.isEmpty()) items.append(auditItem(bucket.audits));
    // Items with equal times keep the order they were added in: skills, memories, then audits.
    std::stable_sort(items.begin(), items.end(),
                     [](const EvolutionItem &a, const EvolutionItem &b) { return newerFirst(a.time, b.time); });
    timeline.days.append(EvolutionDay{day, std::move(items)});
    // Counts days that have items, so the 60 blocks can span far more than 60 calendar days.
    if (timeline.days.size() == EvolutionTimeline::kMaxDays) break;
  }
  timeline.stats = stats(skills, memories, audits, now);
  return timeline;
}

QString evolutionDayLabel(const QDate &day, const QDateTime &now) {
  // This check also protects the weekday lookup below: dayOfWeek returns 1 to 7 for a valid date
  // but 0 for an invalid one, which would index before the array.
  if (!day.isValid()) return QString();
  const qint64 days = calendarDaysBetween(day, now.toLocalTime().date());
  if (days == 0) return u"今天"_s;
  if (days == 1) return u"昨天"_s;
  static const QStringView weekdays[] = {u"周一", u"周二", u"周三", u"周四", u"周五", u"周六", u"周日"};
  return QString::number(day.month()) + u"月"_s + QString::number(day.day()) + u"日 "_s +
         weekdays[day.dayOfWeek() - 1].toString();
}

// Reads the hour and minute as the value carries them, without conversion, so callers pass a local
// time.
QString evolutionClock(const QDateTime &time) {
  const QTime clock = time.time();
  return QString::asprintf("%02d:%02d", clock.hour(), clock.minute());
}

}  // namespace q7
