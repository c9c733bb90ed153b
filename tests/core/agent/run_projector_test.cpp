// A run's events as the chat's rows, with no session around them: what each
// sequence of events leaves in the rows, and what a page is told to redraw.

#include "core/agent/run_projector.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Feeds hand-made agent events to a projector and checks the chat rows they leave. Events go in
// through apply, which changes the answer row that open added and returns what kind of redraw is
// due. The first test flattens the rows into strings, so text, tool traces and the streaming mark
// are compared together. The second follows one answer through its life: before open, while
// streaming, after close and after forget.
ToolCall call(const QString &id) { return ToolCall{id, u"run_command"_s, Json{{"command", "ls"}}}; }
// The result carries its whole call, so its id can pair it with the trace that the started event
// opened.
ToolInvocation result(const QString &id, const QString &text) {
  return ToolInvocation{call(id), ToolResult::success(text), std::chrono::milliseconds(1), {}};
}

// Each answer row as "text [call=result|running ...] streaming?".
QStringList rowsOf(const ChatItemList &rows) {
  QStringList out;
  for (const ChatItem &item : rows.items()) {
    // Rows are variants, and one that is not an answer still yields an entry, so the positions in
    // the list stay comparable.
    const auto *answer = std::get_if<std::shared_ptr<AssistantItem>>(&item);
    if (!answer) {
      out << u"other"_s;
      continue;
    }
    QStringList traces;
    // A trace without a result is still running: after c1 and c2 start and only c2 finishes, this
    // gives "c1=running c2=乙".
    for (const ToolTrace &trace : (*answer)->traces)
      traces << trace.call.id + u"="_s + (trace.result ? trace.result->content : u"running"_s);
    out << (*answer)->text + u" ["_s + traces.join(u' ') + u"]"_s + ((*answer)->streaming ? u" …"_s : QString());
  }
  return out;
}

TEST(RunProjectorTest, EventsBecomeTheAnswersRows) {
  struct Case {
    const char *name;
    std::vector<AgentEvent> events;
    QStringList rows;
  };
  // In the second row an empty delta comes before the later turn's text, and exactly one paragraph
  // break is expected. In the last row no event adds text, so the answer that open made stays
  // empty and streaming.
  const std::vector<Case> cases = {
      {"text of one turn goes on", {TurnStarted{}, TextDelta{u"你"_s}, TextDelta{u"好"_s}}, {u"你好 [] …"_s}},
      {"a later turn's first text opens a paragraph",
       {TurnStarted{}, TextDelta{u"先看看"_s}, TurnStarted{}, TextDelta{}, TextDelta{u"看完了"_s}},
       {u"先看看\n\n看完了 [] …"_s}},
      {"each call from its start to its own result",
       {TurnStarted{}, ToolCallStarted{call(u"c1"_s), std::nullopt}, ToolCallStarted{call(u"c2"_s), std::nullopt},
        ToolCallFinished{result(u"c2"_s, u"乙"_s)}},
       {u" [c1=running c2=乙] …"_s}},
      {"words that joined close the answer and a new one follows",
       {TurnStarted{}, TextDelta{u"第一段"_s}, UserInterjected{}, TurnStarted{}, TextDelta{u"第二段"_s}},
       {u"第一段 []"_s, u"第二段 [] …"_s}},
      {"the run's requests and end are not rows",
       {ApprovalAsked{u"a1"_s, {}}, RequestAnswered{u"a1"_s}, RunComplete{{}, u"stop"_s}, AgentFailed{u"坏了"_s}},
       {u" [] …"_s}},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    ChatItemList rows;
    // A user row is already there, so the projector has to add its answers after it; it is the
    // "other" that starts each expectation.
    rows.append(UserItem{u"u1"_s, u"问"_s, {}, {}, MessageOrigin::chat});
    RunProjector projector(&rows);
    projector.open();
    for (const AgentEvent &event : row.events) projector.apply(event);
    QStringList expected{u"other"_s};
    expected << row.rows;
    EXPECT_EQ(rowsOf(rows), expected);
  }
}

// Text and reasoning may be paced; everything else is shown at once, and
// nothing changes before the answer opens or after it is let go.
TEST(RunProjectorTest, WhatAPageIsToldAndWhenNothingChanges) {
  ChatItemList rows;
  RunProjector projector(&rows);
  EXPECT_EQ(projector.apply(ToolCallStarted{call(u"c1"_s), std::nullopt}), RunProjector::Change::none);
  EXPECT_TRUE(rows.items().isEmpty());
  projector.open();
  EXPECT_EQ(projector.apply(TextDelta{u"字"_s}), RunProjector::Change::streamed);
  EXPECT_EQ(projector.apply(ReasoningDelta{u"想"_s}), RunProjector::Change::streamed);
  EXPECT_EQ(projector.apply(ToolCallStarted{call(u"c1"_s), std::nullopt}), RunProjector::Change::shown);
  EXPECT_EQ(projector.apply(ContextTrimmed{}), RunProjector::Change::none);
  // Holding the answer here lets the test look at it after the projector has let go of it.
  const std::shared_ptr<AssistantItem> answer = projector.answer();
  projector.close(u"stop"_s);
  EXPECT_FALSE(answer->streaming);
  EXPECT_EQ(answer->stopReason, u"stop"_s);
  EXPECT_EQ(answer->reasoning, u"想"_s);
  projector.forget();
  // Text that arrives after forget must neither reach the old answer nor start a new row, so the
  // text stays "字" and the row count stays 1.
  projector.apply(TextDelta{u"迟到的"_s});
  EXPECT_EQ(answer->text, u"字"_s);
  EXPECT_EQ(rows.items().size(), 1);
}

}  // namespace
}  // namespace q7
