/*
 * Checks when an agent run that stopped may go on by itself, and with what words. A run's messages
 * are reduced to a RoundProgress, and AutoContinuePolicy weighs that against the stop reason, the
 * rounds already granted, the time since its window opened and the tokens noted. The policy
 * carries these tallies from call to call until reset, so a scenario that must start from nothing
 * builds its own policy, on a manual clock.
 */
#include "core/agent/auto_continue.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

ChatMessage callsOf(QList<ToolCall> calls) {
  return ChatMessage::assistant(u""_s, {.toolCalls = std::move(calls)});
}
// No success flag goes into the message: toolResult gets just the text, the call id and the tool
// name, so the wording of the content is what sets a failure apart for fromMessages.
ChatMessage resultOf(const QString &callId, const QString &name, bool ok) {
  return ChatMessage::toolResult(ok ? u"好了"_s : u"工具执行失败：不行"_s, callId, name);
}

TEST(AutoContinue, MutatingTools) {
  for (const QString &name : {u"browser_snapshot"_s, u"task_output"_s, u"mouse_click"_s, u"key_press"_s,
                              u"window_click"_s, u"window_type"_s, u"write_file"_s, u"write_document"_s,
                              u"edit_file"_s, u"run_command"_s, u"run_code"_s, u"run_subagent"_s,
                              u"clipboard_write"_s})
    EXPECT_TRUE(isMutatingTool(name)) << name.toStdString();
  // The match is exact about case and about where the name stands: a capital, one letter more or a
  // prefix before it makes the tool count as not mutating. The empty name does too.
  for (const QString &name : {u"read_file"_s, u"screen_shot"_s, u"clipboard_read"_s, u""_s, u"Browser_open"_s,
                              u"write_files"_s, u"mcp_browser_x"_s})
    EXPECT_FALSE(isMutatingTool(name)) << name.toStdString();
}

TEST(RoundProgress, CountsAndTheTrailingStreakOfOneAction) {
  const ToolCall a1{u"c1"_s, u"run_command"_s, Json::parse(R"({"command":"make", "cwd":"/p"})")};
  // The same action as a1, though its keys come in another order; a3 differs by blanks around the
  // command. All three must count as one action for the streak below to reach 3.
  const ToolCall a2{u"c2"_s, u"run_command"_s, Json::parse(R"({"cwd":"/p","command":"make"})")};
  const ToolCall a3{u"c3"_s, u"run_command"_s, Json::parse(R"({"cwd":"/p","command":" make "})")};
  const ToolCall b{u"c4"_s, u"read_file"_s, Json{{"path", "x"}}};
  const ToolCall c{u"c5"_s, u"edit_file"_s, Json{{"path", "y"}}};
  const ToolCall w{u"c0"_s, u"write_file"_s, Json{{"path", "z"}}};

  // The success of c0 comes before the streak, and the closing assistant text does not break it:
  // one success, then three failures of one action.
  const QList<ChatMessage> sameAction{ChatMessage::user(u"go"_s), callsOf({w, a1, a2, a3}), resultOf(u"c0"_s, u"write_file"_s, true),
                                      resultOf(u"c1"_s, u"run_command"_s, false), resultOf(u"c2"_s, u"run_command"_s, false),
                                      resultOf(u"c3"_s, u"run_command"_s, false), ChatMessage::assistant(u"不行"_s)};
  const RoundProgress same = RoundProgress::fromMessages(sameAction);
  EXPECT_EQ(same, (RoundProgress{.toolResults = 4, .successes = 1, .mutatingSuccesses = 1, .repeatedFailures = 3}));

  const QList<ChatMessage> different{callsOf({w, a1, b, c}), resultOf(u"c0"_s, u"write_file"_s, true),
                                     resultOf(u"c1"_s, u"run_command"_s, false), resultOf(u"c4"_s, u"read_file"_s, false),
                                     resultOf(u"c5"_s, u"edit_file"_s, false)};
  // Three failures in a row, but of three different actions, so the streak holds just the last
  // one.
  EXPECT_EQ(RoundProgress::fromMessages(different).repeatedFailures, 1);

  // Without a known call the message's own tool name is the key.
  const QList<ChatMessage> orphans{resultOf(u"x1"_s, u"run_command"_s, false), resultOf(u"x2"_s, u"run_command"_s, false),
                                   resultOf(u"x3"_s, u"read_file"_s, true), resultOf(u"x4"_s, u"run_command"_s, false),
                                   resultOf(u"x5"_s, u"run_command"_s, false)};
  const RoundProgress orphan = RoundProgress::fromMessages(orphans);
  // The success of x3 cuts the run of failures: x1 and x2 no longer count, x4 and x5 do. As
  // read_file changes nothing, that success adds no mutating one.
  EXPECT_EQ(orphan.repeatedFailures, 2);
  EXPECT_EQ(orphan.successes, 1);
  EXPECT_EQ(orphan.mutatingSuccesses, 0);

  EXPECT_EQ(RoundProgress::fromMessages({ChatMessage::user(u"hi"_s), ChatMessage::assistant(u"hello"_s)}),
            RoundProgress{});
  EXPECT_FALSE(RoundProgress::fromMessages(orphans).withListAdvanced(false).listAdvanced);
}

