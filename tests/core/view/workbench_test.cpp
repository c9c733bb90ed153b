// What the workbench, the workflow card and the file pane say, as tables.
#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <cmath>

#include "core/view/workbench.h"

namespace q7::view {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// A fixed instant, so elapsed times come from differences to it and not from the machine's clock.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

BackgroundTask task(bool running, std::optional<int> exitCode, bool timedOut = false) {
  BackgroundTask t;
  t.id = u"bg-1"_s;
  t.command = u"sleep 100"_s;
  t.startedAt = kStart;
  t.running = running;
  t.exitCode = exitCode;
  t.timedOut = timedOut;
  // Differs from the 61 seconds the status test lets pass, so that test shows the word for a
  // running task is counted from startedAt, not read from elapsed.
  t.elapsed = 3s;
  return t;
}

TEST(Workbench, CommandsAreCutAfterThirtySixCharacters) {
  const QString exact(36, u'a');
  EXPECT_EQ(benchCommand(exact), exact);
  EXPECT_EQ(benchCommand(exact + u'b'), exact + u"…"_s);
  EXPECT_EQ(benchCommand(u"  make \n\t test  "_s), u"make test"_s) << "blank runs fold before the count";
  // Folding decides the length: 40 characters with blanks fit once folded.
  EXPECT_EQ(benchCommand(u"echo    "_s + QString(31, u'x')), u"echo "_s + QString(31, u'x'));
}

TEST(Workbench, BackgroundStatusReadsFinishedWhereTheStripSaysGone) {
  struct Case {
    const char *name;
    BackgroundTask task;
    QString word;
    StatusTone tone;
  };
  // The exit code alone does not decide: a missing one counts as finished, and a time-out makes
  // even exit code 0 a failure. The running case shows the time since kStart, 61 seconds as 1 分 1
  // 秒.
  const Case cases[] = {
      {"running", task(true, std::nullopt), u"1 分 1 秒"_s, StatusTone::accent},
      {"exit 0", task(false, 0), u"完成"_s, StatusTone::tertiary},
      {"exit 3", task(false, 3), u"失败"_s, StatusTone::danger},
      {"no exit code", task(false, std::nullopt), u"完成"_s, StatusTone::tertiary},
      {"timed out with 0", task(false, 0, true), u"失败"_s, StatusTone::danger},
  };
  const QDateTime now = kStart.addSecs(61);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TaskStatus status = benchTaskStatus(c.task, now);
    EXPECT_EQ(status.word, c.word);
    EXPECT_EQ(status.tone, c.tone);
  }
  EXPECT_EQ(taskStatus(task(false, std::nullopt), now).word, u"没了"_s) << "the strip's word for the same task";
}

TEST(Workbench, TheSelectionStaysWhileItsTaskIsListed) {
  const QStringList ids{u"bg-1"_s, u"bg-2"_s, u"bg-3"_s};
  EXPECT_EQ(keepSelection(std::nullopt, ids), u"bg-1"_s);
  EXPECT_EQ(keepSelection(u"bg-2"_s, ids), u"bg-2"_s);
  EXPECT_EQ(keepSelection(u"bg-9"_s, ids), u"bg-1"_s) << "a dismissed task hands over to the first";
  // An empty list has no first task to fall back on, so even an earlier selection is dropped.
  EXPECT_EQ(keepSelection(u"bg-2"_s, {}), std::nullopt);
}

TEST(Workbench, TheTasksTabReadsTheSnapshot) {
  EXPECT_EQ(tasksGoal(u"  整理下载目录 "_s, false), u"整理下载目录"_s);
  // A blank goal gets the placeholder only when the second argument is true; with false the goal
  // stays empty.
  EXPECT_EQ(tasksGoal(u" "_s, true), u"（这次任务）"_s);
  EXPECT_EQ(tasksGoal({}, false), QString());

  WorkflowSnapshot s;
  s.turns = 3;
  s.toolsStarted = 3;
  s.toolsFinished = 2;
  s.promptTokens = 12'000;
  s.completionTokens = 3'000;
  // Prompt and completion tokens are added before the unit is chosen: 12,000 + 3,000 = 15,000,
  // shown as 1.5 万, since 万 is ten thousand. With no verdict the list ends at the time.
  EXPECT_EQ(benchMetrics(s, 61s), (QStringList{u"3 轮"_s, u"2/3 工具"_s, u"1.5 万 token"_s, u"1 分 1 秒"_s}));
  s.verdict = u"部分完成"_s;
  s.promptTokens = 9'000;
  s.completionTokens = 999;
  // 9,000 + 999 = 9,999 is one short of 万 and is written in full. mid(2) skips the turns and
  // tools, and a set verdict comes last.
  EXPECT_EQ(benchMetrics(s, 59s).mid(2), (QStringList{u"9999 token"_s, u"59 秒"_s, u"部分完成"_s}));

  const QList<NodeRow> nodes = benchNodes();
  QStringList labels;
  for (const NodeRow &row : nodes) labels << row.label;
  EXPECT_EQ(labels, (QStringList{u"目标"_s, u"清单"_s, u"工具"_s, u"子代理"_s, u"验证"_s}));
  EXPECT_EQ(nodeStateWord(NodeState::attention), u"要看一眼"_s);
  EXPECT_EQ(nodeStateWord(NodeState::idle), u"没开始"_s);
}

