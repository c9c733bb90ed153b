#pragma once
// What the chat's side views say about a run and its material: the
// workbench's tabs, the workflow overlay's card and graph, and the file
// pane's header and text chunks.
//
// Side views' texts live in `core/view/workbench.h`: the workbench's command
// cut (36), task words ("完成"/"失败"; the strip says "没了"), selection that
// survives a refresh, node words, metrics, tool times; the card's counts (999,
// 1.0k, 1.0M), compact times (7s, 3m07, 1h05), footer line (while running: the
// checklist's step, else "正在回答"/"正在思考" while the model streams, the tracker's
// `StreamPhase`, else the last tool, else "等待下一步") and graph geometry. The goal
// on the card and the 任务 tab is the run's own request
// (`ConversationSession::goalText`: the message the user just sent, or for a
// continuation the newest one typed), which the loop's contract and the
// continuation's "继续。目标：…" use too; the file pane's header line and
// `textChunks`.

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "core/agent/workflow_tracker.h"
#include "core/code/background_task.h"
#include "core/view/side_views.h"

namespace q7::view {

// ---- Workbench ----

// Blanks folded, trimmed, cut at 36 characters with "…".
QString benchCommand(const QString &command);
// A running task's time, else "完成" or "失败" (a non-zero exit code or a
// time-out); an end without an exit code counts as finished here.
TaskStatus benchTaskStatus(const BackgroundTask &task, const QDateTime &now);
// The selection stays while its task is listed, else moves to the first.
std::optional<QString> keepSelection(const std::optional<QString> &selected, const QStringList &ids);

// "idle", "active", "done", "attention".
QString nodeStateName(NodeState state);
// "没开始", "正在做", "完成", "要看一眼".
QString nodeStateWord(NodeState state);
// The five stations in the order the workbench lists them, with labels.
struct NodeRow {
  WorkflowNode node;
  QString label;
};
QList<NodeRow> benchNodes();

// The tasks tab's goal: the snapshot's, "（这次任务）" for a checklist
// without one, else nothing.
QString tasksGoal(const QString &goal, bool hasTodos);
// "3 轮", "2/3 工具", "1.5 万 token", "12 秒" and the verdict when there is one.
QStringList benchMetrics(const WorkflowSnapshot &snapshot, std::chrono::microseconds elapsed);
// A tool call's time in the tool tab: "512 ms", "1.5 秒".
QString toolElapsed(qint64 ms);
// Arguments as JSON with an indent of two; text that is no JSON stays as is.
QString indentedJson(const QString &json);

// ---- Workflow overlay ----

// Output tokens on the card: 999, 1.0k, 1.0M.
QString overlayTokens(qint64 tokens);
// 7s, 3m07, 1h05.
QString compactElapsed(std::chrono::microseconds elapsed);
// "正在干活", the verdict, or "这一轮".
QString overlayStatus(bool running, const QString &verdict);
// The footer's line: the step in progress, "正在回答"/"正在思考" while the
// model streams, the last tool or "等待下一步" while running; the goal or "这一轮没有清单" after.
QString overlayFooter(const WorkflowSnapshot &snapshot);
// "2/5", or "—" without a checklist.
QString overlayTodos(int done, int total);

// The graph's stations on their circle around the hub.
struct GraphNode {
  WorkflowNode node;
  QString label;
  QPointF at;
  QPointF direction;  // unit vector from the centre to the node
};
struct GraphLayout {
  QPointF centre;
  double radius = 0;
  QList<GraphNode> nodes;
};
GraphLayout graphLayout(QSizeF area);
// Where a node's label of `text` size stands: beyond the node along its
// direction, its nearest edge 9 px from the node's centre, so that no label
// runs into its node whatever its width.
QRectF graphLabelBox(const GraphNode &node, QSizeF text);

// ---- File pane ----

// "12 KB · 09:05 改过"; parts left out when unknown.
QString fileHeaderLine(qint64 size, const std::optional<QDateTime> &modified);
// Long text in pieces of about `chunk` characters, cut after a line end
// where there is one (never inside a surrogate pair); joined they are the
// text.
QStringList textChunks(const QString &text, qsizetype chunk = 4096);

}  // namespace q7::view
