// What a page keeps of the requests from the session's events: one record
// per kind, replaced by a newer one, ended only by its own id or by the
// run's end.

#include <gtest/gtest.h>

#include "core/agent/session_event.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The first argument ends up as requestId, which RequestEnded is matched against; callId is what
// awaitingCallId() hands back. The tool name is the same in every approval, so no test can tell
// two of them apart by it.
ApprovalAsked approval(const QString &id, const QString &callId) {
  ToolApprovalRequest request;
  request.toolName = u"run_command"_s;
  request.callId = callId;
  return ApprovalAsked{id, request};
}

QuestionAsked question(const QString &id) { return QuestionAsked{id, UserQuestion{u"要哪个？"_s, {}, false, {}}}; }

// The steps run on one PendingRequests, so each row's expectation rests on the rows before it and
// their order matters: ending a1 changes nothing because a2 has already replaced it.
TEST(PendingRequests, EachEventChangesOnlyWhatItNames) {
  struct Step {
    const char *name;
    SessionEvent event;
    std::optional<QString> approvalId;  // after the step
    std::optional<QString> questionId;
    // What apply() reports for that one event, not whether a request is pending: a newer approval
    // over an old one is a change, a repeated end is none.
    bool approvalChanged;
    bool questionChanged;
  };
  const std::vector<Step> steps = {
      {"an approval shows", event::ApprovalShown{approval(u"a1"_s, u"call_1"_s)}, u"a1"_s, std::nullopt, true, false},
      {"a question beside it", event::QuestionShown{question(u"q1"_s)}, u"a1"_s, u"q1"_s, false, true},
      {"a newer approval takes the place", event::ApprovalShown{approval(u"a2"_s, u"call_2"_s)}, u"a2"_s, u"q1"_s,
       true, false},
      {"the displaced one's end changes nothing", event::RequestEnded{u"a1"_s}, u"a2"_s, u"q1"_s, false, false},
      {"other events change nothing", event::BusyChanged{true}, u"a2"_s, u"q1"_s, false, false},
      {"its own end ends it", event::RequestEnded{u"a2"_s}, std::nullopt, u"q1"_s, true, false},
      {"told twice, ended once", event::RequestEnded{u"a2"_s}, std::nullopt, u"q1"_s, false, false},
      {"the run's end ends the rest", event::RequestsSettled{}, std::nullopt, std::nullopt, false, true},
      {"an end with nothing pending", event::RequestsSettled{}, std::nullopt, std::nullopt, false, false},
  };
  PendingRequests pending;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    const PendingRequests::Change change = pending.apply(step.event);
    EXPECT_EQ(change.approval, step.approvalChanged);
    EXPECT_EQ(change.question, step.questionChanged);
    // Each record is reduced to its request id, so that an empty record compares equal to the
    // nullopt in the table.
    EXPECT_EQ(pending.approval ? std::optional(pending.approval->requestId) : std::nullopt, step.approvalId);
    EXPECT_EQ(pending.question ? std::optional(pending.question->requestId) : std::nullopt, step.questionId);
  }
}

// The awaited call follows the approval record alone: it is empty before one is shown, survives a
// question, and goes empty again when the approval ends by its request id a1, not by its call id
// call_7.
TEST(PendingRequests, TheAwaitedCallIsThePendingApprovals) {
  PendingRequests pending;
  EXPECT_EQ(pending.awaitingCallId(), std::nullopt);
  pending.apply(event::ApprovalShown{approval(u"a1"_s, u"call_7"_s)});
  EXPECT_EQ(pending.awaitingCallId(), u"call_7"_s);
  pending.apply(event::QuestionShown{question(u"q1"_s)});
  EXPECT_EQ(pending.awaitingCallId(), u"call_7"_s) << "a question awaits no call's approval";
  pending.apply(event::RequestEnded{u"a1"_s});
  EXPECT_EQ(pending.awaitingCallId(), std::nullopt);
}

}  // namespace
}  // namespace q7
