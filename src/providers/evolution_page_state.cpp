/*
 * Turns one background load of skills, memories and audit records into the values the evolution
 * page binds to. A chat's runtime, or a direct call, supplies the sources; each new set starts a
 * load that replaces the timeline as a whole. The tiles, days and rows are then computed from that
 * timeline on every read, so a filter change needs no disk access. One signal, changed(),
 * announces loading, failure, data and filter alike.
 */
#include "providers/evolution_page_state.h"

#include <QDir>

#include "core/util/clock.h"
#include "core/util/detached.h"
#include "providers/state_values.h"
#include "services/logs/local_code_audit_log.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

namespace {

// These words are also the filter values: shownDays() compares them with the filter text, so
// changing one here changes which filter matches.
QString kindName(EvolutionItemKind kind) {
  switch (kind) {
    case EvolutionItemKind::skill: return QStringLiteral("skill");
    case EvolutionItemKind::memory: return QStringLiteral("memory");
    case EvolutionItemKind::habit: return QStringLiteral("habit");
  }
  return {};
}

}  // namespace

EvolutionPageState::EvolutionPageState(QObject *parent) : QObject(parent) {}

void EvolutionPageState::setSources(EvolutionSources sources) {
  sources_ = std::move(sources);
  runDetached(loadAsync());
}

// A null chat, or one without a runtime, leaves the earlier sources and timeline in place. Without
// an audit log the path is passed on empty.
void EvolutionPageState::setChat(ChatProvider *chat) {
  if (chat_ == chat) return;
  chat_ = chat;
  Q_EMIT sourcesChanged();
  const std::shared_ptr<Q7Runtime> runtime = chat ? chat->runtime() : nullptr;
  if (!runtime) return;
  setSources(EvolutionSources{runtime->skillLoader().dir(), runtime->settings()->projectDir(), runtime->memoryStore(),
                              runtime->codeAuditLog() ? runtime->codeAuditLog()->path() : QString()});
}

// Only the signal is needed, because dayRows() filters again when it is read. Text that names no
// kind leaves no days.
void EvolutionPageState::setFilter(const QString &filter) {
  if (filter_ == filter) return;
  filter_ = filter;
  Q_EMIT changed();
}

QCoro::Task<> EvolutionPageState::loadAsync() {
  // Without sources nothing is announced and loading_ keeps its value.
  if (!sources_) co_return;
  // The page can be destroyed while the load is suspended, so self is tested before any member is
  // touched again, on the failure path too.
  QPointer<EvolutionPageState> self(this);
  loading_ = true;
  failure_.reset();
  Q_EMIT changed();
  try {
    EvolutionLoader loader(*sources_);
    QCoro::Task<EvolutionData> reading = loader.load();
    const EvolutionData data = co_await reading;
    if (!self) co_return;
    timeline_ = buildEvolutionTimeline(data.skills, data.memories, data.audits, Clock::instance().nowLocal());
    loadErrors_ = data.errors;
  } catch (...) {
    if (!self) co_return;
    // The last good timeline is kept but not shown.
    failure_ = QString::fromUtf16(kReadFailed) + failureText(std::current_exception());
  }
  loading_ = false;
  Q_EMIT changed();
}

// Does nothing during a load. loading_ starts out true, so a call before the first load has no
// effect either.
void EvolutionPageState::refresh() {
  if (!loading_) runDetached(loadAsync());
}

QVariantList EvolutionPageState::statTiles() const {
  const EvolutionStats stats = timeline_ ? timeline_->stats : EvolutionStats{};
  // Zero refusals get their own wording; 3 would read "没放行 3 次".
  const QString refused = stats.refusalsMonth == 0 ? QStringLiteral("没拒过")
                                                   : QStringLiteral("没放行 %1 次").arg(stats.refusalsMonth);
  return {
      QVariantMap{{QStringLiteral("value"), stats.skillCount},
                  {QStringLiteral("caption"), QStringLiteral("技能")},
                  {QStringLiteral("line"),
                   QStringLiteral("商店 %1 · 项目 %2").arg(stats.storeSkillCount).arg(stats.projectSkillCount)}},
      QVariantMap{{QStringLiteral("value"), stats.memoryCount},
                  {QStringLiteral("caption"), QStringLiteral("记忆")},
                  {QStringLiteral("line"), QStringLiteral("最近 7 天 +%1").arg(stats.newMemoriesWeek)}},
      QVariantMap{{QStringLiteral("value"), stats.runsMonth},
                  {QStringLiteral("caption"), QStringLiteral("30 天干的活")},
                  {QStringLiteral("line"), refused}},
  };
}

QList<EvolutionDay> EvolutionPageState::shownDays() const {
  if (!timeline_) return {};
  if (filter_.isEmpty()) return timeline_->days;
  QList<EvolutionDay> days;
  for (const EvolutionDay &day : timeline_->days) {
    EvolutionDay kept{day.day, {}};
    for (const EvolutionItem &item : day.items) {
      if (kindName(item.kind) == filter_) kept.items.append(item);
    }
    // A day left without items is dropped with its heading. With the filter "memory", a day of two
    // skills and one memory keeps one item, and a day of skills alone disappears.
    if (!kept.items.isEmpty()) days.append(std::move(kept));
  }
  return days;
}

QVariantList EvolutionPageState::dayRows() const {
  // The labels speak of the moment the view is drawn.
  const QDateTime now = Clock::instance().nowLocal();
  QVariantList rows;
  for (const EvolutionDay &day : shownDays()) {
    QVariantList items;
    for (const EvolutionItem &item : day.items) {
      items.append(QVariantMap{{QStringLiteral("kind"), kindName(item.kind)},
                               {QStringLiteral("title"), item.title},
                               {QStringLiteral("detail"), item.detail},
                               {QStringLiteral("clock"), evolutionClock(item.time)}});
    }
    rows.append(QVariantMap{{QStringLiteral("label"), evolutionDayLabel(day.day, now)},
                            {QStringLiteral("items"), items}});
  }
  return rows;
}

}  // namespace q7
