/*
 * Turns the workflow snapshot, checklist rows and background tasks into plain maps and strings for
 * QML. The functions keep no state between calls, so a caller has to ask again when its input
 * changes. Wording, metrics and the selection rule come from the `view` functions; the code here
 * unpacks the variants, fills in for missing values and turns enums into names.
 */
#include "widgets/workbench_logic.h"

#include "core/todo/todo_list.h"
#include "core/util/clock.h"
#include "core/view/workbench.h"
#include "providers/chat_provider.h"
#include "widgets/chat_page_logic.h"

namespace q7::ui {

using namespace Qt::StringLiterals;

namespace {

// Tertiary leaves the switch for the shared return, which also answers for a value outside the
// enum.
QString toneName(view::StatusTone tone) {
  switch (tone) {
    case view::StatusTone::accent: return u"accent"_s;
    case view::StatusTone::danger: return u"danger"_s;
    case view::StatusTone::tertiary: break;
  }
  return u"tertiary"_s;
}

// Both spellings of a running item give one name; anything else, a missing or empty status
// included, counts as pending.
QString statusName(const QString &status) {
  if (status == u"completed"_s) return status;
  if (status == u"in_progress"_s || status == u"inProgress"_s) return u"inProgress"_s;
  return u"pending"_s;
}

}  // namespace

QVariantMap WorkbenchLogic::tasks(QObject *workflow, const QVariantList &todos) {
  // A null or foreign object fails the cast; the empty snapshot and a zero elapsed time then stand
  // in, so the answer keeps all its keys.
  const auto *view = qobject_cast<WorkflowView *>(workflow);
  const WorkflowSnapshot empty;
  const WorkflowSnapshot &s = view ? view->snapshot() : empty;
  QVariantList items;
  int done = 0;
  for (const QVariant &row : todos) {
    const QVariantMap map = rowMap(row);
    const QString status = statusName(map.value(u"status"_s).toString());
    if (status == u"completed"_s) ++done;
    items.append(QVariantMap{{u"content"_s, map.value(u"content"_s).toString()}, {u"status"_s, status}});
  }
  QVariantList nodes;
  for (const view::NodeRow &row : view::benchNodes()) {
    const NodeState state = s.stateOf(row.node);
    nodes.append(QVariantMap{
        {u"label"_s, row.label}, {u"state"_s, view::nodeStateName(state)}, {u"word"_s, view::nodeStateWord(state)}});
  }
  const std::chrono::microseconds elapsed = view ? view->elapsed() : std::chrono::microseconds(0);
  // One checklist row is enough to make `empty` false, even with an empty snapshot.
  return {{u"empty"_s, items.isEmpty() && s.isEmpty()},
          {u"goal"_s, view::tasksGoal(s.goal, !items.isEmpty())},
          {u"nodes"_s, nodes},
          {u"metrics"_s, view::benchMetrics(s, elapsed)},
          {u"done"_s, done},
          {u"total"_s, items.size()},
          {u"items"_s, items}};
}

QVariantMap WorkbenchLogic::backgroundRow(const QVariant &row) {
  const BackgroundTask task = backgroundTaskOf(row);
  const view::TaskStatus status =
      view::benchTaskStatus(task, QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMillis()));
  return {{u"command"_s, view::benchCommand(task.command)}, {u"word"_s, status.word}, {u"tone"_s, toneName(status.tone)}};
}

QVariant WorkbenchLogic::keepSelection(const QVariant &selected, const QVariantList &tasks) {
  QStringList ids;
  for (const QVariant &row : tasks) ids << rowMap(row).value(u"id"_s).toString();
  std::optional<QString> current;
  // Without this test toString would turn a null selection into an empty id, which is not the same
  // as none.
  if (selected.isValid() && !selected.isNull()) current = selected.toString();
  const std::optional<QString> kept = view::keepSelection(current, ids);
  return kept ? QVariant(*kept) : QVariant();
}

QString WorkbenchLogic::toolElapsed(qint64 ms) { return view::toolElapsed(ms); }

QString WorkbenchLogic::indentedJson(const QString &json) { return view::indentedJson(json); }

}  // namespace q7::ui
