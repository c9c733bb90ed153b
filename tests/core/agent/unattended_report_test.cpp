/*
 * Checks how the records of an unattended run become log lines and a readable report. Round
 * records are turned into JSON, into one line per tool call and, together with the run's state,
 * stop, closing words and pauses, into a report, which is then rendered as text or reduced to the
 * figures of the finish line. The tests share one fixed local time and a small record builder, so
 * the expected strings can be written out in full.
 */
#include "core/agent/unattended_report.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include "core/agent/unattended_state.h"
#include "core/tools/tool_labels.h"
#include "services/logs/local_unattended_log.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// 2026-03-07 09:05:02.123456 local; computed once the test main has set the zone.
qint64 at() { return QDateTime(QDate(2026, 3, 7), QTime(9, 5, 2, 123), Qt::LocalTime).toMSecsSinceEpoch() * 1000 + 456; }

// The detail doubles as the command argument, whatever the tool is, and the duration is fixed at
// 12 ms, which is why "ms":12 stands in the expected JSON.
UnattendedToolRecord tool(const QString &name, bool ok, std::optional<qint64> exitCode, const QString &result,
                          const QString &detail) {
  return {name, Json{{"command", toStd(detail)}}, ok, exitCode, 12, result, detail};
}

TEST(UnattendedRecords, JsonKeysInOrderAndOptionalKeysLeftOut) {
  // The elapsed time is cut to whole milliseconds, not rounded: 61,999,999 microseconds are
  // written as 61999.
  UnattendedRoundRecord round{.turn = 3,
                              .at = at(),
                              .elapsed = std::chrono::microseconds(61'999'999),
                              .tools = {tool(u"run_command"_s, true, 2, u"boom"_s, u"make"_s),
                                        tool(u"read_file"_s, false, std::nullopt, u"工具执行失败：没有"_s, u"a"_s)},
                              .said = u"好的"_s,
                              .promptTokens = 100,
                              .completionTokens = 7};
  EXPECT_EQ(jsonText(round.toJson()),
            uR"({"turn":3,"at":"2026-03-07T09:05:02.123456","elapsedMs":61999,"promptTokens":100,"completionTokens":7,"said":"好的","tools":[)"
            uR"({"name":"run_command","args":{"command":"make"},"ok":true,"exitCode":2,"ms":12,"result":"boom"},)"
            uR"({"name":"read_file","args":{"command":"a"},"ok":false,"ms":12,"result":"工具执行失败：没有"}]})"_s);

  // The nudge key appears between the token counts and the spoken text once it is set; the first
  // half of the test shows that it is left out while empty.
  round.nudge = u"换个办法"_s;
  // Taking off the 456 microseconds leaves a whole millisecond, and the timestamp is then written
  // with three decimals instead of six.
  round.at = at() - 456;
  round.tools.clear();
  // The log line puts its kind and the run id ahead of the round's own keys. An empty tool list is
  // still written as [], unlike the optional keys.
  const Json line = unattendedRoundJson(round.toJson(), u"un_1"_s);
  EXPECT_EQ(jsonText(line),
            uR"({"kind":"round","run":"un_1","turn":3,"at":"2026-03-07T09:05:02.123","elapsedMs":61999,"promptTokens":100,"completionTokens":7,"nudge":"换个办法","said":"好的","tools":[]})"_s);
}

TEST(UnattendedReport, ConclusionFromText) {
  // The rows fix which wording wins. A negated or partial phrase beats the word for done inside
  // it, and "未完成，失败了" is partial although it also mentions failure. Text that opens with 完成 is
  // done, even "完成了一部分", while "看起来完成" falls to partial, as do missing and blank text.
  const std::vector<std::pair<std::optional<QString>, UnattendedConclusion>> rows = {
      {std::nullopt, UnattendedConclusion::partial},         {u"  "_s, UnattendedConclusion::partial},
      {u"Done."_s, UnattendedConclusion::done},              {u"完成了一部分"_s, UnattendedConclusion::done},
      {u"部分完成"_s, UnattendedConclusion::partial},        {u"没有完成"_s, UnattendedConclusion::partial},
      {u"未完成，失败了"_s, UnattendedConclusion::partial},   {u"Partially"_s, UnattendedConclusion::partial},
      {u"有些没弄好"_s, UnattendedConclusion::partial},       {u"还没干完"_s, UnattendedConclusion::partial},
      {u"彻底失败"_s, UnattendedConclusion::failed},          {u"FAILED"_s, UnattendedConclusion::failed},
      {u" 已完成 "_s, UnattendedConclusion::done},            {u"OK"_s, UnattendedConclusion::done},
      {u"看起来完成"_s, UnattendedConclusion::partial},
  };
  for (const auto &[text, conclusion] : rows) EXPECT_EQ(conclusionFromText(text), conclusion) << text.value_or(u"<none>"_s).toStdString();
  EXPECT_EQ(conclusionLabel(UnattendedConclusion::failed), u"失败"_s);
  EXPECT_EQ(conclusionName(UnattendedConclusion::done), u"done"_s);
}

