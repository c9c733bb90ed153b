/*
 * Turns run snapshots, background tasks and files into the short texts and the geometry that the
 * side views draw. Nothing is kept here between calls, and running times are worked out from
 * arguments: `now` for a task, `elapsed` for a run. The nodes made by graphLayout are what
 * graphLabelBox takes, and it relies on their direction being a unit vector.
 */
#include "core/view/workbench.h"

#include <cmath>
#include <numbers>

#include "core/agent/short_form.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "core/view/chat_formats.h"

namespace q7::view {

using namespace Qt::StringLiterals;

QString benchCommand(const QString &command) { return shortForm(command, 36); }

TaskStatus benchTaskStatus(const BackgroundTask &task, const QDateTime &now) {
  if (task.running) return {runningTime(taskSeconds(task, now)), StatusTone::accent};
  // A time-out counts as failed whatever the exit code, even 0. The code is optional, so it is
  // tested for presence before it is read.
  const bool failed = task.timedOut || (task.exitCode && *task.exitCode != 0);
  if (failed) return {u"失败"_s, StatusTone::danger};
  return {u"完成"_s, StatusTone::tertiary};
}

std::optional<QString> keepSelection(const std::optional<QString> &selected, const QStringList &ids) {
  if (selected && ids.contains(*selected)) return selected;
  // An empty list clears the selection, even one that was set before.
  if (ids.isEmpty()) return std::nullopt;
  return ids.first();
}

QString nodeStateName(NodeState state) {
  switch (state) {
    case NodeState::active: return u"active"_s;
    case NodeState::done: return u"done"_s;
    case NodeState::attention: return u"attention"_s;
    case NodeState::idle: break;
  }
  return u"idle"_s;
}

QString nodeStateWord(NodeState state) {
  switch (state) {
    case NodeState::active: return u"正在做"_s;
    case NodeState::done: return u"完成"_s;
    case NodeState::attention: return u"要看一眼"_s;
    case NodeState::idle: break;
  }
  return u"没开始"_s;
}

// graphLayout holds the same five labels in its own order, clockwise from the top, so a renamed
// station has to change in both places.
QList<NodeRow> benchNodes() {
  return {{WorkflowNode::goal, u"目标"_s},
          {WorkflowNode::plan, u"清单"_s},
          {WorkflowNode::tools, u"工具"_s},
          {WorkflowNode::subagent, u"子代理"_s},
          {WorkflowNode::verify, u"验证"_s}};
}

QString tasksGoal(const QString &goal, bool hasTodos) {
  const QString trimmed = trim(goal);
  // The trimmed text is what is tested, so a goal made only of blanks counts as none.
  if (!trimmed.isEmpty()) return trimmed;
  return hasTodos ? u"（这次任务）"_s : QString();
}

QStringList benchMetrics(const WorkflowSnapshot &snapshot, std::chrono::microseconds elapsed) {
  QStringList metrics{
      QString::number(snapshot.turns) + u" 轮"_s,
      QString::number(snapshot.toolsFinished) + u"/"_s + QString::number(snapshot.toolsStarted) + u" 工具"_s,
      tokenCount(snapshot.promptTokens + snapshot.completionTokens) + u" token"_s,
      runningTime(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()),
  };
  if (!snapshot.verdict.isEmpty()) metrics << snapshot.verdict;
  return metrics;
}

QString toolElapsed(qint64 ms) {
  if (ms < 1000) return QString::number(ms) + u" ms"_s;
  return QString::number(static_cast<double>(ms) / 1000, 'f', 1) + u" 秒"_s;
}

QString indentedJson(const QString &json) {
  const std::optional<Json> parsed = parseJson(json);
  return parsed ? jsonText(*parsed, 2) : json;
}

QString overlayTokens(qint64 tokens) {
  if (tokens < 1000) return QString::number(tokens);
  if (tokens <= 999'999) return QString::number(static_cast<double>(tokens) / 1000, 'f', 1) + u"k"_s;
  return QString::number(static_cast<double>(tokens) / 1'000'000, 'f', 1) + u"M"_s;
}

QString compactElapsed(std::chrono::microseconds elapsed) {
  // Fractions of a second are dropped and a negative time, as when the clock was set back, shows
  // as 0s.
  const qint64 seconds = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  const auto two = [](qint64 n) { return QString::number(n).rightJustified(2, u'0'); };
  if (seconds < 60) return QString::number(seconds) + u"s"_s;
  if (seconds < 3600) return QString::number(seconds / 60) + u"m"_s + two(seconds % 60);
  // The division comes first: 3900 seconds are 65 minutes, 65 % 60 leaves 5, and the result is
  // 1h05. Seconds are no longer shown from one hour on.
  return QString::number(seconds / 3600) + u"h"_s + two(seconds / 60 % 60);
}

QString overlayStatus(bool running, const QString &verdict) {
  if (running) return u"正在干活"_s;
  return verdict.isEmpty() ? u"这一轮"_s : verdict;
}

QString overlayFooter(const WorkflowSnapshot &snapshot) {
  if (snapshot.running) {
    if (!snapshot.currentStep.isEmpty()) return snapshot.currentStep;
    // A tool that ran earlier is no longer what happens while the model
    // thinks or answers.
    if (snapshot.phase == StreamPhase::answer) return u"正在回答"_s;
    if (snapshot.phase == StreamPhase::reasoning) return u"正在思考"_s;
    if (!snapshot.lastTool.isEmpty()) return snapshot.lastTool;
    return u"等待下一步"_s;
  }
  return snapshot.goal.isEmpty() ? u"这一轮没有清单"_s : snapshot.goal;
}

QString overlayTodos(int done, int total) {
  if (total == 0) return u"—"_s;
  return QString::number(done) + u"/"_s + QString::number(total);
}

GraphLayout graphLayout(QSizeF area) {
  using std::numbers::pi;
  GraphLayout layout;
  layout.centre = {area.width() / 2, area.height() / 2};
  // Taking the shorter side keeps the circle inside the area and leaves room for labels: 400 by
  // 300 gives a radius of 90, so the circle stays 60 px from the top and bottom edges.
  layout.radius = 0.3 * std::min(area.width(), area.height());
  const struct {
    WorkflowNode node;
    const char16_t *label;
    double angle;
  } stations[] = {{WorkflowNode::goal, u"目标", -pi / 2},
                  {WorkflowNode::tools, u"工具", 0},
                  {WorkflowNode::subagent, u"子代理", pi / 4},
                  {WorkflowNode::verify, u"验证", 3 * pi / 4},
                  {WorkflowNode::plan, u"清单", pi}};
  // Screen y grows downwards, so the angles run clockwise from the right: -pi/2 is the top, pi/4
  // the lower right, 3pi/4 the lower left. In an area of 400 by 300 the centre is (200, 150) and
  // the goal stands at (200, 60).
  for (const auto &station : stations) {
    const QPointF direction(std::cos(station.angle), std::sin(station.angle));
    layout.nodes.append(
        {station.node, QString::fromUtf16(station.label), layout.centre + layout.radius * direction, direction});
  }
  return layout;
}

QRectF graphLabelBox(const GraphNode &node, QSizeF text) {
  // How far the box reaches along the direction from its centre.
  const double reach = std::abs(node.direction.x()) * text.width() / 2 + std::abs(node.direction.y()) * text.height() / 2;
  // For a node on the right with direction (1, 0) and a text of 40 by 16, reach is 20, so the box
  // is centred 29 px to the right and its left edge lies 9 px from the node.
  const QPointF centre = node.at + (9 + reach) * node.direction;
  return QRectF(centre.x() - text.width() / 2, centre.y() - text.height() / 2, text.width(), text.height());
}

QString fileHeaderLine(qint64 size, const std::optional<QDateTime> &modified) {
  QStringList parts;
  // A size of 0 or less counts as unknown. With no valid time either, the line is empty.
  if (size > 0) parts << prettySize(size);
  if (modified && modified->isValid()) parts << modified->toLocalTime().toString(u"HH:mm"_s) + u" 改过"_s;
  return parts.join(u" · "_s);
}

QStringList textChunks(const QString &text, qsizetype chunk) {
  QStringList chunks;
  qsizetype from = 0;
  while (from < text.size()) {
    qsizetype to = std::min(text.size(), from + chunk);
    if (to < text.size()) {
      // Prefer the end of a line within the second half of the piece.
      const qsizetype newline = text.lastIndexOf(u'\n', to - 1);
      // The backward search may find a newline before the middle of the piece, before `from`, or
      // none (-1); this test rejects all three, so pieces do not become very short. With a chunk
      // of 4096 from 0, a newline at 3000 ends the piece after 3001 characters, while one at 1000
      // is ignored and the cut falls at 4096, or one earlier if that would split a surrogate pair.
      if (newline >= from + chunk / 2) to = newline + 1;
      else if (QChar::isHighSurrogate(text[to - 1].unicode())) --to;
    }
    chunks << text.mid(from, to - from);
    from = to;
  }
  return chunks;
}

}  // namespace q7::view
