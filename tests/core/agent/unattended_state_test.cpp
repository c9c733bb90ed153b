/*
 * Pins down when an unattended run is nudged and when it is stopped. Budgets give the limits, a
 * normalized key decides which tool attempts count as the same action, and the state adds up
 * turns, tokens and failures against both. The tests feed rounds in through beginTurn and endTurn,
 * then read nudge and checkStop. The time is passed in as a plain number, so a forty minute run is
 * tested without waiting.
 */
#include "core/agent/unattended_state.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// In microseconds: CheckStopOrder adds 2400 * 1'000'000 to it to land exactly on the 40 minute
// limit.
constexpr qint64 kStart = 1'700'000'000'000'000LL;

UnattendedToolAttempt attempt(const QString &name, const Json &args, bool ok) {
  return {name, UnattendedToolAttempt::argsKeyOf(args), ok};
}

const UnattendedToolAttempt failingCommand = attempt(u"run_command"_s, Json{{"command", "make"}}, false);
const UnattendedToolAttempt otherSuccess = attempt(u"read_file"_s, Json{{"path", "a.txt"}}, true);

TEST(UnattendedBudget, LevelsAndNames) {
  EXPECT_EQ(budgetOf(UnattendedBudgetLevel::tight), (UnattendedBudget{20, seconds(600), 150000}));
  EXPECT_EQ(budgetOf(UnattendedBudgetLevel::normal), (UnattendedBudget{40, seconds(1200), 300000}));
  EXPECT_EQ(budgetOf(UnattendedBudgetLevel::loose), (UnattendedBudget{80, seconds(2400), 800000}));
  EXPECT_EQ(budgetLevelFromId(u"tight"_s), UnattendedBudgetLevel::tight);
  // Ids are matched by exact case, and an unknown or absent one falls back to loose, the largest
  // budget.
  EXPECT_EQ(budgetLevelFromId(u"Tight"_s), UnattendedBudgetLevel::loose);
  EXPECT_EQ(budgetLevelFromId(std::nullopt), UnattendedBudgetLevel::loose);
  const QStringList names{u"stuck"_s, u"budgetTurns"_s, u"budgetTime"_s, u"budgetTokens"_s, u"userStopped"_s, u"error"_s};
  // The cast ties the list to the numeric order of the enumerators, so reordering them fails here.
  for (int i = 0; i < names.size(); ++i) EXPECT_EQ(stopReasonName(UnattendedStopReason(i)), names[i]);
}