TEST(UnattendedReport, DoingLines) {
  const QList<UnattendedRoundRecord> rounds{
      {.turn = 1,
       .tools = {tool(u"run_command"_s, true, 0, u"ok"_s, u"pytest  -q"_s), tool(u"run_command"_s, true, 2, u"E   assert\n1 == 2"_s, u"make"_s),
                 tool(u"run_command"_s, true, 1, u""_s, u"false"_s)}},
      {.turn = 2,
       .tools = {tool(u"read_file"_s, false, std::nullopt, u"工具执行失败：找不到"_s, QString(80, u'长')),
                 tool(u"my_mcp_tool"_s, false, std::nullopt, u""_s, u"x"_s), tool(u"write_file"_s, true, std::nullopt, u"写好了"_s, u"/p/a.txt"_s)}},
  };
  const QList<UnattendedDoing> doings = doingLines(rounds, labelFor);
  const QList<UnattendedDoing> expected{
      {u"第 1 轮 · "_s + labelFor(u"run_command"_s) + u"：pytest -q"_s, true},
      {u"第 1 轮 · "_s + labelFor(u"run_command"_s) + u"：make（退出码 2：E assert 1 == 2）"_s, false},
      {u"第 1 轮 · "_s + labelFor(u"run_command"_s) + u"：false（退出码 1）"_s, false},
      {u"第 2 轮 · "_s + labelFor(u"read_file"_s) + u'：' + QString(70, u'长') + u"…（工具执行失败：找不到）"_s, false},
      {u"第 2 轮 · my_mcp_tool：x"_s, false},
      {u"第 2 轮 · "_s + labelFor(u"write_file"_s) + u"：/p/a.txt"_s, true},
  };
  EXPECT_EQ(doings, expected);
  // Without this check the expected lines above would also match if the lookup just gave back the
  // tool's name, because they are built with the same function.
  EXPECT_NE(labelFor(u"run_command"_s), u"run_command"_s);
}

TEST(UnattendedReport, FigureTexts) {
  // Negative time is shown as zero. Parts that are zero are left out, and from one hour on the
  // seconds are dropped: 65 minutes and 9 seconds give 1 小时 5 分.
  const std::vector<std::pair<milliseconds, QString>> durations = {
      {milliseconds(-5), u"0 秒"_s},     {seconds(59), u"59 秒"_s},          {minutes(2), u"2 分"_s},
      {seconds(125), u"2 分 5 秒"_s},    {hours(1), u"1 小时"_s},            {minutes(65) + seconds(9), u"1 小时 5 分"_s},
  };
  for (const auto &[d, text] : durations) EXPECT_EQ(reportDurationText(d), text) << d.count();
  // Counts below 10000 are written in full. Above that the figure is cut, not rounded, so 12999
  // gives 12k and 999999 stays at 999k; millions show a decimal when it is not zero.
  const std::vector<std::pair<qint64, QString>> tokens = {
      {0, u"0"_s},       {9999, u"9999"_s}, {10000, u"10k"_s}, {12999, u"12k"_s},
      {999999, u"999k"_s}, {1000000, u"1M"_s}, {1500000, u"1.5M"_s}, {23000000, u"23M"_s},
  };
  for (const auto &[n, text] : tokens) EXPECT_EQ(reportTokenText(n), text) << n;
  // The brief form differs from the report's: it keeps zero seconds and does not change over to
  // hours, so 75 minutes stay 75 分. Fractions of a second are dropped.
  EXPECT_EQ(briefDurationText(seconds(60)), u"1 分 0 秒"_s);
  EXPECT_EQ(briefDurationText(minutes(75) + seconds(3)), u"75 分 3 秒"_s);
  EXPECT_EQ(briefDurationText(milliseconds(2999)), u"2 秒"_s);
}

TEST(UnattendedReport, StatsLine) {
  // The cost counts prompt and completion tokens together: 1,000,000 + 500,000 is 1.5 million,
  // which at 2.0 per million gives 3.00.
  UnattendedReport report{.turns = 12, .elapsed = minutes(65), .promptTokens = 1'000'000, .completionTokens = 500'000,
                          .pricePerMillion = 2.0};
  EXPECT_EQ(report.statsLine(), u"用时 1 小时 5 分 · 12 轮 · 1.5M token（约 ¥3.00）"_s);
  // A price of zero hides the cost in the same way as no price at all.
  report.pricePerMillion = 0.0;
  EXPECT_EQ(report.statsLine(), u"用时 1 小时 5 分 · 12 轮 · 1.5M token"_s);
  report.pricePerMillion.reset();
  EXPECT_EQ(report.statsLine(), u"用时 1 小时 5 分 · 12 轮 · 1.5M token"_s);
}