TEST(Workbench, ToolTimesAndArguments) {
  EXPECT_EQ(toolElapsed(999), u"999 ms"_s);
  EXPECT_EQ(toolElapsed(1000), u"1.0 秒"_s);
  EXPECT_EQ(toolElapsed(12'540), u"12.5 秒"_s);
  // The keys keep the order of the input. A round trip through QJsonObject would sort them and put
  // n before path.
  EXPECT_EQ(indentedJson(u"{\"path\":\"/tmp/a\",\"n\":[1]}"_s), u"{\n  \"path\": \"/tmp/a\",\n  \"n\": [\n    1\n  ]\n}"_s);
  EXPECT_EQ(indentedJson(u"not json"_s), u"not json"_s);
}

TEST(WorkflowCard, CountsTimesAndTheFooter) {
  // The unit is chosen before rounding, so 999,999 reads 1000.0k and not 1.0M; 15,250 is 15.25
  // thousand and rounds up to 15.3k.
  const std::pair<qint64, QString> tokens[] = {
      {999, u"999"_s}, {1000, u"1.0k"_s}, {15'250, u"15.3k"_s}, {999'999, u"1000.0k"_s}, {1'000'000, u"1.0M"_s}};
  for (const auto &[n, text] : tokens) EXPECT_EQ(overlayTokens(n), text) << n;
  EXPECT_EQ(compactElapsed(7s), u"7s"_s);
  EXPECT_EQ(compactElapsed(3min + 7s), u"3m07"_s);
  // From an hour on the seconds are dropped, not rounded: 59 seconds do not turn 1h05 into 1h06.
  EXPECT_EQ(compactElapsed(1h + 5min + 59s), u"1h05"_s);
  EXPECT_EQ(overlayTodos(0, 0), u"—"_s);
  EXPECT_EQ(overlayTodos(2, 5), u"2/5"_s);
  EXPECT_EQ(overlayStatus(true, u"出错"_s), u"正在干活"_s);
  EXPECT_EQ(overlayStatus(false, {}), u"这一轮"_s);
  EXPECT_EQ(overlayStatus(false, u"未完成"_s), u"未完成"_s);

  // One snapshot is changed step by step and earlier fields stay set, so later expectations also
  // show which field wins. A streaming phase beats the last tool, and the current step beats the
  // tool once the phase is none.
  WorkflowSnapshot s;
  s.running = true;
  EXPECT_EQ(overlayFooter(s), u"等待下一步"_s);
  s.phase = StreamPhase::reasoning;
  EXPECT_EQ(overlayFooter(s), u"正在思考"_s);
  s.phase = StreamPhase::answer;
  EXPECT_EQ(overlayFooter(s), u"正在回答"_s);
  s.lastTool = u"run_command"_s;
  EXPECT_EQ(overlayFooter(s), u"正在回答"_s) << "an answer streaming after a tool is no longer that tool";
  s.phase = StreamPhase::none;
  EXPECT_EQ(overlayFooter(s), u"run_command"_s);
  s.currentStep = u"写笔记"_s;
  EXPECT_EQ(overlayFooter(s), u"写笔记"_s);
  s.running = false;
  EXPECT_EQ(overlayFooter(s), u"这一轮没有清单"_s) << "after the run the goal speaks, not the step";
  s.goal = u"整理下载目录"_s;
  EXPECT_EQ(overlayFooter(s), u"整理下载目录"_s);
}

TEST(WorkflowCard, TheStationsLieOnTheirCircle) {
  const GraphLayout layout = graphLayout({348, 168});
  EXPECT_EQ(layout.centre, QPointF(174, 84));
  // 0.3 of the height is 50.4, the offset that the checks below add to or take from the centre.
  EXPECT_DOUBLE_EQ(layout.radius, 0.3 * 168);
  ASSERT_EQ(layout.nodes.size(), 5);
  const auto near = [](QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9; };
  EXPECT_EQ(layout.nodes[0].node, WorkflowNode::goal);
  EXPECT_TRUE(near(layout.nodes[0].at, {174, 84 - 50.4})) << "the goal on top";
  EXPECT_EQ(layout.nodes[1].node, WorkflowNode::tools);
  EXPECT_TRUE(near(layout.nodes[1].at, {174 + 50.4, 84})) << "tools to the right";
  EXPECT_EQ(layout.nodes[2].node, WorkflowNode::subagent);
  EXPECT_GT(layout.nodes[2].at.y(), 84) << "y points down: the sub-agents lie below";
  EXPECT_EQ(layout.nodes[4].node, WorkflowNode::plan);
  EXPECT_TRUE(near(layout.nodes[4].at, {174 - 50.4, 84}));
}

TEST(WorkflowCard, NoLabelRunsIntoItsNode) {
  // A label centred a fixed distance from its node covered the node when
  // it was wider than twice that distance ("工具" to the right, "子代理"
  // below it).
  const GraphLayout layout = graphLayout({348, 168});
  for (const GraphNode &node : layout.nodes)
    for (const QSizeF text : {QSizeF(21, 14), QSizeF(32, 14), QSizeF(60, 20)}) {
      const QRectF box = graphLabelBox(node, text);
      // The box's point nearest the node's centre.
      const QPointF nearest(std::clamp(node.at.x(), box.left(), box.right()),
                            std::clamp(node.at.y(), box.top(), box.bottom()));
      // The distance is 0 when the box covers the node's centre. The gap itself is 9, as the last
      // check shows for the top label; 8.9 leaves room for rounding.
      EXPECT_GE(std::hypot(nearest.x() - node.at.x(), nearest.y() - node.at.y()), 8.9) << node.label.toStdString();
      EXPECT_FALSE(box.contains(layout.centre)) << node.label.toStdString();
    }
  EXPECT_EQ(graphLabelBox(layout.nodes[0], {21, 14}).bottom(), 84 - 50.4 - 9) << "the top label stands above";
}

TEST(FilePaneText, HeaderLine) {
  // Built in the system's time zone, so 09:05 is the local time wherever the test runs.
  const QDateTime modified(QDate(2024, 3, 1), QTime(9, 5), QTimeZone::systemTimeZone());
  EXPECT_EQ(fileHeaderLine(1023, std::nullopt), u"1023 B"_s);
  EXPECT_EQ(fileHeaderLine(1024, modified), u"1 KB · 09:05 改过"_s);
  EXPECT_EQ(fileHeaderLine(1'048'576, std::nullopt), u"1.0 MB"_s);
  // A size of 0 is left out together with its separator, instead of reading 0 B.
  EXPECT_EQ(fileHeaderLine(0, modified), u"09:05 改过"_s);
  EXPECT_EQ(fileHeaderLine(0, std::nullopt), QString());
}

TEST(FilePaneText, LongTextComesInPiecesThatJoinToTheText) {
  QString text;
  for (int i = 0; i < 2000; ++i) text += u"第 "_s + QString::number(i) + u" 行：一些内容\n"_s;
  const QStringList pieces = textChunks(text, 4096);
  // Each line has 10 characters besides its number, so the text is 26,890 long and needs at least
  // 7 pieces of 4,096.
  EXPECT_GT(pieces.size(), 5);
  EXPECT_EQ(pieces.join(QString()), text);
  for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].size(), 4096);
    EXPECT_TRUE(pieces[i].endsWith(u'\n')) << "cut at a line's end where there is one";
  }
  // One endless line: cut at the size, never between the halves of a pair.
  const QString emoji = QString(4095, u'x') + u"😀"_s + QString(10, u'y');
  // The emoji takes two UTF-16 units, at 4095 and 4096. A cut after 4,096 units would part them,
  // so the first piece stops at 4,095 and the second holds 12.
  const QStringList cut = textChunks(emoji, 4096);
  ASSERT_EQ(cut.size(), 2);
  EXPECT_EQ(cut[0].size(), 4095);
  EXPECT_EQ(cut.join(QString()), emoji);
  EXPECT_TRUE(textChunks({}).isEmpty());
}

}  // namespace
}  // namespace q7::view