TEST(UnattendedBudget, WallText) {
  // Durations are cut down to whole units, not rounded: 59'999 ms reads as 59 seconds. From an
  // hour on, seconds are dropped and zero minutes are left out.
  const std::vector<std::pair<milliseconds, QString>> rows = {
      {milliseconds(0), u"0 秒"_s},        {milliseconds(59'999), u"59 秒"_s},
      {seconds(60), u"1 分钟"_s},          {seconds(2400), u"40 分钟"_s},
      {minutes(59) + seconds(59), u"59 分钟"_s}, {minutes(60), u"1 小时"_s},
      {minutes(65), u"1 小时 5 分钟"_s},   {minutes(120) + seconds(30), u"2 小时"_s},
  };
  for (const auto &[duration, text] : rows) EXPECT_EQ(wallText(duration), text) << duration.count();
}

TEST(UnattendedToolAttempt, SameActionSameKey) {
  // The two differ only in member order and in a doubled space. The key sorts the members and
  // collapses whitespace, so a slightly rewritten call still counts as a repeat.
  const Json a = Json::parse(R"({"command": "git  status", "cwd": "/p"})");
  const Json b = Json::parse(R"({"cwd": "/p", "command": "git status"})");
  EXPECT_EQ(UnattendedToolAttempt::argsKeyOf(a), UnattendedToolAttempt::argsKeyOf(b));
  EXPECT_EQ(UnattendedToolAttempt::argsKeyOf(b), uR"({"command":"git status","cwd":"/p"})"_s);
  EXPECT_EQ(actionKey(u"run_command"_s, a), uR"(run_command|{"command":"git status","cwd":"/p"})"_s);
  EXPECT_NE(UnattendedToolAttempt::argsKeyOf(a), UnattendedToolAttempt::argsKeyOf(Json{{"command", "git log"}}));
}

TEST(UnattendedToolAttempt, Normalize) {
  // With the root at depth 0, the object under l3 sits at depth 4, where a container is replaced
  // by an ellipsis.
  const Json n = UnattendedToolAttempt::normalize(Json::parse(R"({
      "b": [1, 2.5, true, null, " x \n y "],
      "a": {"l1": {"l2": {"l3": {"deep": 1}}, "t": "keep"}},
      "Z": "upper sorts first"})"));
  EXPECT_EQ(jsonText(n),
            uR"({"Z":"upper sorts first","a":{"l1":{"l2":{"l3":"…"},"t":"keep"}},"b":[1,2.5,true,null,"x y"]})"_s);

  const QString longText(500, u'x');
  EXPECT_EQ(UnattendedToolAttempt::normalize(toStd(longText)), toStd(QString(200, u'x') + u'…'));
  // The 200th unit would be the first half of a pair: the pair goes whole.
  const QString pairAtCut = QString(199, u'x') + u"😀"_s + u"tail"_s;
  EXPECT_EQ(UnattendedToolAttempt::normalize(toStd(pairAtCut)), toStd(QString(199, u'x') + u'…'));
  // Scalars at any depth stay as they are.
  EXPECT_EQ(UnattendedToolAttempt::normalize(Json(7), 9), Json(7));
}

TEST(UnattendedState, NudgeOnThirdFailureStuckOnFifthDespiteOtherSuccesses) {
  UnattendedState state(budgetOf(UnattendedBudgetLevel::loose), kStart);
  const QString key = failingCommand.key();
  for (int round = 1; round <= 2; ++round) {
    // endTurn takes completion tokens before prompt tokens: five rounds of 10 and 100 give the 50
    // and 500 checked at the end.
    state.endTurn({failingCommand, otherSuccess}, 10, 100);
    EXPECT_FALSE(state.nudge()) << round;
  }
  state.endTurn({failingCommand, otherSuccess}, 10, 100);
  EXPECT_EQ(state.nudge(), u"你在 `"_s + key + u"` 上已经连续失败 3 次，换一种做法，别原样重试"_s);
  EXPECT_EQ(state.nudgeKey(), key);

  state.endTurn({otherSuccess, failingCommand}, 10, 100);
  EXPECT_TRUE(state.nudge()) << "the nudge stays until that action succeeds";
  EXPECT_FALSE(state.checkStop(kStart));
  state.endTurn({failingCommand, otherSuccess}, 10, 100);
  // Failures of this key are now 2 + 1 + 1 + 1 = 5. No time has passed at kStart, so the time
  // budget cannot be the cause.
  EXPECT_EQ(state.checkStop(kStart),
            (UnattendedStop{UnattendedStopReason::stuck, u"同一件事（"_s + key + u"）连续失败 5 次，判定卡住"_s}));
  EXPECT_EQ(state.promptTokens(), 500);
  EXPECT_EQ(state.completionTokens(), 50);
  EXPECT_EQ(state.roundsWithoutSuccess(), 0);
}

TEST(UnattendedState, SuccessOfTheKeyResetsAndAllowsANewNudge) {
  UnattendedState state(budgetOf(UnattendedBudgetLevel::loose), kStart);
  UnattendedToolAttempt succeeded = failingCommand;
  succeeded.ok = true;
  for (int i = 0; i < 3; ++i) state.endTurn({failingCommand}, 0, 0);
  ASSERT_TRUE(state.nudge());
  state.endTurn({succeeded}, 0, 0);
  EXPECT_FALSE(state.nudge());
  EXPECT_EQ(state.failuresOf(failingCommand.key()), 0);
  // The count restarted at zero, so two more failures are not enough and the third brings the
  // nudge back. Six failures in all exceed the limit of five, yet cause no stop.
  for (int i = 0; i < 2; ++i) state.endTurn({failingCommand}, 0, 0);
  EXPECT_FALSE(state.nudge());
  state.endTurn({failingCommand}, 0, 0);
  EXPECT_TRUE(state.nudge()) << "second nudge after the key succeeded in between";
  EXPECT_FALSE(state.stuckStop()) << "failures counted since the success only";
}

TEST(UnattendedState, NewerNudgeReplacesAndSuccessOfTheOldKeyKeepsIt) {
  UnattendedState state(budgetOf(UnattendedBudgetLevel::loose), kStart);
  const UnattendedToolAttempt other = attempt(u"edit_file"_s, Json{{"path", "b"}}, false);
  // Both keys reach three failures in the same round. They are handled in list order, so the nudge
  // for other overwrites the one for the command.
  for (int i = 0; i < 3; ++i) state.endTurn({failingCommand, other}, 0, 0);
  EXPECT_EQ(state.nudgeKey(), other.key()) << "the later failure of the round nudges last";
  UnattendedToolAttempt succeeded = failingCommand;
  succeeded.ok = true;
  state.endTurn({succeeded}, 0, 0);
  EXPECT_EQ(state.nudgeKey(), other.key());
  for (int i = 0; i < 3; ++i) state.endTurn({other}, 0, 0);
  EXPECT_EQ(state.nudgeKey(), other.key()) << "a key is nudged once between its successes";
}

TEST(UnattendedState, SixBarrenRoundsAreStuck) {
  UnattendedState state(budgetOf(UnattendedBudgetLevel::loose), kStart);
  for (int round = 1; round <= 5; ++round) state.endTurn({}, 50, 500);
  state.endTurn({otherSuccess}, 0, 0);
  // Ten barren rounds so far, but the success in between restarted the count; only the next one is
  // the sixth in a row.
  for (int round = 1; round <= 5; ++round) state.endTurn({}, 50, 500);
  EXPECT_FALSE(state.checkStop(kStart));
  state.endTurn({}, 50, 500);
  const auto stop = state.checkStop(kStart);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->reason, UnattendedStopReason::stuck);
  EXPECT_EQ(stop->detail, u"连续 6 轮没有一次工具调用成功，判定卡住"_s);
  state.endTurn({otherSuccess}, 0, 0);
  EXPECT_EQ(state.checkStop(kStart), stop) << "a stuck stop is never cleared";
}

TEST(UnattendedState, CheckStopOrder) {
  const UnattendedBudget loose = budgetOf(UnattendedBudgetLevel::loose);
  const qint64 late = kStart + 2400LL * 1'000'000;

  UnattendedState turns(loose, kStart);
  // Turns count as they begin and the limit is inclusive: 79 begun turns pass, the 80th stops.
  for (int i = 0; i < 79; ++i) turns.beginTurn();
  EXPECT_FALSE(turns.checkStop(kStart + 1));
  EXPECT_EQ(turns.beginTurn(), 80);
  EXPECT_EQ(turns.checkStop(kStart + 1), (UnattendedStop{UnattendedStopReason::budgetTurns, u"跑满 80 轮了"_s}));

  UnattendedState tokens(loose, kStart);
  // 300000 + 500000 is exactly the loose budget of 800000: both kinds of token are added, and
  // reaching the limit is enough.
  tokens.endTurn({otherSuccess}, 300000, 500000);
  EXPECT_EQ(tokens.checkStop(late - 1)->reason, UnattendedStopReason::budgetTokens);
  EXPECT_EQ(tokens.checkStop(late - 1)->detail, u"token 花超了预算，停下来"_s);
  EXPECT_EQ(tokens.checkStop(late), (UnattendedStop{UnattendedStopReason::budgetTime, u"跑满 40 分钟，到时间了"_s}))
      << "time before tokens";

  UnattendedState stuck(loose, kStart);
  for (int i = 0; i < 6; ++i) stuck.endTurn({}, 0, 0);
  EXPECT_EQ(stuck.checkStop(late)->reason, UnattendedStopReason::stuck) << "stuck before everything";

  UnattendedState clockBack(loose, kStart);
  // A clock set back by five seconds gives zero elapsed time instead of a negative one.
  EXPECT_EQ(clockBack.elapsed(kStart - 5'000'000).count(), 0);
  EXPECT_FALSE(clockBack.checkStop(kStart - 5'000'000));
}

}  // namespace
}  // namespace q7