const RoundProgress good{.toolResults = 3, .successes = 2, .mutatingSuccesses = 1};

TEST(AutoContinuePolicy, OnlyAfterTheTurnLimitAndWithProgress) {
  ManualClock clock;
  // Three failures of one action in a row refuse even with a success on record, while two still
  // pass. A list that did not advance refuses however good the other counts are.
  const std::vector<std::pair<RoundProgress, bool>> rows = {
      {good, true},
      {RoundProgress{}, false},
      {RoundProgress{.toolResults = 3, .successes = 0}, false},
      {RoundProgress{.toolResults = 4, .successes = 1, .repeatedFailures = 3}, false},
      {RoundProgress{.toolResults = 4, .successes = 1, .repeatedFailures = 2}, true},
      {good.withListAdvanced(false), false},
  };
  for (const auto &[progress, expected] : rows) {
    AutoContinuePolicy policy(&clock);
    EXPECT_EQ(policy.shouldContinue(u"max_turns"_s, progress), expected);
    // A refusal uses up no round.
    EXPECT_EQ(policy.rounds(), expected ? 1 : 0);
  }
  for (const QString &reason : {u"stop"_s, u"length"_s, u"hook_abort"_s}) {
    AutoContinuePolicy policy(&clock);
    EXPECT_FALSE(policy.shouldContinue(reason, good));
    EXPECT_FALSE(policy.windowStart()) << "the window opens only past the first two tests";
  }
}

TEST(AutoContinuePolicy, RoundsWindowAndTokens) {
  ManualClock clock;
  AutoContinuePolicy off(&clock);
  EXPECT_TRUE(off.shouldContinue(u"max_turns"_s, good));
  EXPECT_FALSE(off.shouldContinue(u"max_turns"_s, good)) << "one continuation without automatic approval";
  // Both questions draw on the same allowance: the round granted for max_turns leaves none for an
  // incomplete answer until reset.
  EXPECT_FALSE(off.shouldContinueIncomplete(good));
  off.reset();
  EXPECT_TRUE(off.shouldContinueIncomplete(good));

  AutoContinuePolicy on(&clock);
  on.maxRounds = 6;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(on.shouldContinue(u"max_turns"_s, good)) << i;
  EXPECT_FALSE(on.shouldContinue(u"max_turns"_s, good));

  AutoContinuePolicy window(&clock);
  window.maxRounds = 6;
  EXPECT_TRUE(window.shouldContinue(u"max_turns"_s, good));
  // The window runs from the first grant. One millisecond short of 30 minutes still passes; at
  // exactly 30 minutes it is shut, with 2 of the 6 rounds used.
  clock.advance(30 * 60 * 1000 - 1);
  EXPECT_TRUE(window.shouldContinue(u"max_turns"_s, good));
  clock.advance(1);
  EXPECT_FALSE(window.shouldContinue(u"max_turns"_s, good));
  EXPECT_EQ(window.rounds(), 2);
  window.reset();
  // After a reset the window starts at the present moment, whereas a new policy has no start until
  // it gets that far.
  EXPECT_EQ(window.windowStart(), clock.nowMicros());
  EXPECT_TRUE(window.shouldContinue(u"max_turns"_s, good));

  AutoContinuePolicy tokens(&clock);
  tokens.maxRounds = 6;
  tokens.noteUsage(299'999);
  // Negative usage is ignored, not subtracted: 299'999 plus the later 1 must give exactly 300'000,
  // the first total that is refused.
  tokens.noteUsage(-5);
  tokens.noteUsage(0);
  EXPECT_TRUE(tokens.shouldContinue(u"max_turns"_s, good));
  tokens.noteUsage(1);
  EXPECT_EQ(tokens.tokens(), 300'000);
  EXPECT_FALSE(tokens.shouldContinue(u"max_turns"_s, good));
}

TEST(AutoContinue, Message) {
  EXPECT_EQ(autoContinueMessage(std::nullopt), u"继续"_s);
  // A goal of nothing but white space counts as no goal.
  EXPECT_EQ(autoContinueMessage(u" \n\t "_s), u"继续"_s);
  EXPECT_EQ(autoContinueMessage(u"  把  报表\n做完 "_s), u"继续。目标：把 报表 做完"_s);
  const QString goal = QString(250, u'字');
  EXPECT_EQ(autoContinueMessage(goal), u"继续。目标："_s + QString(200, u'字') + u'…');
  EXPECT_EQ(autoContinueMessage(QString(200, u'字')), u"继续。目标："_s + QString(200, u'字'));
  // The limit of 200 counts UTF-16 units. The emoji takes units 200 and 201, so a cut at 200 would
  // leave half a surrogate pair; the whole emoji goes and 199 letters stay.
  EXPECT_EQ(autoContinueMessage(QString(199, u'a') + u"😀b"_s), u"继续。目标："_s + QString(199, u'a') + u'…');
}

}  // namespace
}  // namespace q7