TEST(UnattendedReport, Render) {
  // The doubts mix several bullet signs, blank lines and a line with nothing but a bullet.
  // Rendering strips the signs, drops what is then empty and gives the rest a plain dash. The
  // tokens add up to 9999, one short of the shortened form.
  const UnattendedReport report{
      .goal = u"整理下载目录"_s,
      .conclusion = UnattendedConclusion::partial,
      .doings = {{u"第 1 轮 · 读文件：a"_s, true}, {u"第 2 轮 · 跑命令：make（退出码 2）"_s, false}},
      .doubtful = u"  - 没跑测试\n\n * • 路径是猜的 \n·"_s,
      .stop = UnattendedStop{UnattendedStopReason::budgetTurns, u"跑满 80 轮了"_s},
      .turns = 80,
      .elapsed = seconds(125),
      .promptTokens = 9000,
      .completionTokens = 999,
      .note = u"  期间因为锁屏暂停了 1 次，共 30 秒 "_s,
  };
  EXPECT_EQ(report.render(), u"【部分完成】\n\n做了什么：\n✓ 第 1 轮 · 读文件：a\n✗ 第 2 轮 · 跑命令：make（退出码 2）\n\n"
                             u"不确定的地方：\n- 没跑测试\n- 路径是猜的\n\n为什么停：跑满 80 轮了\n"
                             u"用时 2 分 5 秒 · 80 轮 · 9999 token\n注：期间因为锁屏暂停了 1 次，共 30 秒"_s);

  // Doubts made of a lone dash and a note made of spaces count as absent: the report says there
  // are no doubts and has no note line. With no stop there is no line for the reason either.
  const UnattendedReport bare{.conclusion = UnattendedConclusion::done, .doubtful = u" - \n"_s, .note = u"  "_s};
  EXPECT_EQ(bare.render(), u"【完成】\n\n做了什么：\n（这一轮什么都没做）\n\n没有它自己觉得不确定的地方。\n\n用时 0 秒 · 0 轮 · 0 token"_s);
}

// Inputs for a report with defaults that a test can change before it calls build(). The state
// starts at at() and "now" lies 90,000,000 microseconds later, so the elapsed time is 90 s unless
// a test moves one of them.
struct Assembly {
  UnattendedState state{budgetOf(UnattendedBudgetLevel::loose), at()};
  UnattendedReportInputs inputs{.goal = u"目标"_s, .now = at() + 90'000'000, .labelFor = labelFor};

  UnattendedReport build() { return assembleUnattendedReport(inputs, state); }
};

TEST(UnattendedReport, StoppedRunsArePartialWithASuccessElseFailed) {
  const UnattendedStop budgetStop{UnattendedStopReason::budgetTokens, u"token 花超了预算，停下来"_s};
  // A success here means a call that is ok and has not returned a nonzero code. The third row has
  // two ok calls with codes 3 and -1, and the run still counts as failed; so does a round with no
  // calls.
  const std::vector<std::pair<QList<UnattendedToolRecord>, UnattendedConclusion>> rows = {
      {{tool(u"run_command"_s, true, 0, u""_s, u"a"_s), tool(u"run_command"_s, false, std::nullopt, u"x"_s, u"b"_s)},
       UnattendedConclusion::partial},
      {{tool(u"run_command"_s, false, std::nullopt, u"x"_s, u"b"_s)}, UnattendedConclusion::failed},
      {{tool(u"run_command"_s, true, 3, u""_s, u"b"_s), tool(u"run_command"_s, true, -1, u""_s, u"c"_s)},
       UnattendedConclusion::failed},
      {{}, UnattendedConclusion::failed},
  };
  for (const auto &[tools, conclusion] : rows) {
    Assembly a;
    a.inputs.rounds = {{.turn = 1, .tools = tools}};
    a.inputs.stop = budgetStop;
    // The model's own conclusion does not count once the run was stopped.
    a.inputs.closing = UnattendedClosing{u"完成"_s, std::nullopt};
    const UnattendedReport report = a.build();
    EXPECT_EQ(report.conclusion, conclusion) << tools.size();
    EXPECT_EQ(report.stop, budgetStop);
  }
}

TEST(UnattendedReport, AssemblyFromClosingStateAndPauses) {
  Assembly a;
  a.state.beginTurn();
  // The completion count comes before the prompt count here: 40 and 1000 turn up below as
  // completion and prompt tokens.
  a.state.endTurn({}, 40, 1000);
  a.inputs.rounds = {{.turn = 1, .tools = {tool(u"run_command"_s, true, 0, u""_s, u"ls"_s)}}};
  a.inputs.closing = UnattendedClosing{u"完成"_s, std::nullopt};
  a.inputs.pauses = {.lockCount = 2, .lockTotal = seconds(60), .busyCount = 1, .busyTotal = milliseconds(4500)};
  a.inputs.pricePerMillion = 1.5;
  const UnattendedReport report = a.build();
  EXPECT_EQ(report.goal, u"目标"_s);
  EXPECT_EQ(report.conclusion, UnattendedConclusion::done);
  EXPECT_FALSE(report.stop);
  // The pause for the lock comes first and the two parts are joined by a full-width semicolon. The
  // 4500 ms are cut to 4 seconds.
  EXPECT_EQ(report.note, u"期间因为锁屏暂停了 2 次，共 1 分 0 秒；期间因为你在用这台电脑暂停了 1 次，共 4 秒"_s);
  EXPECT_EQ(report.turns, 1);
  EXPECT_EQ(report.promptTokens, 1000);
  EXPECT_EQ(report.completionTokens, 40);
  // The elapsed time is the span from the state's start to "now"; the pauses do not shorten it.
  EXPECT_EQ(report.elapsed, seconds(90));
  EXPECT_EQ(report.pricePerMillion, 1.5);
  // Doubts "无" leave none; with a round run the caution stands in as one item.
  EXPECT_EQ(report.doubtful, unattendedUnverifiedCaution());
  EXPECT_TRUE(report.render().contains(u"不确定的地方：\n- "_s + unattendedUnverifiedCaution() + u"\n\n"_s));

  Assembly none;
  // The count for the busy pause stays zero, so the note below mentions the lock alone.
  none.inputs.pauses.lockCount = 1;
  none.inputs.pauses.lockTotal = seconds(2400);
  none.inputs.stop = UnattendedStop{UnattendedStopReason::budgetTime, u"跑满 40 分钟，到时间了"_s};
  const UnattendedReport idle = none.build();
  EXPECT_FALSE(idle.doubtful) << "no round ran";
  EXPECT_EQ(idle.note, u"期间因为锁屏暂停了 1 次，共 40 分 0 秒"_s);
  EXPECT_EQ(idle.conclusion, UnattendedConclusion::failed);

  Assembly doubts;
  doubts.inputs.rounds = a.inputs.rounds;
  // Doubts without a conclusion make the run partial, even though the round borrowed from the
  // first case holds a successful call.
  doubts.inputs.closing = UnattendedClosing{std::nullopt, u"路径是猜的"_s};
  EXPECT_EQ(doubts.build().doubtful, u"路径是猜的"_s);
  EXPECT_EQ(doubts.build().conclusion, UnattendedConclusion::partial);
}

TEST(UnattendedReport, FinishLineOfTheLog) {
  UnattendedReport report{.conclusion = UnattendedConclusion::failed,
                          .doings = {{u"a"_s, false}, {u"b"_s, true}},
                          .doubtful = u"d"_s,
                          .stop = UnattendedStop{UnattendedStopReason::userStopped, u"你按了停"_s},
                          .turns = 4,
                          .elapsed = milliseconds(1234),
                          .promptTokens = 10,
                          .completionTokens = 5};
  // The figures join both token counts, 10 + 5 = 15, and keep the text of each doing without its
  // ok mark.
  EXPECT_EQ(jsonText(unattendedFinishJson(at() - 456, unattendedFinishFigures(report), u"un_1"_s)),
            uR"({"kind":"finish","run":"un_1","at":"2026-03-07T09:05:02.123","conclusion":"failed","stop":"userStopped","stopDetail":"你按了停","turns":4,"elapsedMs":1234,"tokens":15,"did":["a","b"],"doubtful":"d"})"_s);
  // The finish line keeps its keys and writes null for what is absent, whereas a round record
  // leaves its optional keys out.
  report.stop.reset();
  report.doubtful.reset();
  const Json line = unattendedFinishJson(at(), unattendedFinishFigures(report), u"un_1"_s);
  EXPECT_TRUE(line["stop"].is_null());
  EXPECT_TRUE(line["stopDetail"].is_null());
  EXPECT_TRUE(line["doubtful"].is_null());
  // The begin line spells out the loose budget in plain numbers; its 2,400,000 ms are the 40
  // minutes that the stop text names.
  EXPECT_EQ(jsonText(unattendedBeginJson(at() - 456, unattendedBudgetFigures(budgetOf(UnattendedBudgetLevel::loose)),
                                         u"g"_s, u"un_1"_s)),
            uR"({"kind":"begin","run":"un_1","at":"2026-03-07T09:05:02.123","goal":"g","budget":{"turns":80,"wallClockMs":2400000,"tokens":800000}})"_s);
}

}  // namespace
}  // namespace q7
